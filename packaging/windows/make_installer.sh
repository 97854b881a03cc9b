#!/usr/bin/env bash
# Builds the Windows installer from installer.nsi with makensis.
#
# usage: make_installer.sh --version X.Y.Z --out SETUP.EXE --host QUELT-HOST.EXE
#                          --register QUELT-REGISTER.EXE --manifest-tool QUELT-REGISTER
#                          [--work DIR] [--script NSI]
#                          [--origin ORIGIN]... [--firefox-id ID]...
#
# The installer registers the host with the browsers for the ids given, so it
# is not built without any, nor with one that quelt-register refuses:
# QUELT-REGISTER, a quelt-register that runs here, judges them as the
# installed one will (places.sh). DIR (default: beside SETUP.EXE) holds the
# staged inputs; NSI is the script (default: installer.nsi beside this one).
# The same inputs give the same bytes: makensis stores no file time
# (SetDateSave off), and the staged files carry SOURCE_DATE_EPOCH (default:
# the time of the source's last commit).
#
# With QUELT_SIGN_PKCS12 set (see sign.sh), the programs, the uninstaller
# and the installer are signed as they are written.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fail() {
  echo "make_installer.sh: $*" >&2
  exit 1
}

version= out= host= register= tool= work= script=$here/installer.nsi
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
    --script) script=$2 ;;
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
  fail "no extension id configured: the installer registers the host with the browsers, so give\
 the ids your extension uses (cmake -DQUELT_EXTENSION_ORIGINS='chrome-extension://<id>/'\
 and/or -DQUELT_FIREFOX_IDS='<add-on id>')"
fi
id_args=()
for o in "${origins[@]}"; do id_args+=(--origin "$o"); done
for id in "${firefox_ids[@]}"; do id_args+=(--firefox-id "$id"); done
# Every browser, not only those installed when the installer runs: one
# installed later finds the host too, and the uninstaller removes every
# registration.
register_args=(--browser all "${id_args[@]}")

epoch=${SOURCE_DATE_EPOCH:-}
if [ -z "$epoch" ]; then
  epoch=$(git -C "$here" log -1 --format=%ct 2>/dev/null) ||
    fail "set SOURCE_DATE_EPOCH: the source is not a git checkout"
fi
[[ "$epoch" =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH is not a number of seconds: \"$epoch\""

out=$(realpath -m "$out")
work=$(realpath -m "${work:-$out.work}")
rm -rf "$work"
mkdir -p "$work" "$(dirname "$out")"
cp "$host" "$work/quelt-host.exe"
cp "$register" "$work/quelt-register.exe"
chmod 0644 "$work"/*.exe
touch -d "@$epoch" "$work"/*.exe
# An id quelt-register would refuse would make every install fail on the
# user's machine, long after this build: it judges them now, writing the
# manifests of every user's places (the same as one user's, and the only
# ones it lists off Windows).
. "$here/places.sh"
mkdir "$work/manifests"
windows_manifests "$tool" system com.quelt.host quelt-host.exe "$work/manifests" "${id_args[@]}" ||
  fail "the installer would register no browser"
rm -rf "$work/manifests"
export SOURCE_DATE_EPOCH=$epoch
signing=()
if [ -n "${QUELT_SIGN_PKCS12:-}" ]; then
  bash "$here/sign.sh" "$work/quelt-host.exe" "$work/quelt-register.exe"
  # makensis hands each file it writes to this command, %1 its path.
  signing=("-DSIGN=bash $(printf '%q' "$here/sign.sh")")
fi
# What the programs list shows as the size: the two programs and the
# uninstaller (makensis's stub, about 104 KiB), in KiB.
size_kb=$((($(stat -c %s "$work/quelt-host.exe") + $(stat -c %s "$work/quelt-register.exe") +
  1023) / 1024 + 104))

rm -f "$out"
# makensis reads the script's directory for nothing but the script; the
# defines carry every input. -V2: warnings and errors only; -WX: a warning
# is an error.
makensis -V2 -WX -NOCD \
  "-DVERSION=$version" "-DVERSION4=$version.0" "-DOUTFILE=$out" "-DSTAGE=$work" \
  "-DREGISTER_ARGS=${register_args[*]}" "-DSIZE_KB=$size_kb" "${signing[@]}" \
  "$script" >"$work/makensis.log" 2>&1 ||
  {
    cat "$work/makensis.log" >&2
    fail "makensis failed"
  }
rm -rf "$work"
echo "wrote $out"
