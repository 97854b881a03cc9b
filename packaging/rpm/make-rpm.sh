#!/usr/bin/env bash
# Builds quelt-host-<version>-1.<arch>.rpm from a release build, with Debian's
# rpmbuild: the host in /usr/libexec/quelt, quelt-register in /usr/bin with its
# man page, and the browsers' system-wide manifests for the extension ids
# given, in the places quelt-register lists (as in the Debian package).
#
# usage: make-rpm.sh --version V --host BIN --register BIN --out DIR
#                    [--arch ARCH] [--strip PROGRAM] [--manifest-tool BIN]
#                    (--origin ORIGIN | --firefox-id ID)...
#
# ARCH is RPM's name of the programs' architecture (x86_64 unless given); the
# other options are make-deb.sh's. The host goes to /usr/libexec, where
# Fedora and openSUSE put programs that other programs run: one path on every
# architecture, so the manifests are the same on all of them. As in the Debian
# package, the /etc entries are links to the package's own manifests in
# /usr/share/quelt (linux_places.sh): they are generated, not edited, so they
# are not configuration. The links are relative, as Fedora wants, so they
# also hold in a root other than /. The recipe's list of those files is
# written here, from the places staged.
#
# Reproducible: the times in the header and of every file are
# SOURCE_DATE_EPOCH (the last commit's time when unset), the build host is a
# constant, owners are root.
set -euo pipefail

version= host= register= out= arch=x86_64 strip=strip manifest_tool=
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
    *) echo "make-rpm.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$version" ] || [ -z "$host" ] || [ -z "$register" ] || [ -z "$out" ]; then
  echo "usage: make-rpm.sh --version V --host BIN --register BIN --out DIR (--origin O | --firefox-id ID)..." >&2
  exit 2
fi
if [ ${#origins[@]} -eq 0 ] || [ ${#firefox_ids[@]} -eq 0 ]; then
  echo "make-rpm.sh: the package registers Chromium-family browsers and Firefox: give at least one" \
    "--origin and one --firefox-id (the extension's ids)" >&2
  exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
: "${SOURCE_DATE_EPOCH:=$(git -C "$root" log -1 --format=%ct)}"
export SOURCE_DATE_EPOCH

host_dir=/usr/libexec/quelt
installed_host=$host_dir/quelt-host
work=$(mktemp -d "${TMPDIR:-/tmp}/quelt-rpm-XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/stage
umask 022

install -d "$tree$host_dir" "$tree/usr/bin" "$tree/usr/share/man/man1"
strip_to() { "$strip" --strip-all --remove-section=.comment -o "$2" "$1"; chmod 0755 "$2"; }
strip_to "$host" "$tree$installed_host"
strip_to "$register" "$tree/usr/bin/quelt-register"

# The manifests, as quelt-register writes them; it also judges the ids.
id_args=()
for o in "${origins[@]}"; do id_args+=(--origin "$o"); done
for f in "${firefox_ids[@]}"; do id_args+=(--firefox-id "$f"); done
. "$root/packaging/linux_places.sh"
stage_places "${manifest_tool:-$register}" "$tree" "$installed_host" \
  /usr/share/quelt/native-messaging-hosts relative "${id_args[@]}"
mkdir -p "$work/build"
# The recipe's list of them: each file, and each directory above it up to
# those of the base system, which its filesystem package owns. A browser's
# own package owns its directories too when it is installed; they go with the
# last package that owns them.
base_dirs=" / /etc /etc/opt /usr /usr/lib /usr/lib64 /usr/share "
for p in "${staged[@]}"; do
  echo "$p"
  d=${p%/*}
  while [ -n "$d" ] && [[ "$base_dirs" != *" $d "* ]]; do
    echo "%dir $d"
    d=${d%/*}
  done
done | LC_ALL=C sort -u >"$work/build/manifests.files"
sed "s/@VERSION@/$version/" "$root/packaging/debian/quelt-register.1" | gzip -9n \
  >"$tree/usr/share/man/man1/quelt-register.1.gz"
chmod 0644 "$tree/usr/share/man/man1/quelt-register.1.gz"
install -m 0644 "$root/packaging/debian/copyright" "$work/build/copyright"

# rpmbuild's own directories, all under the work directory, and no macro file
# of the user's.
mkdir -p "$out"
HOME=$work LC_ALL=C TZ=UTC rpmbuild -bb --quiet --target "$arch" \
  --define "_topdir $work/top" --define "_builddir $work/build" --define "_rpmdir $work/rpms" \
  --define "_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm" \
  --define "stage $tree" --define "version $version" --define "host_dir $host_dir" \
  --define "changelog_date $(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" '+%a %b %d %Y')" \
  "$here/quelt-host.rpmbuild" >"$work/rpmbuild.log" 2>&1 ||
  { cat "$work/rpmbuild.log" >&2; exit 1; }
rpm_file=$out/quelt-host-$version-1.$arch.rpm
mv "$work/rpms/quelt-host-$version-1.$arch.rpm" "$rpm_file"
echo "$rpm_file"
