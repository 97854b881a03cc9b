#!/usr/bin/env bash
# Installs the RPM into an empty root of its own and proves it: rpmlint with
# the package's settings, the files where they belong and as packed
# (rpm --verify), at every place `quelt-register places` lists for every user
# the manifest it prints, naming the installed host and allowing the test
# extension, and no manifest elsewhere, the installed host driven with messages to
# quelt-peer (relay_check.sh), and after an erase none of the package's paths
# left. Nothing is installed outside that root, which goes at the end.
#
# usage: tests/packaging/rpm_test.sh RPM BUILD_DIR
#
# RPM must be built for the test extension's ids (tests/browser/extension-ids.mjs);
# BUILD_DIR is a native Linux build (quelt-client, quelt-peer, quelt-register).
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 RPM BUILD_DIR" >&2
  exit 2
fi
rpm_file=$(realpath "$1")
build=$(realpath "$2")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
tool=$build/tools/register/quelt-register
. "$here/lib.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quelt-rpm-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
sysroot=$work/root
mkdir "$sysroot"
# Debian's rpm warns on every use that it is not Debian's package manager:
# what rpm says is shown when it fails.
r() { rpm --root "$sysroot" "$@" 2>"$work/rpm.err" || { cat "$work/rpm.err" >&2; return 1; }; }

if lint=$(rpmlint -c "$root/packaging/rpm/rpmlint.toml" "$rpm_file" 2>&1) &&
  grep -q ' 0 errors, 0 warnings' <<<"$lint"; then
  ok "rpmlint: no error or warning"
else
  bad "rpmlint: $lint"
fi
header=$(rpm -qp --qf '%{BUILDHOST} %{BUILDTIME}' "$rpm_file")
if [ "$header" = "reproducible ${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}" ]; then
  ok "no build host or time in the header ($header)"
else
  bad "the header names the build: $header"
fi

r -i --nodeps "$rpm_file"
name=$(rpm -qp --qf '%{NAME}' "$rpm_file")
version=$(rpm -qp --qf '%{VERSION}' "$rpm_file")
if r -q "$name" >/dev/null && r -V --nodeps "$name"; then
  ok "installed $name $version, every file as packed"
else
  bad "after the install: $(r -V --nodeps "$name" 2>&1)"
fi
host=$sysroot/usr/libexec/quelt/quelt-host
[ -x "$host" ] && ok "the host in /usr/libexec/quelt" || bad "no /usr/libexec/quelt/quelt-host"
if [ "$("$sysroot/usr/bin/quelt-register" --version)" = "quelt-register $version" ]; then
  ok "quelt-register --version"
else
  bad "quelt-register --version said $("$sysroot/usr/bin/quelt-register" --version 2>&1)"
fi
[ -f "$sysroot/usr/share/man/man1/quelt-register.1.gz" ] && ok "man page" || bad "no man page"

# Every place's manifest, read through the links inside the root.
read -r _ origin _ firefox_id < <(node "$root/tests/browser/extension-ids.mjs")
installed_host=/usr/libexec/quelt/quelt-host
places "$tool" --scope system --os linux || bad "quelt-register places listed nothing"
for i in "${!place_path[@]}"; do
  word=${place_word[$i]} place=${place_path[$i]}
  file=$sysroot$place
  want=$("$tool" manifest --browser "$word" --host "$installed_host" --origin "$origin" \
    --firefox-id "$firefox_id" 2>&1) || true
  case $(allowed_member_of "$want") in
    allowed_extensions) allowed="\"allowed_extensions\":[\"$firefox_id\"]" ;;
    *) allowed="\"allowed_origins\":[\"$origin\"]" ;;
  esac
  if [ "$(cat "$file" 2>&1)" = "$want" ] &&
    grep -qF "\"path\":\"$installed_host\"" "$file" && grep -qF "$allowed" "$file"; then
    ok "$place ($word)"
  else
    bad "$place ($word): $(cat "$file" 2>&1)"
  fi
done
others=()
while read -r p; do
  [[ "$p" == */com.quelt.host.json ]] || continue
  [[ "$p" == /usr/share/quelt/* ]] && continue
  printf '%s\n' "${place_path[@]}" | grep -qxF "$p" || others+=("$p")
done < <(rpm -qlp "$rpm_file" 2>/dev/null)
if [ ${#others[@]} -eq 0 ]; then
  ok "no manifest but at the places quelt-register lists"
else
  bad "manifests at places quelt-register does not list: ${others[*]}"
fi

if "$here/relay_check.sh" "$build" "$host" "$build/peer/quelt-peer"; then
  ok "the installed host relays to quelt-peer"
else
  bad "the installed host relays to quelt-peer"
fi

rpm -qlp "$rpm_file" >"$work/paths"
r -e "$name"
left=()
while read -r p; do
  if [ -e "$sysroot$p" ] || [ -L "$sysroot$p" ]; then left+=("$p"); fi
done <"$work/paths"
if ! r -q "$name" >/dev/null 2>&1 && [ ${#left[@]} -eq 0 ]; then
  ok "erased: none of the package's $(wc -l <"$work/paths") paths is left"
else
  bad "after the erase: ${left[*]}"
fi

finish
