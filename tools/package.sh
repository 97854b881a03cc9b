#!/usr/bin/env bash
# Builds every artifact a user installs from, into dist/ (or --dist DIR):
#   quelt-host_<version>_amd64.deb            the Debian package
#   quelt-host_<version>_arm64.deb            the Debian package for 64-bit ARM (cross-built)
#   quelt-host-<version>-1.x86_64.rpm         the RPM (Fedora, RHEL, openSUSE)
#   quelt-host-<version>-setup.exe            the Windows installer
#   quelt-host-<version>-windows-x64.zip      the portable Windows programs
#   quelt-host-<version>-x64.msi              the per-machine MSI (Group Policy, Intune)
#   SHA256SUMS                                over the six
#
# usage: tools/package.sh --origin chrome-extension://<id>/... --firefox-id ID... [--dist DIR]
#
# The extension ids are those of the extension the packages are for: the
# package's manifests and the installer allow exactly them. The version is
# the CMake project's. The builds are reproducible: SOURCE_DATE_EPOCH is the
# last commit's time unless set, and no build path reaches a file
# (tools/check-reproducible.sh checks it).
#
# Signing: with QUELT_SIGN_PKCS12 and QUELT_SIGN_PASSWORD or
# QUELT_SIGN_PASSWORD_FILE in the environment (never on the command line),
# every Windows program, the uninstaller, the installer and the MSI are
# signed with that certificate (packaging/windows/sign.sh); without them the
# packages are unsigned.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

origins=() firefox_ids=() dist=$root/dist
while [ $# -gt 0 ]; do
  case "$1" in
    --origin) origins+=("$2"); shift 2 ;;
    --firefox-id) firefox_ids+=("$2"); shift 2 ;;
    --dist) dist=$(realpath -m "$2"); shift 2 ;;
    -h | --help) sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done
if [ ${#origins[@]} -eq 0 ] || [ ${#firefox_ids[@]} -eq 0 ]; then
  echo "package.sh: the packages register the browsers for your extension: give its" \
    "--origin chrome-extension://<id>/ and its --firefox-id" >&2
  exit 2
fi
: "${SOURCE_DATE_EPOCH:=$(git log -1 --format=%ct)}"
export SOURCE_DATE_EPOCH
jobs=${QUELT_JOBS:-$(nproc)}
join() { local IFS=';'; echo "$*"; }
ids=(-DQUELT_EXTENSION_ORIGINS="$(join "${origins[@]}")" -DQUELT_FIREFOX_IDS="$(join "${firefox_ids[@]}")"
  -DQUELT_DIST_DIR="$dist")

rm -rf "$dist"
mkdir -p "$dist"
echo "== Linux (Debian package and RPM)"
cmake --preset linux-package "${ids[@]}" >/dev/null
cmake --build --preset linux-package -j "$jobs" --target deb rpm
# The cross build's own quelt-register cannot run here; the Linux build's
# prints the manifests, as for the MSI.
manifest_tool=-DQUELT_MANIFEST_TOOL="$root/build/linux-package/tools/register/quelt-register"
echo "== Linux arm64 (Debian package)"
cmake --preset arm64-package "${ids[@]}" "$manifest_tool" >/dev/null
cmake --build --preset arm64-package -j "$jobs" --target deb
echo "== Windows (installer, zip and MSI)"
cmake --preset windows-package "${ids[@]}" "$manifest_tool" >/dev/null
cmake --build --preset windows-package -j "$jobs" --target windows-packages
(cd "$dist" && LC_ALL=C ls | grep -v '^SHA256SUMS$' | xargs sha256sum >SHA256SUMS)
echo "== $dist"
(cd "$dist" && ls -l && cat SHA256SUMS)
