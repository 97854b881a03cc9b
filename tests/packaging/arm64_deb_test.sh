#!/usr/bin/env bash
# Proves the arm64 Debian package without installing it (dpkg installs only
# packages of this machine's architectures): lintian, the same files,
# links and dependencies as the amd64 package, every file but the programs
# byte for byte the same, the programs built for ARM (the host static), and
# the packaged host, under qemu, driven with messages to the arm64 quelt-peer
# (relay_check.sh), replying as the native build does.
#
# usage: tests/packaging/arm64_deb_test.sh ARM64_DEB AMD64_DEB ARM64_BUILD NATIVE_BUILD
#
# ARM64_BUILD is the arm64 preset's build (its quelt-peer), NATIVE_BUILD a
# native Linux build (quelt-client, the reference host and peer, and
# quelt-register, which lists the manifests' places).
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: $0 ARM64_DEB AMD64_DEB ARM64_BUILD NATIVE_BUILD" >&2
  exit 2
fi
deb=$(realpath "$1")
amd64_deb=$(realpath "$2")
arm64_build=$(realpath "$3")
native=$(realpath "$4")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
emulator="qemu-aarch64-static -L /usr/aarch64-linux-gnu"

. "$here/lib.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/quelt-arm64-deb-test-XXXXXX")
trap 'rm -rf "$work"' EXIT

if lint=$(lintian --fail-on error,warning "$deb" 2>&1); then
  ok "lintian: no error or warning"
else
  bad "lintian: $lint"
fi
[ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] && ok "Architecture: arm64" ||
  bad "Architecture: $(dpkg-deb -f "$deb" Architecture)"
for field in Package Version Depends Section Priority Description; do
  if [ "$(dpkg-deb -f "$deb" "$field")" = "$(dpkg-deb -f "$amd64_deb" "$field")" ]; then
    ok "$field as in the amd64 package"
  else
    bad "$field: $(dpkg-deb -f "$deb" "$field") (amd64: $(dpkg-deb -f "$amd64_deb" "$field"))"
  fi
done
# Modes, owners, paths and link targets; sizes differ for the programs only.
listing() { dpkg-deb -c "$1" | awk '{ $3 = ""; $4 = ""; $5 = ""; print }'; }
if diff <(listing "$amd64_deb") <(listing "$deb") >"$work/listing.diff"; then
  ok "the same paths, modes, owners and links as the amd64 package"
else
  bad "paths differ from the amd64 package: $(cat "$work/listing.diff")"
fi
dpkg-deb -x "$deb" "$work/arm64"
dpkg-deb -x "$amd64_deb" "$work/amd64"
programs=(usr/lib/quelt/quelt-host usr/bin/quelt-register)
sums() {  # tree: the digest of every file but the programs (links are in the listing)
  (cd "$1" && find . -type f ! -path "./${programs[0]}" ! -path "./${programs[1]}" -print0 |
    LC_ALL=C sort -z | xargs -0 sha256sum)
}
if diff <(sums "$work/amd64") <(sums "$work/arm64") >"$work/files.diff"; then
  ok "every file but the programs byte for byte as in the amd64 package (the manifests among them)"
else
  bad "files differ from the amd64 package: $(cat "$work/files.diff")"
fi
# The manifests at the places quelt-register lists, as the amd64 package's
# (deb_test.sh reads them there).
if places "$native/tools/register/quelt-register" --scope system --os linux; then
  missing=()
  for p in "${place_path[@]}"; do [ -e "$work/arm64$p" ] || [ -L "$work/arm64$p" ] || missing+=("$p"); done
  if [ ${#missing[@]} -eq 0 ]; then
    ok "a manifest at each of the ${#place_path[@]} places quelt-register lists for every user"
  else
    bad "no manifest at ${missing[*]}"
  fi
else
  bad "quelt-register places listed nothing"
fi
machine() { readelf -h "$1" | sed -n 's/^ *Machine: *//p'; }
for p in "${programs[@]}"; do
  [ "$(machine "$work/arm64/$p")" = AArch64 ] && ok "/$p is built for AArch64" ||
    bad "/$p: $(machine "$work/arm64/$p")"
done
if [ -z "$(readelf -l "$work/arm64/usr/lib/quelt/quelt-host" | grep -i 'interpreter')" ]; then
  ok "the host is static"
else
  bad "the host needs a dynamic loader"
fi
version=$(dpkg-deb -f "$deb" Version)
# shellcheck disable=SC2086 # the emulator is a command with its options
if [ "$($emulator "$work/arm64/usr/bin/quelt-register" --version)" = "quelt-register $version" ]; then
  ok "quelt-register --version under qemu"
else
  bad "quelt-register --version said $($emulator "$work/arm64/usr/bin/quelt-register" --version 2>&1)"
fi

if "$here/relay_check.sh" "$native" "$work/arm64/usr/lib/quelt/quelt-host" \
  "$arm64_build/peer/quelt-peer" "$emulator"; then
  ok "the packaged host relays to quelt-peer under qemu"
else
  bad "the packaged host relays to quelt-peer under qemu"
fi

finish
