#!/usr/bin/env bash
# Installs the Debian package and proves it: the files where they belong, an
# upgrade over an older version, headless Chromium and Firefox reaching the
# installed host through the system-wide manifests alone (quelt-peer of
# BUILD_DIR as the GUI), and after a purge nothing of the package left.
#
# usage: tests/packaging/deb_test.sh DEB BUILD_DIR     (as root)
#
# DEB must be built for the test extension's ids (tests/browser/extension-ids.mjs).
# The package is purged under a trap, and an earlier run's install is purged
# first.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 DEB BUILD_DIR" >&2
  exit 2
fi
deb=$(realpath "$1")
build=$(realpath "$2")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
package=quelt-host
if [ "$(id -u)" -ne 0 ]; then
  echo "deb_test.sh installs a package: run it as root" >&2
  exit 2
fi

passed=0
failed=0
ok() { passed=$((passed + 1)); echo "ok: $*"; }
bad() { failed=$((failed + 1)); echo "FAILED: $*"; }

installed() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; }
purge() { dpkg --purge "$package" >/dev/null 2>&1 || true; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quelt-deb-test-XXXXXX")
# A policy file this test writes, and the directories it made for it.
policy_dir=/etc/chromium/policies/managed
policy=$policy_dir/quelt-deb-test.json
made_dirs=()
cleanup() {
  purge
  rm -f "$policy"
  local i
  for ((i = ${#made_dirs[@]} - 1; i >= 0; i--)); do rmdir "${made_dirs[$i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
purge
rm -f "$policy"

# Every path the package holds, and which of them exist before it comes.
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | grep -v '^$' >"$work/paths"
while read -r p; do [ -e "$p" ] || [ -L "$p" ] && echo "$p"; done <"$work/paths" >"$work/before"

# An older version of the same files, to upgrade from.
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb -R "$deb" "$work/old"
sed -i 's/^Version: .*/Version: 0.0.1/' "$work/old/DEBIAN/control"
dpkg-deb --root-owner-group --build "$work/old" "$work/old.deb" >/dev/null
dpkg -i "$work/old.deb" >/dev/null
dpkg -i "$deb" >/dev/null
if installed && [ "$(dpkg-query -W -f='${Version}' "$package")" = "$version" ]; then
  ok "installed $version over 0.0.1"
else
  bad "after the upgrade: $(dpkg-query -W -f='${Status} ${Version}' "$package" 2>&1)"
fi
if [ "$(/usr/bin/quelt-register --version)" = "quelt-register $version" ]; then
  ok "quelt-register --version"
else
  bad "quelt-register --version said $(/usr/bin/quelt-register --version 2>&1)"
fi
[ -x /usr/lib/quelt/quelt-host ] && ok "the host in /usr/lib/quelt" || bad "no /usr/lib/quelt/quelt-host"
if man -w quelt-register >/dev/null 2>&1 || [ -f /usr/share/man/man1/quelt-register.1.gz ]; then
  ok "man page"
else
  bad "no man page"
fi
# Every browser's system-wide manifest names the installed host and allows the
# test extension.
read -r _ origin _ firefox_id < <(node "$root/tests/browser/extension-ids.mjs")
for m in /etc/opt/chrome /etc/chromium /etc/opt/edge /etc/opt/vivaldi /etc/vivaldi \
  /usr/lib/mozilla /usr/lib64/mozilla; do
  file=$m/native-messaging-hosts/com.quelt.host.json
  case $m in */mozilla) allowed="\"allowed_extensions\":[\"$firefox_id\"]" ;;
    *) allowed="\"allowed_origins\":[\"$origin\"]" ;; esac
  if grep -qF '"path":"/usr/lib/quelt/quelt-host"' "$file" && grep -qF "$allowed" "$file"; then
    ok "$file"
  else
    bad "$file: $(cat "$file" 2>&1)"
  fi
done
# Debian's own checker; the overrides it applies are the package's, each with its reason.
if command -v lintian >/dev/null; then
  if lintian_out=$(lintian --fail-on error,warning "$deb" 2>&1); then
    ok "lintian: no error or warning"
  else
    bad "lintian: $lintian_out"
  fi
fi

# The doctor of a user with no manifest of their own: each browser uses the
# registration for every user.
tick=$'\xE2\x9C\x93'
cross=$'\xE2\x9C\x97'
mkdir -p "$work/home"
doctor() {
  HOME=$work/home QUELT_CONFIG=$work/home /usr/bin/quelt-register doctor --origin "$origin" \
    --firefox-id "$firefox_id" --browser chromium --browser firefox >"$work/doctor" 2>&1 || true
}
expect_line() {  # what line
  if grep -qxF "$2" "$work/doctor"; then ok "doctor: $1"; else bad "doctor: $1: $(cat "$work/doctor")"; fi
}
doctor
expect_line "chromium uses the system-wide manifest" \
  "$tick chromium uses the registration for every user /etc/chromium/native-messaging-hosts/com.quelt.host.json"
expect_line "its host" "$tick chromium host \"/usr/lib/quelt/quelt-host\" is an executable program"
expect_line "firefox uses the system-wide manifest" \
  "$tick firefox uses the registration for every user /usr/lib/mozilla/native-messaging-hosts/com.quelt.host.json"
# A policy that turns per-user hosts off: the user's own manifest is ignored,
# and the doctor says so and which manifest the browser uses instead.
for d in /etc/chromium/policies "$policy_dir"; do
  if [ ! -d "$d" ]; then mkdir "$d"; made_dirs+=("$d"); fi
done
echo '{"NativeMessagingUserLevelHosts": false}' >"$policy"
HOME=$work/home /usr/bin/quelt-register install --browser chromium --origin "$origin" >/dev/null
doctor
expect_line "a policy against per-user hosts" \
  "$cross the policy NativeMessagingUserLevelHosts in $policy makes chromium ignore your registration $work/home/.config/chromium/NativeMessagingHosts/com.quelt.host.json $(printf '\xE2\x80\x94') ask your administrator to install quelt-host for every user (quelt-register install --scope system), or to lift the policy"
expect_line "the system-wide manifest is used instead" \
  "$tick chromium uses the registration for every user /etc/chromium/native-messaging-hosts/com.quelt.host.json"
rm -f "$policy"

# The browsers, with nothing of ours under any user's home.
for browser in chromium firefox; do
  if "$root/tests/browser/run.sh" "$build" "$browser-installed"; then
    ok "$browser through the installed host"
  else
    bad "$browser through the installed host"
  fi
done

dpkg --purge "$package" >/dev/null
left=()
while read -r p; do
  if { [ -e "$p" ] || [ -L "$p" ]; } && ! grep -qxF "$p" "$work/before"; then left+=("$p"); fi
done <"$work/paths"
if ! installed && [ ${#left[@]} -eq 0 ]; then
  ok "purged: nothing of the package is left"
else
  bad "after the purge: ${left[*]}"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
