#!/usr/bin/env bash
# Builds the per-machine MSI, for machines managed by Group Policy or Intune:
# the programs in %ProgramFiles%\quelt-host\, beside them one host manifest
# per browser, and the browsers' HKEY_LOCAL_MACHINE keys naming those
# manifests. The MSI is built with wixl (msitools).
#
# usage: make_msi.sh --version X.Y.Z --out QUELT.MSI --host QUELT-HOST.EXE
#                    --register QUELT-REGISTER.EXE --manifest-tool QUELT-REGISTER
#                    [--work DIR] [--origin ORIGIN]... [--firefox-id ID]...
#
# QUELT-REGISTER is a quelt-register that runs here: it lists the keys
# (`places --os windows --scope system`) and writes the manifests
# (`manifest --os windows`), so they are byte for byte what it writes
# everywhere, and it judges the ids (places.sh). Each manifest names the
# host relative to its own folder, which Chromium and Firefox resolve there
# on Windows: the MSI does not need to know on which drive Program Files
# lies.
#
# The host's file carries its version, quelt-host-<version>.exe, and the
# manifests name it: a newer MSI replaces an older one (the same upgrade
# code, one entry in the programs list), and every launch after the upgrade
# starts the new host at once, even while a browser still runs the old one,
# whose file no install has to write over. Windows Installer removes an old
# host it finds running at the next restart; each install and uninstall
# also removes every older quelt-host-*.exe that no longer runs.
#
# The same inputs give the same bytes: the product, package and component
# codes are derived from the inputs, wixl runs at the time SOURCE_DATE_EPOCH
# (default: the time of the source's last commit) under faketime, and the
# staged files carry that time. With QUELT_SIGN_PKCS12 set (see sign.sh), the
# programs and the MSI are signed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fail() {
  echo "make_msi.sh: $*" >&2
  exit 1
}

# The product's upgrade code: the same for every version, so that each MSI
# replaces the one before.
upgrade_code=6E7B3A52-0F4D-4C1B-9A7E-5D2C8F1B3E64
name=com.quelt.host

version= out= host= register= tool= work=
origins=() firefox_ids=()
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || fail "$1 needs a value"
  case "$1" in
    --version) version=$2 ;;
    --out) out=$2 ;;
    --host) host=$2 ;;
    --register) register=$2 ;;
    --manifest-tool) tool=$2 ;;
    --work) work=$2 ;;
    --origin) origins+=("$2") ;;
    --firefox-id) firefox_ids+=("$2") ;;
    *) fail "unknown option $1" ;;
  esac
  shift 2
done
[ -n "$version" ] && [ -n "$out" ] && [ -n "$host" ] && [ -n "$register" ] && [ -n "$tool" ] ||
  fail "--version, --out, --host, --register and --manifest-tool are required"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "the version must be X.Y.Z, not \"$version\""
if [ ${#origins[@]} -eq 0 ] && [ ${#firefox_ids[@]} -eq 0 ]; then
  fail "no extension id configured: the MSI registers the host with the browsers, so give the ids\
 your extension uses"
fi
id_args=()
for o in "${origins[@]}"; do id_args+=(--origin "$o"); done
for id in "${firefox_ids[@]}"; do id_args+=(--firefox-id "$id"); done

epoch=${SOURCE_DATE_EPOCH:-}
if [ -z "$epoch" ]; then
  epoch=$(git -C "$here" log -1 --format=%ct 2>/dev/null) ||
    fail "set SOURCE_DATE_EPOCH: the source is not a git checkout"
fi
[[ "$epoch" =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH is not a number of seconds: \"$epoch\""
export SOURCE_DATE_EPOCH=$epoch

out=$(realpath -m "$out")
work=$(realpath -m "${work:-$out.work}")
rm -rf "$work"
mkdir -p "$work" "$(dirname "$out")"
host_file=quelt-host-$version.exe
cp "$host" "$work/$host_file"
cp "$register" "$work/quelt-register.exe"
if [ -n "${QUELT_SIGN_PKCS12:-}" ]; then
  bash "$here/sign.sh" "$work/$host_file" "$work/quelt-register.exe"
fi

# Every place of the table for every user, its key under HKEY_LOCAL_MACHINE
# and its manifest.
. "$here/places.sh"
windows_manifests "$tool" system "$name" "$host_file" "$work" "${id_args[@]}" ||
  fail "no manifests for the MSI"
chmod 0644 "$work"/*
touch -d "@$epoch" "$work"/*

# A GUID from the text $1, the same for the same text.
guid() {
  local h
  h=$(printf '%s' "$1" | sha256sum | tr 'a-f' 'A-F')
  printf '%s-%s-4%s-8%s-%s\n' "${h:0:8}" "${h:8:4}" "${h:13:3}" "${h:17:3}" "${h:20:12}"
}
ids_text="${origins[*]} ${firefox_ids[*]}"
product_code=$(guid "quelt-host product $version $ids_text")
inputs=$(cd "$work" && sha256sum -- * | sha256sum | cut -d' ' -f1)
package_code=$(guid "quelt-host package $version $inputs")

xml_escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g' <<<"$1"; }

wxs=$work/quelt-host.wxs
{
  cat <<XML
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="$product_code" Name="quelt native-messaging host" Language="1033"
           Version="$version" Manufacturer="quelt" UpgradeCode="$upgrade_code">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"
             Description="quelt native-messaging host $version" Manufacturer="quelt"/>
    <MajorUpgrade DowngradeErrorMessage="A newer version of the quelt native-messaging host is already installed."/>
    <Media Id="1" Cabinet="quelt.cab" EmbedCab="yes"/>
    <Property Id="ARPNOMODIFY" Value="1"/>
    <Property Id="ARPNOREPAIR" Value="1"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="quelt-host">
          <Component Id="Host" Guid="$(guid "quelt-host component host $version")" Win64="yes">
            <File Id="QueltHost" Name="$host_file" Source="$host_file" KeyPath="yes"/>
          </Component>
          <Component Id="Register" Guid="$(guid "quelt-host component register")" Win64="yes">
            <File Id="QueltRegister" Name="quelt-register.exe" Source="quelt-register.exe" KeyPath="yes"/>
          </Component>
XML
  for i in "${!place_words[@]}"; do
    # Ids of WiX take letters, digits, '_' and '.'; the table's words also '-'.
    b=${place_words[$i]} id=${place_words[$i]//-/_}
    key=$(xml_escape "${place_keys[$i]}")
    cat <<XML
          <Component Id="Manifest_$id" Guid="$(guid "quelt-host component manifest $b")" Win64="yes">
            <File Id="Manifest_$id" Name="$name.$b.json" Source="$name.$b.json" KeyPath="yes"/>
          </Component>
          <Component Id="Key_$id" Guid="$(guid "quelt-host component key $b")" Win64="yes">
            <RegistryValue Root="HKLM" Key="$key" Type="string" Value="[INSTALLDIR]$name.$b.json" KeyPath="yes"/>
          </Component>
XML
  done
  cat <<XML
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Host" Level="1">
      <ComponentRef Id="Host"/>
      <ComponentRef Id="Register"/>
XML
  for b in "${place_words[@]}"; do
    printf '      <ComponentRef Id="Manifest_%s"/>\n      <ComponentRef Id="Key_%s"/>\n' "${b//-/_}" "${b//-/_}"
  done
  cat <<XML
    </Feature>
  </Product>
</Wix>
XML
} >"$wxs"

# wixl stamps the package with the time it runs, and picks a package code of
# its own: both are set from the inputs.
when=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
rm -f "$out"
(cd "$work" && TZ=UTC faketime "$when" wixl -a x64 -o "$out" "$wxs") >"$work/wixl.log" 2>&1 ||
  { cat "$work/wixl.log" >&2; fail "wixl failed"; }
# wixl knows no RemoveFile: the row that removes older hosts at every
# install and uninstall (InstallMode 3: both) goes in by SQL.
TZ=UTC faketime "$when" msibuild "$out" -q "INSERT INTO \`RemoveFile\` \
  (\`FileKey\`, \`Component_\`, \`FileName\`, \`DirProperty\`, \`InstallMode\`) \
  VALUES ('OlderHosts', 'Host', 'quelt-host-*.exe', 'INSTALLDIR', 3)" ||
  fail "msibuild could not add the removal of older hosts"
TZ=UTC faketime "$when" msibuild "$out" -s "quelt native-messaging host $version" quelt "x64;1033" \
  "{$package_code}" || fail "msibuild could not set the package's summary"
if [ -n "${QUELT_SIGN_PKCS12:-}" ]; then
  bash "$here/sign.sh" "$out"
fi
rm -rf "$work"
echo "wrote $out (product code {$product_code}, upgrade code {$upgrade_code})"
