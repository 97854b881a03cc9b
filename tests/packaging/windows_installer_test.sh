#!/usr/bin/env bash
# Installs the Windows installer under Wine and proves what it did by looking:
# the registry as `wine reg query` shows it, the manifests and files in the
# prefix, and messages through the installed host to quelt-peer. Then
# uninstalls, and the registry and the prefix's files must be as before.
# An installer's exit status under Wine proves nothing; it is not looked at.
#
# usage: windows_installer_test.sh WINDOWS-BUILD-DIR DIST-DIR QUELT-PEER
#
#   WINDOWS-BUILD-DIR  the windows preset's build tree: its cache gives the
#                      version and the configured extension ids, its programs
#                      the files the installer must have installed
#   DIST-DIR           holds quelt-host-<version>-setup.exe (the windows-installer
#                      target writes it there)
#   QUELT-PEER         a Linux quelt-peer: Wine shares loopback with Linux, so it
#                      serves the Windows host as the GUI
#
# Three scenarios, each in a fresh Wine prefix of its own under
# WINDOWS-BUILD-DIR/installer-test (removed first, and at the end when every
# check passed):
#   per user    /S: %LOCALAPPDATA%\Programs\quelt, the HKCU keys
#   all users   /S /ALLUSERS: Program Files, the HKLM keys
#   upgrade     an older installer (version 0.0.0, built here from the same
#               programs with other ids), then this one over it: one entry,
#               this version, only this version's ids registered
# It prints the keys before install, after install and after uninstall.
#
# Every Wine command is bounded by `timeout` and writes to files: Wine's
# helper processes can hold a pipe open long after the program ends. Only the
# prefix's own Wine server is ended (WINEPREFIX=... wineserver -k).
set -uo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 WINDOWS-BUILD-DIR DIST-DIR QUELT-PEER" >&2
  exit 2
fi
build=$(realpath "$1")
dist=$(realpath "$2")
peer=$(realpath "$3")
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bound=300

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache_value CMAKE_PROJECT_VERSION)
IFS=';' read -r -a origins <<<"$(cache_value QUELT_EXTENSION_ORIGINS)"
IFS=';' read -r -a firefox_ids <<<"$(cache_value QUELT_FIREFOX_IDS)"
setup=$dist/quelt-host-$version-setup.exe
host_exe=$build/quelt-host.exe
register_exe=$build/tools/register/quelt-register.exe
for f in "$setup" "$host_exe" "$register_exe" "$peer"; do
  if [ ! -f "$f" ]; then
    echo "missing: $f" >&2
    exit 2
  fi
done

# The older installer of the upgrade: other ids, for every browser, so that
# what the upgrade leaves of them shows whether the old registration went.
old_version=0.0.0
old_origins=(chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/)
old_firefox_ids=(old@quelt.test)

work=$build/installer-test
prefix=$work/prefix
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8

browsers=(chrome chromium edge brave vivaldi firefox)
declare -A vendor=([chrome]='Google\Chrome' [chromium]='Chromium' [edge]='Microsoft\Edge'
  [brave]='BraveSoftware\Brave-Browser' [vivaldi]='Vivaldi' [firefox]='Mozilla')
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\quelt-host'
nmh_key() { printf '%s\n' "Software\\${vendor[$1]}\\NativeMessagingHosts\\com.quelt.host"; }

passed=0
failed=0
ok() {
  passed=$((passed + 1))
  echo "ok: $*"
}
bad() {
  failed=$((failed + 1))
  echo "FAILED: $*"
}

peer_pid=
stop_wine() {
  timeout 60 wineserver -k </dev/null >/dev/null 2>&1
  timeout 60 wineserver -w </dev/null >/dev/null 2>&1
}
cleanup() {
  if [ -n "$peer_pid" ]; then
    kill "$peer_pid" 2>/dev/null
    wait "$peer_pid" 2>/dev/null
  fi
  [ -d "$prefix" ] && stop_wine
}
trap cleanup EXIT

# Runs a Windows program; its output goes to $work/out and $work/err.
wine_run() { timeout "$bound" wine "$@" </dev/null >"$work/out" 2>"$work/err"; }
# Waits until every program of the prefix has ended: an uninstaller copies
# itself to %TEMP% and goes on there after the program started has exited.
settle() { timeout "$bound" wineserver -w </dev/null >/dev/null 2>&1; }

# The Linux path of a C: path in the prefix.
linux_path() {
  local p=${1//\\//}
  case "$p" in
    [Cc]:/*) printf '%s\n' "$prefix/drive_c/${p:3}" ;;
    *) return 1 ;;
  esac
}

# A fresh prefix, and where its user's folders are.
new_prefix() {
  [ -d "$prefix" ] && stop_wine
  rm -rf "$prefix"
  timeout "$bound" wineboot -i </dev/null >/dev/null 2>&1
  settle
  printf '@echo off\r\necho %%LOCALAPPDATA%%\r\necho %%APPDATA%%\r\necho %%ProgramFiles%%\r\n' \
    >"$work/folders.bat"
  wine_run cmd /c "$(win_path "$work/folders.bat")"
  { read -r local_app_data && read -r app_data && read -r program_files; } < <(tr -d '\r' <"$work/out")
  if [ -z "${program_files:-}" ]; then
    bad "no Wine prefix: $(cat "$work/err")"
    return 1
  fi
}

win_path() { printf 'Z:%s\n' "${1//\//\\}"; }

# Where the installer and quelt-register write, with every parent key they
# may create: compared whole, before install and after uninstall.
watched=('Software\Google' 'Software\Chromium' 'Software\Microsoft\Edge' 'Software\BraveSoftware'
  'Software\Vivaldi' 'Software\Mozilla' 'Software\Microsoft\Windows\CurrentVersion\Uninstall')

# Queries every key of both hives into $work/<name>.keys: one "== KEY" line
# per key, then what `reg query` printed (nothing when the key is absent);
# the watched trees of both hives into $work/<name>.trees; and lists the
# prefix's files into $work/<name>.files.
snapshot() {
  local name=$1 bat=$work/query.bat hive key b
  {
    printf '@echo off\r\n'
    for hive in HKCU HKLM; do
      for key in "$uninstall_key" $(for b in "${browsers[@]}"; do nmh_key "$b"; done); do
        printf 'echo == %s\\%s\r\nreg query "%s\\%s" 2>nul\r\n' "$hive" "$key" "$hive" "$key"
      done
    done
    printf 'echo ## trees\r\n'
    for hive in HKCU HKLM; do
      for key in "${watched[@]}"; do
        printf 'echo # %s\\%s\r\nreg query "%s\\%s" /s 2>nul\r\n' "$hive" "$key" "$hive" "$key"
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

# Checks an install of VERSION in SCOPE (user or system) allowing the ids
# given as "origins... -- firefox ids...", from the snapshot NAME.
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
  local hive other dir base
  if [ "$scope" = system ]; then
    hive=HKLM other=HKCU dir="$program_files\\quelt" base=$program_files
  else
    hive=HKCU other=HKLM dir="$local_app_data\\Programs\\quelt" base=$local_app_data
  fi
  local entry="$hive\\$uninstall_key" installed_host="$dir\\quelt-host.exe"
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

  # The installed programs are the build's, and nothing else is there but,
  # for all users, the manifests (%ProgramFiles%\quelt\NativeMessagingHosts).
  local linux_dir contents="quelt-host.exe quelt-register.exe uninstall.exe "
  [ "$scope" = system ] && contents="NativeMessagingHosts $contents"
  linux_dir=$(linux_path "$dir")
  if [ "$(LC_ALL=C ls -A "$linux_dir" 2>/dev/null | tr '\n' ' ')" = "$contents" ] &&
    cmp -s "$linux_dir/quelt-host.exe" "$host_exe" &&
    cmp -s "$linux_dir/quelt-register.exe" "$register_exe"; then
    ok "$dir holds the build's programs and the uninstaller"
  else
    bad "$dir holds: $(ls -A "$linux_dir" 2>&1 | tr '\n' ' ')"
  fi

  local b key value file allowed member
  for b in "${browsers[@]}"; do
    key="$hive\\$(nmh_key "$b")"
    [ -z "$(key_lines "$name" "$other\\$(nmh_key "$b")")" ] ||
      bad "$other\\$(nmh_key "$b") exists too"
    if [ "$b" = firefox ]; then
      allowed=("${want_firefox[@]}") member=allowed_extensions
    else
      allowed=("${want_origins[@]}") member=allowed_origins
    fi
    value=$(key_value "$name" "$key" "(Default)")
    if [ ${#allowed[@]} -eq 0 ]; then
      if [ -z "$(key_lines "$name" "$key")" ]; then ok "$key absent (no id for $b)"; else
        bad "$key exists, though no $b id is configured: $value"
      fi
      continue
    fi
    if [ "$value" != "REG_SZ $base\\quelt\\NativeMessagingHosts\\$b\\com.quelt.host.json" ]; then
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

# Sends messages through the host the chrome manifest (else firefox's) names,
# run under Wine as the browser would start it, to quelt-peer as the GUI.
check_messages() {
  local name=$1 hive=$2 b value manifest host
  for b in chrome firefox; do
    value=$(key_value "$name" "$hive\\$(nmh_key "$b")" "(Default)")
    [ -n "$value" ] && break
  done
  manifest=$(linux_path "${value#REG_SZ }") &&
    host=$(sed -n 's/.*"path":"\([^"]*\)".*/\1/p' "$manifest" | sed 's/\\\\/\\/g')
  if [ -z "${host:-}" ]; then
    bad "no manifest names a host"
    return
  fi
  # The record where the host looks without a profile: %APPDATA%\quelt.
  local record
  record=$(linux_path "$app_data\\quelt\\ipc.json")
  rm -f "$record"
  "$peer" --ipc "$record" --ws-port 8765 --quiet --exit-after-ms 600000 \
    </dev/null >"$work/peer-out" 2>&1 &
  peer_pid=$!
  for _ in $(seq 300); do
    [ -s "$record" ] && break
    sleep 0.1
  done
  local token
  token=$(sed -n 's/.*"token":"\([^"]*\)".*/\1/p' "$record")
  { frame '{"type":"ping"}'; frame '{"type":"ws-token"}'; frame '{"type":"hello","n":1}'; } \
    >"$work/frames"
  timeout "$bound" wine "$host" <"$work/frames" >"$work/replies" 2>"$work/host-err"
  kill "$peer_pid" 2>/dev/null
  wait "$peer_pid" 2>/dev/null
  peer_pid=
  # The test's own record and its folder go: they are no trace of the install.
  rm -rf "$(dirname "$record")"

  local replies=() offset=0 size len
  size=$(stat -c %s "$work/replies")
  while [ $((offset + 4)) -le "$size" ]; do
    len=$(od -An -v -tu4 --endian=little -j "$offset" -N 4 "$work/replies" | tr -d ' ')
    replies+=("$(tail -c +$((offset + 5)) "$work/replies" | head -c "$len")")
    offset=$((offset + 4 + len))
  done
  local expected=('{"ok":true}' "{\"ok\":true,\"token\":\"$token\",\"ws_port\":8765}"
    '{"ok":true,"echo":{"n":1,"type":"hello"}}')
  if [ -n "$token" ] && [ "${replies[*]}" = "${expected[*]}" ] && [ "$offset" -eq "$size" ]; then
    ok "$host answered ping, ws-token and a message through quelt-peer"
  else
    bad "$host replied: ${replies[*]} (wanted ${expected[*]}); $(head -c 2000 "$work/host-err")"
  fi
}

# The uninstall the programs list would run: the entry's QuietUninstallString.
uninstall() {
  local name=$1 hive=$2 command program
  command=$(key_value "$name" "$hive\\$uninstall_key" QuietUninstallString)
  command=${command#REG_SZ }
  program=$(sed -n 's/^"\([^"]*\)" \/S$/\1/p' <<<"$command")
  if [ -z "$program" ]; then
    bad "no uninstall command in $hive: \"$command\""
    return
  fi
  wine_run "$program" /S
  settle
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
    ok "the registry as before the install (${watched[*]}, in HKCU and HKLM)"
  else
    bad "the registry differs from before the install: $(grep '^[<>]' "$work/diff" | tr '\n' ' ')"
  fi
  if diff "$work/$before.files" "$work/$after.files" >"$work/diff"; then
    ok "the prefix's files as before the install"
  else
    bad "files differ from before the install: $(grep '^[<>]' "$work/diff" | tr '\n' ' ')"
  fi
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
  check_messages user-installed HKCU
  uninstall user-installed HKCU
  snapshot user-removed
  print_keys user-removed "keys after uninstall"
  check_removed user-before user-removed
fi

# All users.
echo
echo "== all users (/S /ALLUSERS)"
if new_prefix; then
  snapshot all-before
  print_keys all-before "keys before install"
  wine_run "$setup" /S /ALLUSERS
  settle
  snapshot all-installed
  print_keys all-installed "keys after install"
  check_installed all-installed system "$version" "${origins[@]}" -- "${firefox_ids[@]}"
  check_messages all-installed HKLM
  uninstall all-installed HKLM
  snapshot all-removed
  print_keys all-removed "keys after uninstall"
  check_removed all-before all-removed
fi

# Upgrade: the older installer, then this one over it, per user.
echo
echo "== upgrade from $old_version (/S, per user)"
old_setup=$work/quelt-host-$old_version-setup.exe
old_args=(--version "$old_version" --out "$old_setup" --host "$host_exe" --register "$register_exe")
for o in "${old_origins[@]}"; do old_args+=(--origin "$o"); done
for id in "${old_firefox_ids[@]}"; do old_args+=(--firefox-id "$id"); done
if ! SOURCE_DATE_EPOCH=0 bash "$source_dir/packaging/windows/make_installer.sh" "${old_args[@]}" \
  >"$work/old-setup.log" 2>&1; then
  bad "could not build the older installer: $(cat "$work/old-setup.log")"
elif new_prefix; then
  snapshot upgrade-before
  print_keys upgrade-before "keys before install"
  wine_run "$old_setup" /S
  settle
  snapshot upgrade-old
  print_keys upgrade-old "keys after installing $old_version"
  check_installed upgrade-old user "$old_version" "${old_origins[@]}" -- "${old_firefox_ids[@]}"
  wine_run "$setup" /S
  settle
  snapshot upgrade-new
  print_keys upgrade-new "keys after installing $version over it"
  check_installed upgrade-new user "$version" "${origins[@]}" -- "${firefox_ids[@]}"
  check_messages upgrade-new HKCU
  uninstall upgrade-new HKCU
  snapshot upgrade-removed
  print_keys upgrade-removed "keys after uninstall"
  check_removed upgrade-before upgrade-removed
fi

echo
echo "$passed passed, $failed failed"
if [ "$failed" -eq 0 ]; then
  stop_wine
  rm -rf "$work"
fi
[ "$failed" -eq 0 ]
