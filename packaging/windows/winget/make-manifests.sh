#!/usr/bin/env bash
# Writes the winget manifests of a release, for a shipper to submit to
# winget-pkgs: the version, its default locale, and its installers (the
# NSIS installer per user and for all users, and the MSI for all users),
# each with the SHA-256 of the file built.
#
# usage: make-manifests.sh DIST URL-BASE OUT-DIR [PACKAGE-IDENTIFIER]
#
# DIST is what tools/package.sh built (its SHA256SUMS gives the hashes);
# URL-BASE is where the release's files will be downloaded from (the file
# names are appended); PACKAGE-IDENTIFIER defaults to Quelt.QueltHost.
set -euo pipefail

fail() {
  echo "make-manifests.sh: $*" >&2
  exit 1
}
[ $# -ge 3 ] && [ $# -le 4 ] || fail "usage: make-manifests.sh DIST URL-BASE OUT-DIR [PACKAGE-IDENTIFIER]"
dist=$1 base=${2%/} out=$3 id=${4:-Quelt.QueltHost}
[[ "$base" =~ ^https:// ]] || fail "winget downloads over https: the URL base must start with https://"
[ -f "$dist/SHA256SUMS" ] || fail "no SHA256SUMS in $dist"

setup=$(cd "$dist" && ls quelt-host-*-setup.exe 2>/dev/null | head -n 1)
[ -n "$setup" ] || fail "no installer in $dist"
version=${setup#quelt-host-}
version=${version%-setup.exe}
msi=quelt-host-$version-x64.msi
hash_of() {
  local h
  h=$(awk -v f="$1" '$2 == f || $2 == "*" f { print toupper($1) }' "$dist/SHA256SUMS")
  [ -n "$h" ] || fail "SHA256SUMS has no line for $1"
  printf '%s\n' "$h"
}
setup_hash=$(hash_of "$setup")
msi_hash=$(hash_of "$msi")

mkdir -p "$out"
schema=1.6.0
cat >"$out/$id.yaml" <<YAML
# yaml-language-server: \$schema=https://aka.ms/winget-manifest.version.$schema.schema.json
PackageIdentifier: $id
PackageVersion: $version
DefaultLocale: en-US
ManifestType: version
ManifestVersion: $schema
YAML
cat >"$out/$id.locale.en-US.yaml" <<YAML
# yaml-language-server: \$schema=https://aka.ms/winget-manifest.defaultLocale.$schema.schema.json
PackageIdentifier: $id
PackageVersion: $version
PackageLocale: en-US
Publisher: quelt
PackageName: quelt native-messaging host
License: Proprietary
ShortDescription: Lets the quelt browser extension talk to the quelt desktop program.
ManifestType: defaultLocale
ManifestVersion: $schema
YAML
cat >"$out/$id.installer.yaml" <<YAML
# yaml-language-server: \$schema=https://aka.ms/winget-manifest.installer.$schema.schema.json
PackageIdentifier: $id
PackageVersion: $version
MinimumOSVersion: 10.0.0.0
UpgradeBehavior: install
Installers:
- Architecture: x64
  InstallerType: nullsoft
  Scope: user
  InstallerUrl: $base/$setup
  InstallerSha256: $setup_hash
  InstallerSwitches:
    Silent: /S
    SilentWithProgress: /S
- Architecture: x64
  InstallerType: nullsoft
  Scope: machine
  InstallerUrl: $base/$setup
  InstallerSha256: $setup_hash
  ElevationRequirement: elevationRequired
  InstallerSwitches:
    Silent: /S /ALLUSERS
    SilentWithProgress: /S /ALLUSERS
- Architecture: x64
  InstallerType: msi
  Scope: machine
  InstallerUrl: $base/$msi
  InstallerSha256: $msi_hash
  ElevationRequirement: elevationRequired
ManifestType: installer
ManifestVersion: $schema
YAML
echo "wrote $out/$id.yaml, $id.locale.en-US.yaml and $id.installer.yaml"
