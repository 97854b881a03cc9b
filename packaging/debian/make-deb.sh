#!/usr/bin/env bash
# Builds quelt-host_<version>_<arch>.deb from a release build: the host in
# /usr/lib/quelt, quelt-register in /usr/bin with its man page, and the
# browsers' system-wide manifests for the extension ids given.
#
# usage: make-deb.sh --version V --host BIN --register BIN --out DIR
#                    [--arch ARCH] [--strip PROGRAM] [--manifest-tool BIN]
#                    (--origin ORIGIN | --firefox-id ID)...
#
# ARCH is Debian's name of the programs' architecture (amd64 unless given),
# PROGRAM the strip of their toolchain. Where the manifests go and what they
# say come from the quelt-register being packaged (`places`, `manifest`), or,
# when that one cannot run here (a cross build), from the build machine's own
# from the same sources (--manifest-tool), so the package ships what
# `quelt-register install --scope system` would write (linux_places.sh). The
# places under /etc are links to the package's files in
# /usr/lib/quelt/native-messaging-hosts: dpkg would treat a file there as
# configuration and ask about it on every upgrade that changes it.
#
# Reproducible: every time stamp is SOURCE_DATE_EPOCH (the last commit's time
# when unset), owners are root, and dpkg-deb orders the members.
set -euo pipefail

version= host= register= out= arch=amd64 strip=strip manifest_tool=
origins=() firefox_ids=()
while [ $# -gt 0 ]; do
  case "$1" in
    --version) version=$2; shift 2 ;;
    --host) host=$2; shift 2 ;;
    --register) register=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --arch) arch=$2; shift 2 ;;
    --strip) strip=$2; shift 2 ;;
    --manifest-tool) manifest_tool=$2; shift 2 ;;
    --origin) origins+=("$2"); shift 2 ;;
    --firefox-id) firefox_ids+=("$2"); shift 2 ;;
    *) echo "make-deb.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$version" ] || [ -z "$host" ] || [ -z "$register" ] || [ -z "$out" ]; then
  echo "usage: make-deb.sh --version V --host BIN --register BIN --out DIR (--origin O | --firefox-id ID)..." >&2
  exit 2
fi
if [ ${#origins[@]} -eq 0 ] || [ ${#firefox_ids[@]} -eq 0 ]; then
  echo "make-deb.sh: the package registers Chromium-family browsers and Firefox: give at least one" \
    "--origin and one --firefox-id (the extension's ids)" >&2
  exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
: "${SOURCE_DATE_EPOCH:=$(git -C "$root" log -1 --format=%ct)}"
export SOURCE_DATE_EPOCH

package=quelt-host
installed_host=/usr/lib/quelt/quelt-host
stage=$(mktemp -d "${TMPDIR:-/tmp}/quelt-deb-XXXXXX")
trap 'rm -rf "$stage"' EXIT
tree=$stage/tree
umask 022

install -d "$tree/DEBIAN" "$tree/usr/lib/quelt" "$tree/usr/bin" "$tree/usr/share/man/man1" \
  "$tree/usr/share/doc/$package"
# Symbols and notes other than the build id are not needed to run.
strip_to() { "$strip" --strip-all --remove-section=.comment -o "$2" "$1"; chmod 0755 "$2"; }
strip_to "$host" "$tree$installed_host"
strip_to "$register" "$tree/usr/bin/quelt-register"

# The manifests, as quelt-register writes them; it also judges the ids.
id_args=()
for o in "${origins[@]}"; do id_args+=(--origin "$o"); done
for f in "${firefox_ids[@]}"; do id_args+=(--firefox-id "$f"); done
. "$root/packaging/linux_places.sh"
stage_places "${manifest_tool:-$register}" "$tree" "$installed_host" \
  /usr/lib/quelt/native-messaging-hosts absolute "${id_args[@]}"

sed "s/@VERSION@/$version/" "$here/quelt-register.1" | gzip -9n >"$tree/usr/share/man/man1/quelt-register.1.gz"
install -m 0644 "$here/copyright" "$tree/usr/share/doc/$package/copyright"
install -D -m 0644 "$here/lintian-overrides" "$tree/usr/share/lintian/overrides/$package"
{
  echo "$package ($version) unstable; urgency=medium"
  echo
  echo "  * Release $version."
  echo
  echo " -- The quelt developers <packages@quelt.invalid>  $(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$tree/usr/share/doc/$package/changelog.gz"
chmod 0644 "$tree"/usr/share/man/man1/*.gz "$tree/usr/share/doc/$package/changelog.gz"

# quelt-register links the C++ runtime; the host is static.
mkdir -p "$stage/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: %s\n' "$package" "$package" "$arch" >"$stage/debian/control"
depends_of=tree/usr/bin/quelt-register
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  # Debian's cross runtimes carry no symbols files for libc6 and libstdc++6,
  # only their whole-library minimum (or none). The build machine's
  # quelt-register, from the same sources, compiler and library versions,
  # needs the same newest version of each library, and this machine's
  # libraries have symbols files: its dependencies are the package's. The
  # newest versions are compared, so that a difference fails the build.
  newest() {  # program: each library's newest version needed, one a line
    objdump -p "$1" | awk '/required from/ { lib = $3 } /^ +0x/ && lib != "" { print lib, $4 }' |
      grep -v '^ld-linux' | sort -k1,1 -k2,2V | awk '{ n[$1] = $2 } END { for (l in n) print l, n[l] }' |
      sort
  }
  if [ "$(newest "$tree/usr/bin/quelt-register")" != "$(newest "${manifest_tool:?a cross build needs --manifest-tool}")" ]; then
    echo "make-deb.sh: quelt-register for $arch needs other library versions than $manifest_tool:" >&2
    diff <(newest "$tree/usr/bin/quelt-register") <(newest "$manifest_tool") >&2 || true
    exit 1
  fi
  mkdir -p "$stage/native"
  cp "$manifest_tool" "$stage/native/quelt-register"
  depends_of=native/quelt-register
  printf 'Source: %s\n\nPackage: %s\nArchitecture: %s\n' "$package" "$package" \
    "$(dpkg --print-architecture)" >"$stage/debian/control"
fi
depends=$(cd "$stage" && dpkg-shlibdeps -O "$depends_of" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
if [ -z "$depends" ]; then
  echo "make-deb.sh: dpkg-shlibdeps found no libraries for quelt-register" >&2
  exit 1
fi
installed_size=$(du -s -k --apparent-size --exclude=DEBIAN "$tree" | cut -f1)
cat >"$tree/DEBIAN/control" <<CONTROL
Package: $package
Version: $version
Architecture: $arch
Maintainer: The quelt developers <packages@quelt.invalid>
Installed-Size: $installed_size
Depends: $depends
Section: web
Priority: optional
Description: native-messaging host between browsers and the quelt application
 quelt-host relays the messages of the quelt browser extension to the quelt
 desktop application over a loopback connection, starting the application
 when it is not running, and passes its replies back.
 .
 The package registers the host for every user of the machine with the
 Chromium family (Chrome and its channels, Chromium, Edge, Brave, Vivaldi,
 Opera and others) and the Firefox family (Firefox, Thunderbird, LibreWolf,
 Waterfox and others). quelt-register registers it for
 other extension ids and diagnoses a setup that does not work.
CONTROL
(cd "$tree" && find usr -type f ! -type l -print0 | LC_ALL=C sort -z | xargs -0 md5sum) \
  >"$tree/DEBIAN/md5sums"
chmod 0644 "$tree/DEBIAN/control" "$tree/DEBIAN/md5sums"
find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

mkdir -p "$out"
deb="$out/${package}_${version}_$arch.deb"
dpkg-deb --root-owner-group -Zxz --build "$tree" "$deb" >/dev/null
echo "$deb"
