#!/usr/bin/env bash
# Builds the portable zip: the two programs and README.txt, side by side.
#
# usage: make_zip.sh --version X.Y.Z --out ZIP --host QUELT-HOST.EXE
#                    --register QUELT-REGISTER.EXE [--work DIR]
#
# The same inputs give the same bytes: members in a fixed order, each with
# the time SOURCE_DATE_EPOCH (default: the time of the source's last commit)
# read as UTC, a fixed mode, and no extra fields (owner, Unix times).
# With QUELT_SIGN_PKCS12 set (see sign.sh), the programs are signed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fail() {
  echo "make_zip.sh: $*" >&2
  exit 1
}

version= out= host= register= work=
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || fail "$1 needs a value"
  case "$1" in
    --version) version=$2 ;;
    --out) out=$2 ;;
    --host) host=$2 ;;
    --register) register=$2 ;;
    --work) work=$2 ;;
    *) fail "unknown option $1" ;;
  esac
  shift 2
done
[ -n "$version" ] && [ -n "$out" ] && [ -n "$host" ] && [ -n "$register" ] ||
  fail "--version, --out, --host and --register are required"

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
# Windows line ends, for Notepad of every age.
sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$here/README.txt.in" >"$work/README.txt"
chmod 0644 "$work"/*
touch -d "@$epoch" "$work"/*
if [ -n "${QUELT_SIGN_PKCS12:-}" ]; then
  SOURCE_DATE_EPOCH=$epoch bash "$here/sign.sh" "$work/quelt-host.exe" "$work/quelt-register.exe"
fi

rm -f "$out"
# -X: no extra fields; -D: no directory entries; names in C order.
(cd "$work" && TZ=UTC LC_ALL=C zip -q -X -D "$out" README.txt quelt-host.exe quelt-register.exe)
rm -rf "$work"
echo "wrote $out"
