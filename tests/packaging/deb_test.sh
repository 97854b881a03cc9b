#!/usr/bin/env bash
# Installs the Debian package and proves it: the files where they belong
# (the manifests at every place `quelt-register places` lists for every
# user, and nowhere else), an upgrade over an older version, headless
# Chromium and Firefox reaching the installed host through the system-wide
# manifests alone (quelt-peer of BUILD_DIR as the GUI), and after a purge
# nothing of the package left.
#
# usage: tests/packaging/deb_test.sh DEB BUILD_DIR     (as root)
#
# DEB must be built for the test extension's ids (tests/browser/extension-ids.mjs);
# BUILD_DIR is a native Linux build (quelt-peer, and quelt-register, which
# says where the manifests belong and what they say).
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
tool=$build/tools/register/quelt-register
. "$here/lib.sh"
if [ "$(id -u)" -ne 0 ]; then
  echo "deb_test.sh installs a package: run it as root" >&2
  exit 2
fi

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

# An older version of the same files, to upgrade from, with the Vivaldi
# entries of the first release besides, which no browser reads.
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb -R "$deb" "$work/old"
sed -i 's/^Version: .*/Version: 0.0.1/' "$work/old/DEBIAN/control"
legacy=(/etc/opt/vivaldi/native-messaging-hosts/com.quelt.host.json
  /etc/vivaldi/native-messaging-hosts/com.quelt.host.json)
legacy_before=()
for p in "${legacy[@]}"; do
  for d in "${p%/*}" "${p%/*/*}"; do [ -e "$d" ] && legacy_before+=("$d"); done
  install -d "$work/old${p%/*}"
  ln -s /usr/lib/quelt/native-messaging-hosts/chromium-family/com.quelt.host.json "$work/old$p"
done
dpkg-deb --root-owner-group --build "$work/old" "$work/old.deb" >/dev/null
dpkg -i "$work/old.deb" >/dev/null
dpkg -i "$deb" >/dev/null
if installed && [ "$(dpkg-query -W -f='${Version}' "$package")" = "$version" ]; then
  ok "installed $version over 0.0.1"
else
  bad "after the upgrade: $(dpkg-query -W -f='${Status} ${Version}' "$package" 2>&1)"
fi
left=()
for p in "${legacy[@]}"; do
  for d in "$p" "${p%/*}" "${p%/*/*}"; do
    if { [ -e "$d" ] || [ -L "$d" ]; } && [[ " ${legacy_before[*]} " != *" $d "* ]]; then left+=("$d"); fi
  done
done
if [ ${#left[@]} -eq 0 ]; then
  ok "the upgrade removed the first release's Vivaldi entries, which no browser reads"
else
  bad "left by the upgrade: ${left[*]}"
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
# Every place for every user holds the manifest quelt-register prints for
# its browser, naming the installed host and allowing the test extension;
# those under /etc are links into /usr/lib/quelt, so that dpkg takes none
# for configuration.
read -r _ origin _ firefox_id < <(node "$root/tests/browser/extension-ids.mjs")
host=/usr/lib/quelt/quelt-host
places "$tool" --scope system --os linux || bad "quelt-register places listed nothing"
for i in "${!place_path[@]}"; do
  word=${place_word[$i]} file=${place_path[$i]}
  want=$("$tool" manifest --browser "$word" --host "$host" --origin "$origin" \
    --firefox-id "$firefox_id" 2>&1) || true
  case $(allowed_member_of "$want") in
    allowed_extensions) allowed="\"allowed_extensions\":[\"$firefox_id\"]" ;;
    *) allowed="\"allowed_origins\":[\"$origin\"]" ;;
  esac
  if [ "$(cat "$file" 2>&1)" = "$want" ] && grep -qF "\"path\":\"$host\"" "$file" &&
    grep -qF "$allowed" "$file"; then
    ok "$file ($word)"
  else
    bad "$file ($word): $(cat "$file" 2>&1)"
  fi
  if [[ "$file" == /etc/* ]]; then
    if [ -L "$file" ] && [[ "$(readlink "$file")" == /usr/lib/quelt/* ]]; then
      ok "$file links to $(readlink "$file")"
    else
      bad "$file is no link into /usr/lib/quelt: $(ls -l "$file" 2>&1)"
    fi
  fi
done
# No manifest of the package anywhere else (such as a directory that no
# browser reads), but the files the links name.
others=()
while read -r p; do
  [[ "$p" == */com.quelt.host.json ]] || continue
  [[ "$p" == /usr/lib/quelt/* ]] && continue
  printf '%s\n' "${place_path[@]}" | grep -qxF "$p" || others+=("$p")
done <"$work/paths"
if [ ${#others[@]} -eq 0 ]; then
  ok "no manifest but at the places quelt-register lists"
else
  bad "manifests at places quelt-register does not list: ${others[*]}"
fi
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
# The place each browser reads first for every user.
first_place() {
  places "$tool" --scope system --os linux --browser "$1" >/dev/null && echo "${place_path[0]}"
}
chromium_place=$(first_place chromium)
firefox_place=$(first_place firefox)
doctor
expect_line "chromium uses the system-wide manifest" \
  "$tick chromium uses the registration for every user $chromium_place"
expect_line "its host" "$tick chromium host \"/usr/lib/quelt/quelt-host\" is an executable program"
expect_line "firefox uses the system-wide manifest" \
  "$tick firefox uses the registration for every user $firefox_place"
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
  "$tick chromium uses the registration for every user $chromium_place"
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

finish
