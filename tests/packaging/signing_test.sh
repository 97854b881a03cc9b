#!/usr/bin/env bash
# Signs the Windows packages with a throwaway code-signing certificate and
# checks the result: every signature verifies (the programs in the zip, the
# installer, the MSI, and the programs and the uninstaller the installer
# installs under Wine),
# the programs without their signatures are byte for byte the unsigned ones
# of UNSIGNED-DIST, the Linux packages do not change, and SHA256SUMS
# covers the signed files, as do the winget manifests.
#
# usage: signing_test.sh UNSIGNED-DIST [tools/package.sh's id options]
#
# UNSIGNED-DIST is what tools/package.sh built from this checkout without a
# certificate (and what the reproducibility check compares).
set -uo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 UNSIGNED-DIST [package.sh's id options]" >&2
  exit 2
fi
unsigned=$(realpath "$1")
shift
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quelt-signing-XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
cleanup() {
  if [ -d "$WINEPREFIX" ]; then
    timeout 60 wineserver -k </dev/null >/dev/null 2>&1
    timeout 60 wineserver -w </dev/null >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT

. "$root/tests/packaging/lib.sh"

# A throwaway certificate for code signing, its key in a PKCS#12 file whose
# password only files carry.
umask 077
openssl rand -hex 16 >"$work/password"
openssl req -x509 -newkey rsa:3072 -nodes -days 2 -subj "/CN=quelt signing test" \
  -addext extendedKeyUsage=codeSigning -keyout "$work/key.pem" -out "$work/cert.pem" \
  >"$work/openssl.log" 2>&1 &&
  openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/cert.p12" \
    -passout "file:$work/password" >>"$work/openssl.log" 2>&1 ||
  { cat "$work/openssl.log"; exit 1; }
umask 022

echo "== tools/package.sh with the certificate"
if ! QUELT_SIGN_PKCS12=$work/cert.p12 QUELT_SIGN_PASSWORD_FILE=$work/password \
  "$root/tools/package.sh" "$@" --dist "$work/dist" >"$work/package.log" 2>&1; then
  tail -30 "$work/package.log"
  exit 1
fi
signed=$work/dist

verify() {
  if osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1 &&
    grep -q '^Signature verification: ok' "$work/verify.log"; then
    ok "$2 is signed (SHA-256, verified against the certificate)"
  else
    bad "$2: $(tail -5 "$work/verify.log")"
  fi
}

# The same bytes once the signature is removed.
same_unsigned() {
  osslsigncode remove-signature -in "$1" -out "$work/stripped" >/dev/null 2>&1
  if cmp -s "$work/stripped" "$2"; then
    ok "$3 without its signature is the unsigned build, byte for byte"
  else
    bad "$3 without its signature differs from the unsigned build"
  fi
  rm -f "$work/stripped"
}

zip_name=$(cd "$unsigned" && ls quelt-host-*-windows-x64.zip)
setup_name=$(cd "$unsigned" && ls quelt-host-*-setup.exe)
msi_name=$(cd "$unsigned" && ls quelt-host-*-x64.msi)
mkdir -p "$work/zip-unsigned" "$work/zip-signed"
(cd "$work/zip-unsigned" && unzip -q "$unsigned/$zip_name")
(cd "$work/zip-signed" && unzip -q "$signed/$zip_name")
for program in quelt-host.exe quelt-register.exe; do
  verify "$work/zip-signed/$program" "$zip_name: $program"
  same_unsigned "$work/zip-signed/$program" "$work/zip-unsigned/$program" "$zip_name: $program"
done
verify "$signed/$setup_name" "$setup_name"
verify "$signed/$msi_name" "$msi_name"
for linux_name in $(cd "$unsigned" && ls quelt-host_*.deb quelt-host-*.rpm); do
  if cmp -s "$signed/$linux_name" "$unsigned/$linux_name"; then
    ok "$linux_name is the same with and without a certificate"
  else
    bad "$linux_name changed with a certificate"
  fi
done
if (cd "$signed" && sha256sum --quiet -c SHA256SUMS) &&
  [ "$(cut -d' ' -f3 "$signed/SHA256SUMS" | sort)" = "$(cd "$signed" && ls | grep -v '^SHA256SUMS$' | sort)" ]; then
  ok "SHA256SUMS covers every signed artifact"
else
  bad "SHA256SUMS does not match the signed artifacts: $(cat "$signed/SHA256SUMS")"
fi

# What a shipper submits to winget, from the signed files.
if bash "$root/packaging/windows/winget/make-manifests.sh" "$signed" https://example.org/quelt \
  "$work/winget" >"$work/winget.log" 2>&1 &&
  grep -qi "InstallerSha256: $(sha256sum <"$signed/$setup_name" | cut -d' ' -f1)" \
    "$work/winget/Quelt.QueltHost.installer.yaml" &&
  grep -qi "InstallerSha256: $(sha256sum <"$signed/$msi_name" | cut -d' ' -f1)" \
    "$work/winget/Quelt.QueltHost.installer.yaml"; then
  ok "the winget manifests name the signed installer and MSI by their SHA-256"
else
  bad "winget manifests: $(cat "$work/winget.log" "$work/winget/"*.installer.yaml 2>&1 | head -20)"
fi

echo "== the signed installer under Wine"
timeout 300 wineboot -i </dev/null >/dev/null 2>&1
timeout 300 wineserver -w </dev/null >/dev/null 2>&1
timeout 300 wine "$signed/$setup_name" /S </dev/null >"$work/setup.out" 2>&1
timeout 300 wineserver -w </dev/null >/dev/null 2>&1
installed=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local/Programs/quelt 2>/dev/null | head -n 1)
if [ -z "$installed" ]; then
  bad "the signed installer installed nothing: $(cat "$work/setup.out")"
else
  for program in quelt-host.exe quelt-register.exe uninstall.exe; do
    verify "$installed/$program" "the installed $program"
  done
  for program in quelt-host.exe quelt-register.exe; do
    same_unsigned "$installed/$program" "$work/zip-unsigned/$program" "the installed $program"
  done
fi

echo
finish
