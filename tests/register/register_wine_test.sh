#!/usr/bin/env bash
# Runs the Windows build of quelt-register under Wine: install, then the
# registry (through Wine's own reg.exe) must name a manifest file that exists
# in the prefix and holds the host path; uninstall, then the keys and files
# must be gone. Refused input must change nothing. Which keys and manifests
# each install writes is what the tool's own `places` lists.
#
# usage: register_wine_test.sh QUELT-REGISTER.EXE WINE-RUN.SH [QUELT-PEER.EXE]
#
# With quelt-peer, `doctor` must also pass every check of a healthy setup,
# quelt-peer serving as the GUI.
#
# Every Wine command is bounded by `timeout`, and its output goes to files:
# Wine's helper processes can hold a pipe open long after the program ends.
set -uo pipefail

if [ $# -ne 2 ] && [ $# -ne 3 ]; then
  echo "usage: $0 QUELT-REGISTER.EXE WINE-RUN.SH [QUELT-PEER.EXE]" >&2
  exit 2
fi
tool=$(realpath "$1")
runner=$(realpath "$2")
peer=${3:+$(realpath "$3")}
peer_pid=
root=$(cd "$(dirname "$runner")/.." && pwd)
prefix=${QUELT_WINEPREFIX:-$root/build/wineprefix}
bound=120

origin=chrome-extension://abcdefghijklmnopabcdefghijklmnop/
firefox_id=@quelt-extension
. "$(dirname "${BASH_SOURCE[0]}")/../packaging/lib.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quelt-register-wine-XXXXXX") || exit 1
mkdir -p "$work/app"
cp "$tool" "$work/app/quelt-register.exe" || exit 1
printf 'MZ' >"$work/app/quelt-host.exe"
# The tool as Windows sees it.
win_app=$(win_path "$work/app")
win_host="$win_app\\quelt-host.exe"

# Runs the tool; its exit status is the result, its output in $work/out and $work/err.
register() {
  timeout "$bound" "$runner" "$work/app/quelt-register.exe" "$@" \
    </dev/null >"$work/out" 2>"$work/err"
}

hive=HKCU
scope_of() { if [ "$hive" = HKLM ]; then echo system; else echo user; fi; }
# The places of the host name NAME in the scope of $hive, as the tool lists
# them for the options after NAME: the words into the array `words`, each
# one's key and manifest into place_key_of and place_path_of.
declare -A place_key_of=() place_path_of=()
words=()
load_places() {
  local name=$1 i
  shift
  register places --scope "$(scope_of)" --name "$name" "$@" && parse_places <"$work/out" ||
    { bad "quelt-register places --scope $(scope_of) --name $name $*: $(cat "$work/out" "$work/err")"; return 1; }
  words=("${place_word[@]}")
  for i in "${!place_word[@]}"; do
    place_key_of[${place_word[$i]}]=${place_key[$i]}
    place_path_of[${place_word[$i]}]=${place_path[$i]}
  done
}
# The kind of id browser WORD's manifest allows, as the tool's manifest
# command says: allowed_origins or allowed_extensions.
kind_of() {
  register manifest --browser "$1" --host "$win_host" --origin "$origin" --firefox-id "$firefox_id"
  allowed_member_of "$(tr -d '\r' <"$work/out")"
}
# The key of browser WORD for the host name NAME, with its hive.
key_of() {
  load_places "$2" >/dev/null
  printf '%s\n' "$hive\\${place_key_of[$1]}"
}

# The default value of a key, or nothing (status 1) when the key is absent.
default_value() {
  timeout "$bound" "$runner" reg query "$1" /ve </dev/null >"$work/reg" 2>"$work/reg-err" ||
    return 1
  tr -d '\r' <"$work/reg" | sed -n 's/^ *(Default) *REG_SZ *//p'
}

cleanup() {
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null && wait "$peer_pid" 2>/dev/null
  for name in com.quelt.host org.example.quelt_wine; do
    timeout "$bound" "$runner" "$work/app/quelt-register.exe" uninstall --name "$name" \
      </dev/null >/dev/null 2>&1
  done
  timeout "$bound" "$runner" "$work/app/quelt-register.exe" uninstall --scope system \
    </dev/null >/dev/null 2>&1
  timeout "$bound" "$runner" reg delete 'HKLM\Software\Policies\Google\Chrome' /f \
    </dev/null >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

# Checks that `name` is registered at exactly the places that
# `places --browser B` lists for the browsers B given after it (every
# browser when none is), each key naming the manifest there, with the host
# path and the ids.
check_registered() {
  local name=$1
  shift
  local chosen=() b
  for b in "$@"; do chosen+=(--browser "$b"); done
  load_places "$name" "${chosen[@]}" || return
  local want=" ${words[*]} "
  load_places "$name" || return
  for b in "${words[@]}"; do
    local key="$hive\\${place_key_of[$b]}" manifest=${place_path_of[$b]} value file
    if [[ "$want" == *" $b "* ]]; then
      if ! value=$(default_value "$key") || [ -z "$value" ]; then
        bad "$key has no default value: $(cat "$work/reg-err")"
        continue
      fi
      if [ "$value" != "$manifest" ]; then
        bad "$key names $value, not $manifest"
        continue
      fi
      # "set BROWSER [(also for ...)] registry key KEY = MANIFEST", BROWSER
      # the one named or the first of the table that reads the key.
      if ! grep -F " registry key $key = $value" "$work/install-out" | grep -q "^set "; then
        bad "the install did not report $key"
      fi
      if ! file=$(linux_path "$value") || [ ! -f "$file" ]; then
        bad "$key names $value, which is not a file in the prefix"
        continue
      fi
      local allowed="\"allowed_origins\":[\"$origin\"]"
      [ "$(kind_of "$b")" = allowed_extensions ] && allowed="\"allowed_extensions\":[\"$firefox_id\"]"
      local json_host=${win_host//\\/\\\\}
      if grep -qF "\"path\":\"$json_host\"" "$file" && grep -qF "$allowed" "$file" &&
        grep -qF "\"name\":\"$name\"" "$file" && grep -qF '"type":"stdio"' "$file"; then
        ok "$key = $value, manifest as expected"
      else
        bad "manifest $file holds: $(cat "$file")"
      fi
    elif default_value "$key" >/dev/null; then
      bad "$key exists though no browser chosen reads it"
    else
      ok "$key absent"
    fi
  done
}

# Checks that no key of `name` is left, nor its manifest files.
check_removed() {
  local name=$1 b
  load_places "$name" || return
  for b in "${words[@]}"; do
    local key="$hive\\${place_key_of[$b]}" file
    if default_value "$key" >/dev/null; then
      bad "$key still exists"
    else
      ok "$key gone"
    fi
    file=$(linux_path "${place_path_of[$b]}") && [ -e "$file" ] && bad "$file still exists"
  done
}

# Checks that the directories the tool made for its manifests are gone.
check_no_dirs() {
  local pattern="$prefix/drive_c/users/*/AppData/Local/quelt"
  [ "$hive" = HKLM ] && pattern="$prefix/drive_c/Program Files/quelt"
  if compgen -G "$pattern" >/dev/null; then
    bad "$(compgen -G "$pattern") is left: $(find "$prefix"/drive_c/users/*/AppData/Local/quelt "$prefix/drive_c/Program Files/quelt" 2>/dev/null)"
  else
    ok "no manifest directory left ($hive)"
  fi
}

# A leftover of an interrupted earlier run would hide what this run does.
register uninstall >/dev/null 2>&1
register uninstall --name org.example.quelt_wine >/dev/null 2>&1
register uninstall --scope system >/dev/null 2>&1
timeout "$bound" "$runner" reg delete 'HKLM\Software\Policies\Google\Chrome' /f </dev/null >/dev/null 2>&1
tick=$'\xE2\x9C\x93'
cross=$'\xE2\x9C\x97'

if register --version && [ "$(tr -d '\r' <"$work/out")" = "quelt-register $QUELT_VERSION" ]; then
  ok "--version"
else
  bad "--version said: $(cat "$work/out" "$work/err")"
fi

# Refused input: exit status 2, nothing registered. Arguments are split at '|';
# each names every browser, as the packages do, so that only the input is
# in question, not which browsers are installed.
refusals=(
  "install|--browser|all|--host|quelt-host.exe|--origin|$origin"
  "install|--browser|all|--host|C:quelt-host.exe|--origin|$origin"
  "install|--browser|all|--host|$win_app\\missing.exe|--origin|$origin"
  "install|--browser|all|--host|$win_app|--origin|$origin"
  "install|--browser|all|--host|$win_host|--origin|chrome-extension://abc/"
  "install|--browser|all|--host|$win_host|--firefox-id|a\"b@c"
  "install|--browser|all|--host|$win_host|--origin|$origin|--name|..\\..\\evil"
)
for line in "${refusals[@]}"; do
  IFS='|' read -r -a args <<<"$line"
  register "${args[@]}"
  status=$?
  if [ "$status" -eq 2 ] && [ ! -s "$work/out" ] && [ -s "$work/err" ]; then
    ok "refused: ${args[*]}"
  else
    bad "status $status for: ${args[*]} (out: $(cat "$work/out"); err: $(cat "$work/err"))"
  fi
done
check_removed com.quelt.host

# Default host path (beside the tool) and every browser (none is installed in
# the prefix).
if register install --browser all --origin "$origin" --firefox-id "$firefox_id"; then
  ok "install"
else
  bad "install failed: $(cat "$work/err")"
fi
tr -d '\r' <"$work/out" >"$work/install-out"  # Windows ends lines with CR LF
check_registered com.quelt.host

# doctor reads each registry value back. Its output is UTF-8 with CR LF.
doctor() {
  register doctor --origin "$origin" --firefox-id "$firefox_id" "$@"
  local status=$?
  tr -d '\r' <"$work/out" >"$work/doctor-out"
  return $status
}
# The record where both the host and quelt-peer look: %APPDATA%\quelt.
records="$prefix/drive_c/users/*/AppData/Roaming/quelt/ipc.json"
if [ -n "$peer" ]; then
  for stale in $records; do rm -f "$stale"; done
  timeout "$bound" "$runner" "$peer" --quiet --exit-after-ms 100000 \
    </dev/null >"$work/peer-out" 2>&1 &
  peer_pid=$!
  for _ in $(seq 200); do
    compgen -G "$records" >/dev/null && break
    sleep 0.3
  done
fi
doctor
status=$?
if [ -z "$peer" ]; then
  echo "skipped: doctor of a healthy setup (no quelt-peer given)"
elif [ "$status" -eq 0 ] && ! grep -q "^$cross" "$work/doctor-out" &&
  grep -q "^$tick the GUI answers a ping" "$work/doctor-out"; then
  ok "doctor: a healthy setup passes every check"
else
  bad "doctor of a healthy setup (status $status): $(cat "$work/doctor-out")"
fi
if [ -n "$peer_pid" ]; then
  kill "$peer_pid" 2>/dev/null
  wait "$peer_pid" 2>/dev/null
  peer_pid=
fi
load_places com.quelt.host
for b in "${words[@]}"; do
  line="$tick $b uses your registration $hive\\${place_key_of[$b]} = \"${place_path_of[$b]}\""
  if grep -qxF "$line" "$work/doctor-out"; then
    ok "doctor: $b registry key in order"
  else
    bad "doctor did not find the $b key in order: $(cat "$work/doctor-out")"
  fi
done
# Faults on their own: the chrome value missing, then naming another file.
# The doctor, asked of the browser of each key, finds that one fault and
# none in the other keys, and the status says something is wrong.
chrome_key=$(key_of chrome com.quelt.host)
chrome_manifest=$(default_value "$chrome_key")
each_key=()
for b in "${words[@]}"; do each_key+=(--browser "$b"); done
elsewhere='C:\elsewhere\com.quelt.host.json'
declare -A spoil=([missing]="reg delete $chrome_key /ve /f"
  [elsewhere]="reg add $chrome_key /ve /d $elsewhere /f")
declare -A expected=([missing]="$cross no chrome manifest at $chrome_key "
  [elsewhere]="$cross no chrome manifest at $elsewhere ")
declare -A used=([missing]="" [elsewhere]="$tick chrome uses your registration $chrome_key = \"$elsewhere\"")
for fault in missing elsewhere; do
  read -r -a command <<<"${spoil[$fault]}"
  if ! timeout "$bound" "$runner" "${command[@]}" </dev/null >/dev/null 2>&1; then
    bad "could not spoil the chrome key ($fault)"
    continue
  fi
  doctor "${each_key[@]}"
  status=$?
  if [ "$status" -eq 1 ] && grep -qF "${expected[$fault]}" "$work/doctor-out" &&
    { [ -z "${used[$fault]}" ] || grep -qxF "${used[$fault]}" "$work/doctor-out"; } &&
    [ "$(grep "^$cross" "$work/doctor-out" | grep -vc 'GUI')" -eq 1 ] &&
    grep "^$cross no chrome manifest" "$work/doctor-out" |
    grep -qF $'\xE2\x80\x94 run quelt-register install'; then
    ok "doctor: chrome registry value $fault"
  else
    bad "doctor with the chrome value $fault (status $status): $(cat "$work/doctor-out")"
  fi
  timeout "$bound" "$runner" reg add "$chrome_key" /ve /d "$chrome_manifest" /f </dev/null >/dev/null 2>&1
done

# A stale entry under Chromium's key, naming another host's manifest: Brave
# reads Chromium's key before Chrome's, so that entry is the one it uses,
# and the doctor must name it.
stale_key='HKCU\Software\Chromium\NativeMessagingHosts\com.quelt.host'
ours=$(default_value "$stale_key")
mkdir -p "$work/stale"
printf '{"allowed_origins":["%s"],"name":"com.quelt.host","path":"%s","type":"stdio"}\n' \
  "$origin" 'C:\\old\\other-host.exe' >"$work/stale/com.quelt.host.json"
if timeout "$bound" "$runner" reg add "$stale_key" /ve /d "$(win_path "$work/stale/com.quelt.host.json")" \
  /f </dev/null >/dev/null 2>&1; then
  register doctor --browser brave --origin "$origin"
  status=$?
  tr -d '\r' <"$work/out" >"$work/doctor-out"
  stale=$(win_path "$work/stale/com.quelt.host.json")
  if [ "$status" -eq 1 ] &&
    grep -qxF "$tick brave uses your registration $stale_key = \"$stale\"" "$work/doctor-out" &&
    grep "^$cross" "$work/doctor-out" | grep -q "brave manifest"; then
    ok "doctor: brave's stale $stale_key named"
  else
    bad "doctor --browser brave with a stale $stale_key (status $status): $(cat "$work/doctor-out")"
  fi
else
  bad "could not write the stale $stale_key"
fi
if [ -n "$ours" ]; then
  timeout "$bound" "$runner" reg add "$stale_key" /ve /d "$ours" /f </dev/null >/dev/null 2>&1
else
  timeout "$bound" "$runner" reg delete "$stale_key" /f </dev/null >/dev/null 2>&1
fi

# Installing again replaces the manifest in place.
origin_b=chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba/
if register install --origin "$origin_b" --browser chrome; then
  manifest=$(linux_path "$(default_value "$(key_of chrome com.quelt.host)")")
  if grep -qF "\"allowed_origins\":[\"$origin_b\"]" "$manifest" &&
    [ "$(ls -A "$(dirname "$manifest")")" = com.quelt.host.json ]; then
    ok "second install replaced the chrome manifest"
  else
    bad "after a second install: $(ls -A "$(dirname "$manifest")"): $(cat "$manifest")"
  fi
else
  bad "second install failed: $(cat "$work/err")"
fi

if register uninstall; then
  ok "uninstall"
else
  bad "uninstall failed: $(cat "$work/err")"
fi
tr -d '\r' <"$work/out" >"$work/uninstall-out"
load_places com.quelt.host
if [ "$(grep -c '^removed ' "$work/uninstall-out")" -eq $((2 * ${#words[@]})) ]; then
  ok "uninstall reported every key and file"
else
  bad "uninstall said: $(cat "$work/uninstall-out")"
fi
check_removed com.quelt.host
check_no_dirs

# For every user: HKEY_LOCAL_MACHINE and manifests under Program Files.
# Vivaldi is registered where it reads first (what `places --browser
# vivaldi` lists), Chrome in its own key.
hive=HKLM
if register install --scope system --origin "$origin" --browser vivaldi --browser chrome; then
  ok "install for every user"
else
  bad "install for every user failed: $(cat "$work/err")"
fi
tr -d '\r' <"$work/out" >"$work/install-out"
check_registered com.quelt.host vivaldi chrome
elsewhere_too=()
if load_places com.quelt.host --browser vivaldi --browser chrome; then
  for b in "${words[@]}"; do
    file=$(linux_path "${place_path_of[$b]}")
    [[ "$file" == "$prefix/drive_c/Program Files/"* ]] && [ -f "$file" ] ||
      elsewhere_too+=("${place_path_of[$b]}")
  done
  if [ ${#elsewhere_too[@]} -eq 0 ]; then
    ok "the manifests for every user lie under Program Files"
  else
    bad "manifests not under Program Files: ${elsewhere_too[*]}: $(cat "$work/install-out")"
  fi
fi
# The doctor: with no key of the user's, Chrome uses the one for every user;
# under a policy that turns per-user hosts off, a user's key is ignored, and
# the doctor says so.
hklm_chrome=$(key_of chrome com.quelt.host)
load_places com.quelt.host
hklm_chrome_manifest=${place_path_of[chrome]}
hkcu_chrome=HKCU${hklm_chrome#HKLM}
policy_key='HKLM\Software\Policies\Google\Chrome'
doctor_chrome() {
  register doctor --origin "$origin" --browser chrome
  tr -d '\r' <"$work/out" >"$work/doctor-out"
}
expect_doctor_line() {  # what line
  if grep -qxF "$2" "$work/doctor-out"; then ok "doctor: $1"; else bad "doctor: $1: $(cat "$work/doctor-out")"; fi
}
doctor_chrome
expect_doctor_line "chrome uses the registration for every user" \
  "$tick chrome uses the registration for every user $hklm_chrome = \"$hklm_chrome_manifest\""
if timeout "$bound" "$runner" reg add "$policy_key" /v NativeMessagingUserLevelHosts /t REG_DWORD \
  /d 0 /f </dev/null >/dev/null 2>&1 && hive=HKCU && register install --origin "$origin" --browser chrome; then
  doctor_chrome
  expect_doctor_line "a policy against per-user hosts" \
    "$cross the policy NativeMessagingUserLevelHosts in $policy_key makes chrome ignore your registration $hkcu_chrome $(printf '\xE2\x80\x94') ask your administrator to install quelt-host for every user (quelt-register install --scope system), or to lift the policy"
  expect_doctor_line "the registration for every user is used instead" \
    "$tick chrome uses the registration for every user $hklm_chrome = \"$hklm_chrome_manifest\""
else
  bad "could not set the policy or install for the user: $(cat "$work/err")"
fi
timeout "$bound" "$runner" reg delete "$policy_key" /f </dev/null >/dev/null 2>&1
register uninstall --browser chrome >/dev/null 2>&1
hive=HKLM

if register uninstall --scope system; then
  ok "uninstall for every user"
else
  bad "uninstall for every user failed: $(cat "$work/err")"
fi
check_removed com.quelt.host
check_no_dirs
hive=HKCU

# Another name, one browser, the host named explicitly.
if register install --name org.example.quelt_wine --host "$win_host" --origin "$origin" \
  --firefox-id "$firefox_id" --browser firefox; then
  ok "install for firefox only"
else
  bad "install for firefox only failed: $(cat "$work/err")"
fi
tr -d '\r' <"$work/out" >"$work/install-out"  # Windows ends lines with CR LF
check_registered org.example.quelt_wine firefox
if register uninstall --name org.example.quelt_wine; then
  ok "uninstall of the other name"
else
  bad "uninstall of the other name failed: $(cat "$work/err")"
fi
check_removed org.example.quelt_wine
check_no_dirs

finish
