#!/usr/bin/env bash
# Installs the Windows installer under Wine and proves what it did by looking:
# the registry as `wine reg query` shows it, the manifests and files in the
# prefix, and messages through the installed host to quelt-peer. Then
# uninstalls, and the registry and the prefix's files must be as before.
# An installer's exit status under Wine proves nothing; it is not looked at.
#
# usage: windows_installer_test.sh WINDOWS-BUILD-DIR DIST-DIR QUELT-PEER LOGON QUELT-REGISTER
#
#   WINDOWS-BUILD-DIR  the windows preset's build tree: its cache gives the
#                      version and the configured extension ids, its programs
#                      the files the installer must have installed
#   DIST-DIR           holds quelt-host-<version>-setup.exe and
#                      quelt-host-<version>-x64.msi (tools/package.sh writes
#                      them there)
#   QUELT-PEER         a Linux quelt-peer: Wine shares loopback with Linux, so it
#                      serves the Windows host as the GUI
#   LOGON              the test program logon.exe (the windows preset builds
#                      it), which runs the current user's RunOnce commands as
#                      Windows does at logon: Wine never does
#   QUELT-REGISTER     a Linux quelt-register: it lists the keys and
#                      manifests the packages write (`places --os windows`),
#                      says which kind of id each browser takes, and judges
#                      the ids and writes the manifests of the older
#                      installer and MSI the test builds
#
# Three scenarios, each in a fresh Wine prefix of its own under
# WINDOWS-BUILD-DIR/installer-test (removed first, and at the end when every
# check passed):
#   per user    /S: %LOCALAPPDATA%\Programs\quelt, the HKCU keys
#   upgrade     per user, while a browser runs the host: the installer that
#               0.1.0 shipped (version 0.0.0 here, other ids, a host that
#               differs, and the Brave and Vivaldi keys and manifests that
#               0.1.0's quelt-register wrote), then this one over it: one entry, this version,
#               only this version's ids, no key of 0.1.0's left, the new
#               host for every new launch
#               while the old one still answers; its old file goes at the
#               next logon. Then an uninstall while the new host runs: no
#               key at once, no file once the host has ended and the user
#               has logged on again
#   all users   /S /ALLUSERS: Program Files, the HKLM keys; the same upgrade
#               from an older build of this installer and uninstall while a
#               host runs, whose files go at the next restart of Windows
#   MSI         msiexec /qn: an older MSI (0.0.0, other ids, another host),
#               messages through its host, this MSI over it while that host
#               runs (one entry, the new host for new launches, the old one
#               still answering), an uninstall while the new host runs, and
#               nothing of ours left but what Wine's msi keeps (it neither
#               removes files in use at the next restart nor takes wildcards
#               in the RemoveFile table, as Windows Installer does)
# It prints the keys before install, after install and after uninstall.
#
# Every Wine command is bounded by `timeout` and writes to files: Wine's
# helper processes can hold a pipe open long after the program ends. Only the
# prefix's own Wine server is ended (WINEPREFIX=... wineserver -k).
set -uo pipefail

if [ $# -ne 5 ]; then
  echo "usage: $0 WINDOWS-BUILD-DIR DIST-DIR QUELT-PEER LOGON QUELT-REGISTER" >&2
  exit 2
fi
build=$(realpath "$1")
dist=$(realpath "$2")
peer=$(realpath "$3")
logon=$(realpath "$4")
manifest_tool=$(realpath "$5")
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$source_dir/tests/packaging/lib.sh"
bound=300

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache_value CMAKE_PROJECT_VERSION)
IFS=';' read -r -a origins <<<"$(cache_value QUELT_EXTENSION_ORIGINS)"
IFS=';' read -r -a firefox_ids <<<"$(cache_value QUELT_FIREFOX_IDS)"
setup=$dist/quelt-host-$version-setup.exe
msi=$dist/quelt-host-$version-x64.msi
host_exe=$build/quelt-host.exe
register_exe=$build/tools/register/quelt-register.exe
for f in "$setup" "$msi" "$host_exe" "$register_exe" "$peer" "$logon" "$manifest_tool"; do
  if [ ! -f "$f" ]; then
    echo "missing: $f" >&2
    exit 2
  fi
done

# The older installer of the upgrade: other ids, for every browser, so that
# what the upgrade leaves of them shows whether the old registration went,
# and a host of other bytes (the build's with a tail that changes nothing
# when it runs), so that a hash tells which of the two a file is.
old_version=0.0.0
old_origins=(chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/)
old_firefox_ids=(old@quelt.test)

work=$build/installer-test
prefix=$work/prefix
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8

uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\quelt-host'
run_once_key='Software\Microsoft\Windows\CurrentVersion\RunOnce'

# Every place the packages write, from quelt-register: for each scope its
# browsers' words, keys (under the hive) and manifest paths (from
# %LOCALAPPDATA% or %ProgramFiles%, or absolute), and the kind of id each
# word's manifest allows. Off Windows the tool lists every user's places
# only; one user's are what the installed quelt-register.exe lists (see
# check_installed).
declare -A words=() keys=() paths=() kind=()
# Every key of ours, in either hive, in that order.
our_keys=("$uninstall_key")
learn_places() {  # SCOPE, from parse_places
  local scope=$1 i
  words[$scope]=${place_word[*]}
  for i in "${!place_word[@]}"; do
    keys[$scope,${place_word[$i]}]=${place_key[$i]}
    paths[$scope,${place_word[$i]}]=${place_path[$i]}
    [[ " ${our_keys[*]} " == *" ${place_key[$i]} "* ]] || our_keys+=("${place_key[$i]}")
    kind[${place_word[$i]}]=$(allowed_member_of "$("$manifest_tool" manifest --os windows \
      --browser "${place_word[$i]}" --host quelt-host.exe --origin "${old_origins[0]}" \
      --firefox-id "${old_firefox_ids[0]}")")
  done
}
if ! places "$manifest_tool" --os windows --scope system; then
  echo "quelt-register places --os windows --scope system listed nothing" >&2
  exit 2
fi
learn_places system
# What 0.1.0's quelt-register wrote besides: keys no browser reads, each
# naming a manifest of its own. Upgrading from it removes them.
declare -A legacy_keys=([brave]='Software\BraveSoftware\Brave-Browser\NativeMessagingHosts\com.quelt.host'
  [vivaldi]='Software\Vivaldi\NativeMessagingHosts\com.quelt.host')
our_keys+=("${legacy_keys[brave]}" "${legacy_keys[vivaldi]}")

peer_pid=
# Hosts started as a browser starts them, by name: the pid of `wine`, and
# the descriptor that holds each one's standard input open.
declare -A host_pid=() host_fd=()
stop_wine() {
  timeout 60 wineserver -k </dev/null >/dev/null 2>&1
  timeout 60 wineserver -w </dev/null >/dev/null 2>&1
}
cleanup() {
  local name
  for name in "${!host_pid[@]}"; do end_host "$name"; done
  stop_peer
  [ -d "$prefix" ] && stop_wine
}
trap cleanup EXIT

# Runs a Windows program; its output goes to $work/out and $work/err.
wine_run() { timeout "$bound" wine "$@" </dev/null >"$work/out" 2>"$work/err"; }
# Waits until every program of the prefix has ended: an uninstaller copies
# itself to %TEMP% and goes on there after the program started has exited.
settle() { timeout "$bound" wineserver -w </dev/null >/dev/null 2>&1; }

# A fresh prefix, and where its user's folders are.
new_prefix() {
  [ -d "$prefix" ] && stop_wine
  rm -rf "$prefix"
  timeout "$bound" wineboot -i </dev/null >/dev/null 2>&1
  settle
  # Windows always has the current user's RunOnce key; Wine makes it only
  # when something writes there (and `reg add` of a bare key gives it an
  # empty default value, which Windows does not have).
  wine_run reg add "HKCU\\$run_once_key" /v quelt-test /d "" /f
  wine_run reg delete "HKCU\\$run_once_key" /v quelt-test /f
  printf '@echo off\r\necho %%LOCALAPPDATA%%\r\necho %%APPDATA%%\r\necho %%ProgramFiles%%\r\necho %%TEMP%%\r\n' \
    >"$work/folders.bat"
  wine_run cmd /c "$(win_path "$work/folders.bat")"
  { read -r local_app_data && read -r app_data && read -r program_files && read -r temp_dir; } \
    < <(tr -d '\r' <"$work/out")
  if [ -z "${temp_dir:-}" ]; then
    bad "no Wine prefix: $(cat "$work/err")"
    return 1
  fi
}

# Where the installer and quelt-register write, compared whole before
# install and after uninstall: each browser's key without its
# NativeMessagingHosts\<name> (and 0.1.0's), the programs list and RunOnce;
# and, by their own values and subkeys, the keys between those and Software,
# so that an empty key left above them shows too.
watched=() above=()
for k in "${our_keys[@]}"; do
  [ "$k" = "$uninstall_key" ] && continue
  k=${k%\\NativeMessagingHosts\\*}
  [[ " ${watched[*]} " == *" $k "* ]] || watched+=("$k")
  while k=${k%\\*} && [ "$k" != Software ]; do
    [[ " ${above[*]} " == *" $k "* ]] || above+=("$k")
  done
done
watched+=('Software\Microsoft\Windows\CurrentVersion\Uninstall' "$run_once_key")

# Queries every key of both hives into $work/<name>.keys: one "== KEY" line
# per key, then what `reg query` printed (nothing when the key is absent);
# the watched trees of both hives into $work/<name>.trees; and lists the
# prefix's files into $work/<name>.files.
snapshot() {
  local name=$1 bat=$work/query.bat hive key b
  {
    printf '@echo off\r\n'
    for hive in HKCU HKLM; do
      for key in "${our_keys[@]}"; do
        printf 'echo == %s\\%s\r\nreg query "%s\\%s" 2>nul\r\n' "$hive" "$key" "$hive" "$key"
      done
    done
    printf 'echo ## trees\r\n'
    for hive in HKCU HKLM; do
      for key in "${watched[@]}"; do
        printf 'echo # %s\\%s\r\nreg query "%s\\%s" /s 2>nul\r\n' "$hive" "$key" "$hive" "$key"
      done
      for key in "${above[@]}"; do
        printf 'echo # %s\\%s, not below\r\nreg query "%s\\%s" 2>nul\r\n' "$hive" "$key" "$hive" "$key"
      done
    done
    printf 'echo ## end\r\n'
  } >"$bat"
  # A query only reads, so one that Wine cut short (seen on a busy machine:
  # no output at all) is asked again.
  local attempt
  for attempt in 1 2 3; do
    wine_run cmd /c "$(win_path "$bat")"
    # Wine's reg says so on standard output; an absent key is one without lines.
    tr -d '\r' <"$work/out" | grep -v -e '^$' -e '^reg: Unable to find the specified registry key$' \
      >"$work/query"
    [ "$(tail -n 1 "$work/query")" = "## end" ] && break
    settle
  done
  if [ "$(tail -n 1 "$work/query")" != "## end" ]; then
    bad "the registry query ($name) did not run to its end: $(cat "$work/query" "$work/err")"
  fi
  sed '/^## trees$/,$d' "$work/query" >"$work/$name.keys"
  sed -n '/^## trees$/,$p' "$work/query" >"$work/$name.trees"
  (cd "$prefix/drive_c" && find . \( -path ./windows -o -name Temp \) -prune -o -print | sort) \
    >"$work/$name.files"
}

# What `reg query` printed for KEY (HKCU\... or HKLM\...) in a snapshot.
key_lines() {
  k="== $2" awk '$0 == ENVIRON["k"] { on = 1; next } /^== / { on = 0 } on' "$work/$1.keys"
}
# A value of KEY: its type and data, e.g. "REG_SZ quelt"; nothing when absent.
key_value() {
  key_lines "$1" "$2" | sed -n "s/^    $3    \(REG_[A-Z_]*\)    \(.*\)$/\1 \2/p"
}

print_keys() {
  local name=$1 title=$2
  echo "---- $title"
  awk '/^== / { if (key != "" && !shown) print key ": absent"; key = substr($0, 4); shown = 0; next }
       /^HKEY_/ { shown = 1 } { if (shown) print }
       END { if (key != "" && !shown) print key ": absent" }' "$work/$name.keys"
}

# The JSON array of strings of `member` in a compact manifest, one per line, sorted.
json_list() {
  sed -n "s/.*\"$2\":\[\([^]]*\)\].*/\1/p" "$1" | tr ',' '\n' | sed 's/^"\(.*\)"$/\1/' | sort
}

# Whether the Windows folder DIR holds exactly the files named after WHAT,
# its HOST_FILE being the file WANT and quelt-register.exe the build's.
check_folder() {
  local dir=$1 host_file=$2 want=$3 what=$4 linux_dir
  shift 4
  linux_dir=$(linux_path "$dir")
  if [ "$(LC_ALL=C ls -A "$linux_dir" 2>/dev/null)" = "$(printf '%s\n' "$@" | LC_ALL=C sort)" ] &&
    cmp -s "$linux_dir/$host_file" "$want" &&
    cmp -s "$linux_dir/quelt-register.exe" "$register_exe"; then
    ok "$dir holds $what${aside[*]:+, and ${aside[*]}}"
  else
    bad "$dir holds: $(ls -A "$linux_dir" 2>&1 | tr '\n' ' ')"
  fi
}

# Checks an install of VERSION in SCOPE (user or system) allowing the ids
# given as "origins... -- firefox ids...", from the snapshot NAME. The
# installed host must be the file $want_host (default: the build's), and
# beside it may stand only the files $aside names (what a running host left).
want_host=
aside=()
check_installed() {
  local name=$1 scope=$2 want_version=$3
  shift 3
  local want_origins=() want_firefox=() seen_dash=
  for a in "$@"; do
    if [ "$a" = -- ]; then
      seen_dash=1
    elif [ -n "$seen_dash" ]; then
      want_firefox+=("$a")
    else
      want_origins+=("$a")
    fi
  done
  local hive other dir
  if [ "$scope" = system ]; then
    hive=HKLM other=HKCU dir="$program_files\\quelt"
  else
    hive=HKCU other=HKLM dir="$local_app_data\\Programs\\quelt"
  fi
  local entry="$hive\\$uninstall_key" installed_host="$dir\\quelt-host.exe"
  if [ "$scope" = user ]; then
    if wine_run "$dir\\quelt-register.exe" places && parse_places <"$work/out"; then
      learn_places user
    else
      bad "the installed quelt-register.exe places: $(cat "$work/out" "$work/err")"
      return
    fi
  fi
  declare -A want=([DisplayName]="REG_SZ quelt native-messaging host"
    [DisplayVersion]="REG_SZ $want_version" [Publisher]="REG_SZ quelt"
    [InstallLocation]="REG_SZ $dir" [UninstallString]="REG_SZ \"$dir\\uninstall.exe\""
    [QuietUninstallString]="REG_SZ \"$dir\\uninstall.exe\" /S"
    [NoModify]="REG_DWORD 0x1" [NoRepair]="REG_DWORD 0x1")
  local v got failures=$failed
  for v in "${!want[@]}"; do
    got=$(key_value "$name" "$entry" "$v")
    [ "$got" = "${want[$v]}" ] || bad "$entry $v is \"$got\", not \"${want[$v]}\""
  done
  [[ "$(key_value "$name" "$entry" EstimatedSize)" =~ ^REG_DWORD\ 0x[0-9a-f]+$ ]] ||
    bad "$entry has no EstimatedSize"
  [ "$failed" -eq "$failures" ] && ok "$entry as expected (version $want_version)"
  [ -z "$(key_lines "$name" "$other\\$uninstall_key")" ] || bad "$other\\$uninstall_key exists too"

  # The installed programs are the build's, and nothing else is there but
  # the folder of the manifests when quelt-register puts them there (for all
  # users: %ProgramFiles%\quelt\NativeMessagingHosts).
  local contents=(quelt-host.exe quelt-register.exe uninstall.exe "${aside[@]}") b p
  for b in ${words[$scope]}; do
    p=$(expand_windows_path "${paths[$scope,$b]}")
    if [[ "$p" == "$dir\\"* ]]; then
      p=${p#"$dir\\"} && p=${p%%\\*}
      [[ " ${contents[*]} " == *" $p "* ]] || contents+=("$p")
    fi
  done
  check_folder "$dir" quelt-host.exe "${want_host:-$host_exe}" \
    "the build's programs and the uninstaller" "${contents[@]}"

  local k
  for k in "${our_keys[@]}"; do
    [ "$k" = "$uninstall_key" ] && continue
    [ -z "$(key_lines "$name" "$other\\$k")" ] || bad "$other\\$k exists too"
  done
  for b in "${!legacy_keys[@]}"; do
    [ -z "$(key_lines "$name" "$hive\\${legacy_keys[$b]}")" ] ||
      bad "$hive\\${legacy_keys[$b]}, which no browser reads, is left"
  done
  local key value file allowed member
  for b in ${words[$scope]}; do
    key="$hive\\${keys[$scope,$b]}"
    member=${kind[$b]}
    if [ "$member" = allowed_extensions ]; then
      allowed=("${want_firefox[@]}")
    else
      allowed=("${want_origins[@]}")
    fi
    value=$(key_value "$name" "$key" "(Default)")
    if [ ${#allowed[@]} -eq 0 ]; then
      if [ -z "$(key_lines "$name" "$key")" ]; then ok "$key absent (no id for $b)"; else
        bad "$key exists, though no $b id is configured: $value"
      fi
      continue
    fi
    if [ "$value" != "REG_SZ $(expand_windows_path "${paths[$scope,$b]}")" ]; then
      bad "$key is \"$value\""
      continue
    fi
    file=$(linux_path "${value#REG_SZ }")
    if [ ! -f "$file" ]; then
      bad "$key names ${value#REG_SZ }, which does not exist"
      continue
    fi
    local json_host=${installed_host//\\/\\\\}
    if grep -qF "\"path\":\"$json_host\"" "$file" && grep -qF '"name":"com.quelt.host"' "$file" &&
      grep -qF '"type":"stdio"' "$file" &&
      [ "$(json_list "$file" "$member")" = "$(printf '%s\n' "${allowed[@]}" | sort)" ]; then
      ok "$key names a manifest for $installed_host allowing exactly ${allowed[*]}"
    else
      bad "$b manifest $file holds: $(cat "$file")"
    fi
  done

  if wine_run "$dir\\quelt-register.exe" --version &&
    [ "$(tr -d '\r' <"$work/out")" = "quelt-register $version" ]; then
    ok "the installed quelt-register.exe is version $version"
  else
    bad "the installed quelt-register.exe --version says: $(cat "$work/out" "$work/err")"
  fi
}

# A frame: the length as 4 bytes little-endian, then the text (ASCII here).
frame() {
  local n=${#1}
  printf '%b%s' "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((n & 255)) $((n >> 8 & 255)) \
    $((n >> 16 & 255)) $((n >> 24 & 255)))" "$1"
}

# The host the first manifest of ours in HIVE names in the snapshot NAME, as
# a Windows path.
manifest_host() {
  local name=$1 hive=$2 k value manifest
  for k in "${our_keys[@]}"; do
    [ "$k" = "$uninstall_key" ] && continue
    value=$(key_value "$name" "$hive\\$k" "(Default)")
    [ -n "$value" ] && break
  done
  manifest=$(linux_path "${value#REG_SZ }") || return 1
  local path
  path=$(sed -n 's/.*"path":"\([^"]*\)".*/\1/p' "$manifest" | sed 's/\\\\/\\/g')
  # A relative path is the browsers' to resolve against the manifest's folder.
  if [[ "$path" != ?:\\* ]]; then
    local manifest_win=${value#REG_SZ }
    path="${manifest_win%\\*}\\$path"
  fi
  printf '%s\n' "$path"
}

# quelt-peer as the GUI, with its record where the host looks without a
# profile: %APPDATA%\quelt. Sets $token.
record= token=
start_peer() {
  record=$(linux_path "$app_data\\quelt\\ipc.json")
  rm -f "$record"
  "$peer" --ipc "$record" --ws-port 8765 --quiet --exit-after-ms 600000 \
    </dev/null >"$work/peer-out" 2>&1 &
  peer_pid=$!
  for _ in $(seq 300); do
    [ -s "$record" ] && break
    sleep 0.1
  done
  token=$(sed -n 's/.*"token":"\([^"]*\)".*/\1/p' "$record")
}
stop_peer() {
  [ -n "$peer_pid" ] || return 0
  kill "$peer_pid" 2>/dev/null
  wait "$peer_pid" 2>/dev/null
  peer_pid=
  # The test's own record and its folder go: they are no trace of the install.
  rm -rf "$(dirname "$record")"
}

# The reply frames in FILE from byte OFFSET on, into the array `replies`;
# sets `end` to the offset after the last whole frame.
read_replies() {
  local file=$1 size len
  end=$2
  replies=()
  size=$(stat -c %s "$file")
  while [ $((end + 4)) -le "$size" ]; do
    len=$(od -An -v -tu4 --endian=little -j "$end" -N 4 "$file" | tr -d ' ')
    [ $((end + 4 + len)) -le "$size" ] || break
    replies+=("$(tail -c +$((end + 5)) "$file" | head -c "$len")")
    end=$((end + 4 + len))
  done
}

# Sends messages through a new launch of the host the manifests of the
# snapshot NAME name in HIVE, run under Wine as the browser would start it,
# to the running quelt-peer.
check_messages() {
  local name=$1 hive=$2 host
  host=$(manifest_host "$name" "$hive")
  if [ -z "${host:-}" ]; then
    bad "no manifest names a host"
    return
  fi
  { frame '{"type":"ping"}'; frame '{"type":"ws-token"}'; frame '{"type":"hello","n":1}'; } \
    >"$work/frames"
  timeout "$bound" wine "$host" <"$work/frames" >"$work/replies" 2>"$work/host-err"
  local replies end
  read_replies "$work/replies" 0
  local expected=('{"ok":true}' "{\"ok\":true,\"token\":\"$token\",\"ws_port\":8765}"
    '{"ok":true,"echo":{"n":1,"type":"hello"}}')
  if [ -n "$token" ] && [ "${replies[*]}" = "${expected[*]}" ] &&
    [ "$end" -eq "$(stat -c %s "$work/replies")" ]; then
    ok "a new launch of $host answered ping, ws-token and a message through quelt-peer"
  else
    bad "$host replied: ${replies[*]} (wanted ${expected[*]}); $(head -c 2000 "$work/host-err")"
  fi
}

# Starts the host at the Windows path EXE as a browser does, under the name
# NAME: its standard input a pipe that stays open (a FIFO held by this
# script), its replies into $work/NAME.out.
start_host() {
  local name=$1 exe=$2 fd
  rm -f "$work/$name.in" "$work/$name.out"
  mkfifo "$work/$name.in"
  timeout $((bound * 2)) wine "$exe" <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
  host_pid[$name]=$!
  exec {fd}>"$work/$name.in"
  host_fd[$name]=$fd
}

# Whether the running host NAME answers a message with the echo of quelt-peer.
host_answers() {
  local name=$1 n=$2 replies end before
  before=$(stat -c %s "$work/$name.out")
  frame "{\"type\":\"hello\",\"n\":$n}" >&"${host_fd[$name]}"
  for _ in $(seq $((bound * 10))); do
    read_replies "$work/$name.out" "$before"
    [ ${#replies[@]} -gt 0 ] && break
    sleep 0.1
  done
  [ "${replies[*]}" = "{\"ok\":true,\"echo\":{\"n\":$n,\"type\":\"hello\"}}" ]
}

# Ends the host NAME as a browser does when the port closes: its standard
# input ends, and it exits.
end_host() {
  local name=$1 fd=${host_fd[$1]:-}
  [ -n "$fd" ] && exec {fd}>&-
  wait "${host_pid[$name]}" 2>/dev/null
  unset "host_pid[$name]" "host_fd[$name]"
}

# The uninstall the programs list would run: the entry's QuietUninstallString
# of the snapshot NAME in HIVE. The program started hands over to a copy of
# itself and exits; the copy writes its log last, so the log's last line
# tells that it has done its work (all of it when no host runs).
uninstall() {
  local name=$1 hive=$2 command program
  command=$(key_value "$name" "$hive\\$uninstall_key" QuietUninstallString)
  command=${command#REG_SZ }
  program=$(sed -n 's/^"\([^"]*\)" \/S$/\1/p' <<<"$command")
  if [ -z "$program" ]; then
    bad "no uninstall command in $hive: \"$command\""
    return
  fi
  uninstall_log=$(linux_path "$temp_dir\\quelt-host-uninstall.log")
  rm -f "$uninstall_log"
  wine_run "$program" /S
  if [ ${#host_pid[@]} -eq 0 ]; then
    settle
  else
    for _ in $(seq $((bound * 10))); do
      tail -n 1 "$uninstall_log" 2>/dev/null | grep -qE '^(Removed every file|They are removed|quelt-register)' &&
        break
      sleep 0.1
    done
  fi
}

# Whether the uninstaller's log says that FILE (a Windows path) is still
# there and goes WHEN (a phrase of its last line).
log_says_left() {
  tr -d '\r' <"$uninstall_log" | grep -qF "In use by a browser, so still there: \"$1\"" &&
    tr -d '\r' <"$uninstall_log" | tail -n 1 | grep -qF "They are removed $2"
}

# The RunOnce command of ours in the snapshot NAME, from its trees.
run_once_command() {
  awk -v k="# HKCU\\$run_once_key" '$0 == k { on = 1; next } /^# / { on = 0 } on' "$work/$1.trees" |
    sed -n 's/^    quelt-host cleanup    REG_SZ    //p'
}

# The RunOnce command of ours now; nothing when there is none.
run_once_now() {
  wine_run reg query "HKCU\\$run_once_key" /v "quelt-host cleanup"
  tr -d '\r' <"$work/out" | sed -n 's/^    quelt-host cleanup    REG_SZ    //p'
}

# The reboot-time list of renames, as `reg query` shows it.
pending_renames() {
  wine_run reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
    /v PendingFileRenameOperations
  tr -d '\r' <"$work/out"
}

# After uninstall: no key of ours in either hive, and the watched registry
# trees and the prefix's files (outside Temp, where Windows keeps the
# uninstaller's copy until the next reboot) as before the install.
check_removed() {
  local before=$1 after=$2
  if grep -q '^HKEY_' "$work/$after.keys"; then
    bad "keys left: $(grep '^HKEY_' "$work/$after.keys" | tr '\n' ' ')"
  else
    ok "no key of ours in HKCU or HKLM"
  fi
  if diff "$work/$before.trees" "$work/$after.trees" >"$work/diff"; then
    ok "the registry as before the install (${watched[*]}, and ${above[*]} by their own entries, in HKCU and HKLM)"
  else
    bad "the registry differs from before the install: $(grep '^[<>]' "$work/diff" | tr '\n' ' ')"
  fi
  if diff "$work/$before.files" "$work/$after.files" >"$work/diff"; then
    ok "the prefix's files as before the install"
  else
    bad "files differ from before the install: $(grep '^[<>]' "$work/diff" | tr '\n' ' ')"
  fi
}

# Builds an installer of version 0.0.0 with the older ids, installing
# $old_host: from the installer script SCRIPT (this one, or the fixture of
# the one 0.1.0 shipped), into OUT. Its quelt-register.exe is the build's,
# told by make_installer.sh to register every browser, as 0.1.0's did.
make_old_installer() {
  local script=$1 out=$2 dir=$work/old-packaging-${1##*/}
  local args=(--version "$old_version" --out "$out" --host "$old_host" --register "$register_exe"
    --manifest-tool "$manifest_tool" --script "$script" --work "$dir")
  for o in "${old_origins[@]}"; do args+=(--origin "$o"); done
  for id in "${old_firefox_ids[@]}"; do args+=(--firefox-id "$id"); done
  SOURCE_DATE_EPOCH=0 bash "$source_dir/packaging/windows/make_installer.sh" "${args[@]}" \
    >"$dir.log" 2>&1 ||
    { bad "could not build the older installer from $script: $(cat "$dir.log")"; return 1; }
}

sha() { sha256sum <"$1" | cut -d' ' -f1; }

# Where 0.1.0's quelt-register put the manifest of BROWSER in SCOPE.
legacy_manifest() {
  local base=$local_app_data
  [ "$2" = system ] && base=$program_files
  printf '%s\n' "$base\\quelt\\NativeMessagingHosts\\$1\\com.quelt.host.json"
}

# Writes in HIVE what 0.1.0's quelt-register wrote in SCOPE besides what it
# writes now: the Brave and Vivaldi keys, each naming a manifest of its own
# (the one of the snapshot NAME's first key, copied).
plant_legacy() {
  local name=$1 hive=$2 scope=$3 b k value manifest
  for k in "${our_keys[@]}"; do
    [ "$k" = "$uninstall_key" ] && continue
    value=$(key_value "$name" "$hive\\$k" "(Default)")
    [ -n "$value" ] && break
  done
  if [ -z "$value" ]; then
    bad "no key of ours to copy 0.1.0's Brave and Vivaldi registrations from"
    return
  fi
  for b in "${!legacy_keys[@]}"; do
    manifest=$(legacy_manifest "$b" "$scope")
    mkdir -p "$(dirname "$(linux_path "$manifest")")"
    cp "$(linux_path "${value#REG_SZ }")" "$(linux_path "$manifest")"
    if wine_run reg add "$hive\\${legacy_keys[$b]}" /ve /d "$manifest" /f &&
      wine_run reg query "$hive\\${legacy_keys[$b]}" /ve && grep -qF "$manifest" "$work/out"; then
      ok "0.1.0's $b key $hive\\${legacy_keys[$b]} = $manifest"
    else
      bad "could not write 0.1.0's $b key: $(cat "$work/out" "$work/err")"
    fi
  done
}

# Whether no manifest that 0.1.0 wrote for a key no browser reads is left in SCOPE.
check_no_legacy_manifests() {
  local scope=$1 b left=()
  for b in "${!legacy_keys[@]}"; do
    [ -e "$(linux_path "$(legacy_manifest "$b" "$scope")")" ] && left+=("$(legacy_manifest "$b" "$scope")")
  done
  if [ ${#left[@]} -eq 0 ]; then ok "no manifest of 0.1.0's Brave and Vivaldi keys left"; else
    bad "left by 0.1.0: ${left[*]}"
  fi
}

# The upgrade of SCOPE (user or system) from the installer OLD_SETUP while
# a browser runs the old host, then an uninstall while one runs the new
# host, in a fresh prefix; NAME prefixes the snapshots. With LEGACY set,
# the old install also gets what 0.1.0's quelt-register wrote besides. The files a running
# host kept go at the next logon (user) or restart (system).
upgrade_and_uninstall_while_running() {
  local name=$1 scope=$2 old_setup=$3 legacy=${4:-} hive switches=(/S) dir
  if [ "$scope" = system ]; then hive=HKLM switches+=(/ALLUSERS); else hive=HKCU; fi
  new_prefix || return
  if [ "$scope" = system ]; then dir="$program_files\\quelt"; else
    dir="$local_app_data\\Programs\\quelt"
  fi
  local linux_dir aside_file
  linux_dir=$(linux_path "$dir")
  aside_file="$dir\\quelt-host.exe.old-1"
  snapshot "$name-before"
  print_keys "$name-before" "keys before install"
  wine_run "$old_setup" "${switches[@]}"
  settle
  snapshot "$name-old"
  print_keys "$name-old" "keys after installing $old_version"
  want_host=$old_host check_installed "$name-old" "$scope" "$old_version" "${old_origins[@]}" -- \
    "${old_firefox_ids[@]}"
  [ -n "$legacy" ] && plant_legacy "$name-old" "$hive" "$scope"

  start_peer
  local old_path new_path
  old_path=$(manifest_host "$name-old" "$hive")
  start_host old "$old_path"
  if host_answers old 1; then ok "the $old_version host answers, run as a browser runs it"; else
    bad "the $old_version host $old_path did not answer: $(head -c 2000 "$work/old.err")"
  fi

  wine_run "$setup" "${switches[@]}"
  snapshot "$name-new"
  print_keys "$name-new" "keys after installing $version over it while its host runs"
  aside=(quelt-host.exe.old-1)
  check_installed "$name-new" "$scope" "$version" "${origins[@]}" -- "${firefox_ids[@]}"
  aside=()
  [ -n "$legacy" ] && check_no_legacy_manifests "$scope"
  new_path=$(manifest_host "$name-new" "$hive")
  if [ "$new_path" = "$old_path" ] &&
    [ "$(sha "$(linux_path "$new_path")")" = "$(sha "$host_exe")" ] &&
    [ "$(sha "$linux_dir/quelt-host.exe.old-1")" = "$(sha "$old_host")" ]; then
    ok "the manifests' path $new_path is the new host (SHA-256 $(sha "$host_exe" | head -c 12)…), the running one was set aside"
  else
    bad "after the upgrade $new_path is not the new host, or the old one is not quelt-host.exe.old-1"
  fi
  check_messages "$name-new" "$hive"
  if host_answers old 2; then ok "the $old_version host that ran through the upgrade still answers"; else
    bad "the $old_version host stopped answering after the upgrade: $(head -c 2000 "$work/old.err")"
  fi
  local cleanup_command
  cleanup_command=$(run_once_command "$name-new")
  if [ "$scope" = user ]; then
    if [[ "$cleanup_command" == *"del /f /q \"$aside_file\""* ]]; then
      ok "the next logon removes $aside_file: $cleanup_command"
    else
      bad "no RunOnce command removes $aside_file: \"$cleanup_command\""
    fi
  elif [ -z "$cleanup_command" ] && pending_renames | grep -qiF "$aside_file"; then
    ok "the next restart removes $aside_file"
  else
    bad "the next restart does not remove $aside_file: $(pending_renames) ($cleanup_command)"
  fi

  end_host old
  if [ "$scope" = user ]; then
    wine_run "$(win_path "$logon")"
    local ran
    ran=$(tr -d '\r' <"$work/out")
    if [ ! -e "$linux_dir/quelt-host.exe.old-1" ] && [ -z "$(run_once_now)" ] &&
      [ "$(LC_ALL=C ls -A "$linux_dir")" = "$(printf '%s\n' quelt-host.exe quelt-register.exe uninstall.exe)" ]; then
      ok "once the old host ended, the next logon removed it, and only it: $ran"
    else
      bad "the next logon ($ran) left: $(ls -A "$linux_dir" | tr '\n' ' ') $(run_once_now)"
    fi
  fi

  # Uninstall while the new host runs.
  start_host new "$new_path"
  host_answers new 3 || bad "the new host did not answer: $(head -c 2000 "$work/new.err")"
  uninstall "$name-new" "$hive"
  snapshot "$name-uninstalled"
  print_keys "$name-uninstalled" "keys after uninstalling while the host runs"
  if grep -q '^HKEY_' "$work/$name-uninstalled.keys"; then
    bad "keys left while the host runs: $(grep '^HKEY_' "$work/$name-uninstalled.keys" | tr '\n' ' ')"
  else
    ok "no key and no entry of ours at once, though the host runs"
  fi
  local when=restart goes="when Windows next restarts"
  [ "$scope" = user ] && when=logon goes="at your next logon"
  if [ "$(sha "$linux_dir/quelt-host.exe.old-1")" = "$(sha "$host_exe")" ] &&
    log_says_left "$aside_file" "$goes"; then
    ok "the uninstaller says what stays and when it goes: $(tr -d '\r' <"$uninstall_log" | tail -n 2 | tr '\n' ' ')"
  else
    bad "the uninstaller's log: $(cat "$uninstall_log" 2>&1); in $dir: $(ls -A "$linux_dir" 2>&1 | tr '\n' ' ')"
  fi
  host_answers new 4 || bad "the host stopped answering when it was uninstalled"
  end_host new
  stop_peer
  if [ "$scope" = user ]; then
    wine_run "$(win_path "$logon")"
  else
    timeout "$bound" wineboot -r </dev/null >/dev/null 2>&1
    settle
  fi
  snapshot "$name-removed"
  print_keys "$name-removed" "keys after the host ended and the next $when"
  check_removed "$name-before" "$name-removed"
}

# Checks an MSI install of VERSION from the snapshot NAME, allowing the ids
# given as "origins... -- firefox ids...": one entry in the programs list,
# the HKLM key of every browser naming a manifest beside the host, which
# names quelt-host-VERSION.exe (the file $want_host) relative to itself;
# beside them only the files $aside names.
check_msi_installed() {
  local name=$1 want_version=$2
  shift 2
  local want_origins=() want_firefox=() seen_dash= a
  for a in "$@"; do
    if [ "$a" = -- ]; then seen_dash=1; elif [ -n "$seen_dash" ]; then want_firefox+=("$a"); else
      want_origins+=("$a")
    fi
  done
  local dir="$program_files\\quelt-host" host_file="quelt-host-$want_version.exe"
  local entries
  entries=$(grep -c '^    DisplayName    REG_SZ    quelt native-messaging host$' "$work/$name.trees")
  if [ "$entries" -eq 1 ] &&
    grep -q "^    DisplayVersion    REG_SZ    $want_version$" "$work/$name.trees"; then
    ok "one entry in the programs list, version $want_version"
  else
    bad "$entries entries in the programs list: $(grep -A8 'quelt' "$work/$name.trees" | head -20)"
  fi
  local b key value file allowed member contents=("$host_file" quelt-register.exe "${aside[@]}")
  local k
  for k in "${our_keys[@]}"; do
    [ "$k" = "$uninstall_key" ] && continue
    [ -z "$(key_lines "$name" "HKCU\\$k")" ] || bad "HKCU\\$k exists"
  done
  for b in ${words[system]}; do
    key="HKLM\\${keys[system,$b]}"
    member=${kind[$b]}
    if [ "$member" = allowed_extensions ]; then
      allowed=("${want_firefox[@]}")
    else
      allowed=("${want_origins[@]}")
    fi
    contents+=("com.quelt.host.$b.json")
    value=$(key_value "$name" "$key" "(Default)")
    file=$(linux_path "$dir\\com.quelt.host.$b.json")
    if [ "$value" = "REG_SZ $dir\\com.quelt.host.$b.json" ] &&
      grep -qF "\"path\":\"$host_file\"" "$file" && grep -qF '"name":"com.quelt.host"' "$file" &&
      [ "$(json_list "$file" "$member")" = "$(printf '%s\n' "${allowed[@]}" | sort)" ]; then
      ok "$key names a manifest beside $host_file allowing exactly ${allowed[*]}"
    else
      bad "$key is \"$value\"; the manifest holds: $(cat "$file" 2>&1)"
    fi
  done
  check_folder "$dir" "$host_file" "$want_host" "the programs and the manifests" "${contents[@]}"
}

# msiexec, as a deployment runs it: quiet, with a log.
msiexec_run() {
  wine_run msiexec "$1" "$(win_path "$2")" /qn /l*v "$(win_path "$work/msiexec.log")"
}

# What an earlier run left goes first, its Wine server with it.
[ -d "$prefix" ] && stop_wine
rm -rf "$work"
mkdir -p "$work"

echo "== installer $setup"
echo "   version $version; origins: ${origins[*]:-none}; Firefox ids: ${firefox_ids[*]:-none}"

# Per user.
echo
echo "== per user (/S)"
if new_prefix; then
  snapshot user-before
  print_keys user-before "keys before install"
  wine_run "$setup" /S
  settle
  snapshot user-installed
  print_keys user-installed "keys after install"
  check_installed user-installed user "$version" "${origins[@]}" -- "${firefox_ids[@]}"
  start_peer
  check_messages user-installed HKCU
  stop_peer
  uninstall user-installed HKCU
  if tr -d '\r' <"$uninstall_log" | tail -n 1 | grep -qx 'Removed every file of quelt'; then
    ok "the uninstaller says it removed every file"
  else
    bad "the uninstaller's log: $(cat "$uninstall_log" 2>&1)"
  fi
  snapshot user-removed
  print_keys user-removed "keys after uninstall"
  check_removed user-before user-removed
fi

old_host=$work/old-quelt-host.exe
cp "$host_exe" "$old_host"
printf 'an older build\n' >>"$old_host"

# Upgrade per user from the installer 0.1.0 shipped, whose uninstaller left
# a running host where it was.
echo
echo "== upgrade from $old_version (the installer of 0.1.0) while a browser runs the host, then uninstall while it runs (/S, per user)"
old_setup=$work/quelt-host-$old_version-setup.exe
if make_old_installer "$source_dir/tests/packaging/installer-0.1.0.nsi" "$old_setup"; then
  upgrade_and_uninstall_while_running upgrade user "$old_setup" legacy
fi

# All users, from an older build of this installer.
echo
echo "== all users (/S /ALLUSERS): upgrade from $old_version while a browser runs the host, then uninstall while it runs"
old_setup=$work/quelt-host-$old_version-this-setup.exe
if make_old_installer "$source_dir/packaging/windows/installer.nsi" "$old_setup"; then
  upgrade_and_uninstall_while_running all system "$old_setup"
fi

# The MSI, for all users, from an older MSI.
echo
echo "== MSI (msiexec /qn): upgrade from $old_version while a browser runs the host, then uninstall while it runs"
old_msi=$work/quelt-host-$old_version-x64.msi
old_msi_args=(--version "$old_version" --out "$old_msi" --host "$old_host" --register "$register_exe"
  --manifest-tool "$manifest_tool")
for o in "${old_origins[@]}"; do old_msi_args+=(--origin "$o"); done
for id in "${old_firefox_ids[@]}"; do old_msi_args+=(--firefox-id "$id"); done
if ! SOURCE_DATE_EPOCH=0 bash "$source_dir/packaging/windows/make_msi.sh" "${old_msi_args[@]}" \
  >"$work/old-msi.log" 2>&1; then
  bad "could not build the older MSI: $(cat "$work/old-msi.log")"
elif new_prefix; then
  msi_dir_linux=$(linux_path "$program_files\\quelt-host")
  snapshot msi-before
  msiexec_run /i "$old_msi"
  settle
  snapshot msi-old
  print_keys msi-old "keys after installing the $old_version MSI"
  want_host=$old_host check_msi_installed msi-old "$old_version" "${old_origins[@]}" -- \
    "${old_firefox_ids[@]}"
  start_peer
  check_messages msi-old HKLM
  start_host old "$(manifest_host msi-old HKLM)"
  host_answers old 1 || bad "the $old_version host did not answer: $(head -c 2000 "$work/old.err")"
  msiexec_run /i "$msi"
  snapshot msi-new
  print_keys msi-new "keys after installing this MSI over it while its host runs"
  aside=("quelt-host-$old_version.exe")
  want_host=$host_exe check_msi_installed msi-new "$version" "${origins[@]}" -- "${firefox_ids[@]}"
  aside=()
  if [ "$(sha "$(linux_path "$(manifest_host msi-new HKLM)")")" = "$(sha "$host_exe")" ]; then
    ok "the manifests name the new host (SHA-256 $(sha "$host_exe" | head -c 12)…)"
  else
    bad "the manifests do not name the new host: $(manifest_host msi-new HKLM)"
  fi
  check_messages msi-new HKLM
  if host_answers old 2; then ok "the $old_version host that ran through the upgrade still answers"; else
    bad "the $old_version host stopped answering after the upgrade"
  fi
  end_host old
  start_host new "$(manifest_host msi-new HKLM)"
  host_answers new 3 || bad "the new host did not answer: $(head -c 2000 "$work/new.err")"
  msiexec_run /x "$msi"
  snapshot msi-uninstalled
  print_keys msi-uninstalled "keys after msiexec /x while the host runs"
  if grep -q '^HKEY_' "$work/msi-uninstalled.keys" ||
    grep -q 'quelt native-messaging host' "$work/msi-uninstalled.trees"; then
    bad "keys left while the host runs: $(grep '^HKEY_' "$work/msi-uninstalled.keys" | tr '\n' ' ')"
  else
    ok "no key and no entry of ours at once, though the host runs"
  fi
  host_answers new 4 || bad "the host stopped answering when the MSI was removed"
  end_host new
  stop_peer
  # What Wine's msi keeps: the two hosts that ran, and so their folder.
  wine_kept=$(cd "$msi_dir_linux" 2>/dev/null && LC_ALL=C ls -A | tr '\n' ' ')
  if [ "$wine_kept" = "quelt-host-$old_version.exe quelt-host-$version.exe " ]; then
    ok "only the hosts that ran are left, which Windows Installer removes at the next restart: $wine_kept"
    rm -rf "$msi_dir_linux"
  else
    bad "left in $program_files\\quelt-host: $wine_kept"
  fi
  snapshot msi-removed
  check_removed msi-before msi-removed
fi

echo
if [ "$failed" -eq 0 ]; then
  stop_wine
  rm -rf "$work"
fi
finish
