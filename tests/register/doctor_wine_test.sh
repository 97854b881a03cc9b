#!/usr/bin/env bash
# quelt-register doctor --launch under Wine: for Chromium the host is started
# through %COMSPEC% /d /s /c "..." and two named pipes, as Chromium does,
# unless the policy NativeHostsExecutablesLaunchDirectly says otherwise; for
# Firefox directly. Over working and broken hosts and the policies that stop
# a host, the doctor's verdict and the browser text it predicts are checked.
#
# usage: doctor_wine_test.sh QUELT-REGISTER.EXE QUELT-HOST.EXE WINE-RUN.SH
#
# Every Wine command is bounded by `timeout`, and its output goes to files:
# Wine's helper processes can hold a pipe open long after the program ends.
set -uo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 QUELT-REGISTER.EXE QUELT-HOST.EXE WINE-RUN.SH" >&2
  exit 2
fi
tool=$(realpath "$1")
host=$(realpath "$2")
runner=$(realpath "$3")
bound=120
origin=chrome-extension://abcdefghijklmnopabcdefghijklmnop/
firefox_id=@quelt-extension
name=org.example.quelt_doctor_wine
. "$(dirname "${BASH_SOURCE[0]}")/../packaging/lib.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quelt-doctor-wine-XXXXXX") || exit 1
policy_keys=('HKCU\Software\Policies\Chromium' 'HKCU\Software\Policies\Microsoft\Windows\System')
reg_delete() { timeout "$bound" "$runner" reg delete "$1" /f </dev/null >/dev/null 2>&1; }
cleanup() {
  register uninstall --name "$name" >/dev/null 2>&1
  for key in "${policy_keys[@]}"; do reg_delete "$key"; done
  rm -rf "$work"
}
register() {
  timeout "$bound" "$runner" "$work/app/quelt-register.exe" "$@" \
    </dev/null >"$work/out" 2>"$work/err"
}
mkdir -p "$work/app" "$work/profile"
cp "$tool" "$work/app/quelt-register.exe" || exit 1
cp "$host" "$work/app/quelt-host.exe" || exit 1
# What an earlier run left: our registrations and the policies set here.
trap cleanup EXIT
for key in "${policy_keys[@]}"; do reg_delete "$key"; done
win_app=$(win_path "$work/app")
export QUELT_CONFIG
QUELT_CONFIG=$(win_path "$work/profile")

tick=$'\xE2\x9C\x93'
cross=$'\xE2\x9C\x97'
# Registers HOST (a file in $work/app) for BROWSER, runs the doctor's launch
# check and leaves its line in $launch.
launch_line() {
  local browser=$1 file=$2 ids
  if [ "$browser" = firefox ]; then ids=(--firefox-id "$firefox_id"); else ids=(--origin "$origin"); fi
  register install --browser "$browser" --name "$name" "${ids[@]}" --host "$win_app\\$file" ||
    { bad "install for $browser with $file: $(cat "$work/out" "$work/err")"; launch=; return; }
  register doctor --browser "$browser" --name "$name" "${ids[@]}" --launch
  launch=$(tr -d '\r' <"$work/out" | grep "$browser starts its host as it would" | head -n 1)
}
# expect BROWSER FILE CASE tick|cross PART [BROWSER-TEXT]
expect() {
  local browser=$1 file=$2 what=$3 mark=$4 part=$5 says=${6:-}
  launch_line "$browser" "$file"
  local want=$tick
  [ "$mark" = cross ] && want=$cross
  if [[ "$launch" == "$want "* && "$launch" == *"$part"* &&
        ( -z "$says" || "$launch" == *"(the browser says \"$says\")"* ) ]]; then
    ok "$browser, $what"
  else
    bad "$browser, $what: $launch ($(tr -d '\r' <"$work/out"))"
  fi
}

printf '@echo off\r\nexit /b 3\r\n' >"$work/app/ends.bat"
printf '@echo off\r\necho starting\r\n"%%~dp0quelt-host.exe" %%*\r\n' >"$work/app/chatty.bat"
printf 'MZ' >"$work/app/broken.exe"

expect chromium quelt-host.exe "the host through cmd.exe and named pipes" tick \
  'quelt is not running'
# The line shows where the two pipes' names go.
if [[ "$launch" == *'cmd.exe /d /s /c "'*'quelt-host.exe '"$origin"' --parent-window=0" < <in> > <out>'* ]]; then
  ok "chromium's launch goes through cmd.exe with Chromium's pipes"
else
  bad "chromium's launch line: $launch"
fi
expect firefox quelt-host.exe "the host started directly" tick 'quelt is not running'
expect chromium ends.bat "a host that ends at once" cross 'exit status 3' 'Native host has exited'
expect chromium chatty.bat "a host that prints before its first frame" cross 'not a reply frame' \
  'Error when communicating with the native messaging host'
expect chromium broken.exe "a program Windows cannot run" cross 'ended before it answered' \
  'Native host has exited'

# Policies: a host started directly, cmd.exe switched off, a blocked host.
timeout "$bound" "$runner" reg add 'HKCU\Software\Policies\Chromium' /v \
  NativeHostsExecutablesLaunchDirectly /t REG_DWORD /d 1 /f </dev/null >/dev/null 2>&1
expect chromium quelt-host.exe "started directly under NativeHostsExecutablesLaunchDirectly" tick \
  'quelt is not running'
[[ "$launch" != *'/d /s /c'* ]] && ok "no cmd.exe under the policy" || bad "cmd.exe used: $launch"
reg_delete 'HKCU\Software\Policies\Chromium'
timeout "$bound" "$runner" reg add 'HKCU\Software\Policies\Microsoft\Windows\System' /v DisableCMD \
  /t REG_DWORD /d 1 /f </dev/null >/dev/null 2>&1
register doctor --browser chromium --name "$name" --origin "$origin" --launch
if tr -d '\r' <"$work/out" | grep -q "^$cross cmd.exe is switched off by the policy .*DisableCMD.*Native host has exited"; then
  ok "cmd.exe switched off by policy"
else
  bad "cmd.exe switched off: $(cat "$work/out")"
fi
reg_delete 'HKCU\Software\Policies\Microsoft\Windows\System'
timeout "$bound" "$runner" reg add 'HKCU\Software\Policies\Chromium\NativeMessagingBlocklist' /v 1 \
  /d '*' /f </dev/null >/dev/null 2>&1
register doctor --browser chromium --name "$name" --origin "$origin"
if tr -d '\r' <"$work/out" |
   grep -q "^$cross the policy NativeMessagingBlocklist in .* blocks \"$name\" (the browser says \"Access to the specified native messaging host is forbidden\")"; then
  ok "a host blocked by policy"
else
  bad "blocked by policy: $(cat "$work/out")"
fi
timeout "$bound" "$runner" reg add 'HKCU\Software\Policies\Chromium\NativeMessagingAllowlist' /v 1 \
  /d "$name" /f </dev/null >/dev/null 2>&1
register doctor --browser chromium --name "$name" --origin "$origin"
if ! tr -d '\r' <"$work/out" | grep -q "NativeMessagingBlocklist"; then
  ok "the allowlist lets it through the blocklist"
else
  bad "allowlisted: $(cat "$work/out")"
fi
reg_delete 'HKCU\Software\Policies\Chromium'

finish
