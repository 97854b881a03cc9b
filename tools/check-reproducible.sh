#!/usr/bin/env bash
# Checks that the packages rebuild byte for byte: builds every artifact of
# tools/package.sh from the same commit in two clones at different paths and
# compares them. Prints each artifact's size and SHA-256 from both builds.
#
# usage: tools/check-reproducible.sh [--against DIST] [package.sh's id options]
#
# Without id options the packages are built for the test extension. With
# --against, one build is the given dist directory (built from this commit in
# this checkout, which must then be clean) and only one clone is built.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
against=
ids=()
while [ $# -gt 0 ]; do
  case "$1" in
    --against) against=$(realpath "$2"); shift 2 ;;
    *) ids+=("$1"); shift ;;
  esac
done
if [ ${#ids[@]} -eq 0 ]; then read -r -a ids < <(node tests/browser/extension-ids.mjs); fi
if [ -n "$against" ] && [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "check-reproducible.sh: --against needs a clean checkout (it stands for this commit)" >&2
  exit 2
fi
commit=$(git rev-parse HEAD)
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH
work=$(mktemp -d "${TMPDIR:-/tmp}/quelt-repro-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Builds the commit in a clone at `dir`, its packages into `dir`/dist.
build_in() {
  git clone -q --no-hardlinks "$root" "$1"
  git -C "$1" checkout -q "$commit"
  (cd "$1" && tools/package.sh "${ids[@]}" --dist "$1/dist" >"$1.log" 2>&1) ||
    { echo "the build in $1 failed:" >&2; tail -30 "$1.log" >&2; exit 1; }
}
if [ -n "$against" ]; then
  first=$against
else
  build_in "$work/a"
  first=$work/a/dist
fi
# A longer, different path: any build path that reached a file would show.
build_in "$work/second-build-at-another-path"
second=$work/second-build-at-another-path/dist

status=0
printf '%-42s %10s  %-64s  %s\n' artifact bytes "SHA-256 (first build)" "second build"
for f in $(cd "$first" && LC_ALL=C ls); do
  a=$(sha256sum <"$first/$f" | cut -d' ' -f1)
  if [ ! -f "$second/$f" ]; then
    b=missing
  else
    b=$(sha256sum <"$second/$f" | cut -d' ' -f1)
  fi
  same=$([ "$a" = "$b" ] && echo same || echo "DIFFERS: $b")
  [ "$a" = "$b" ] || status=1
  printf '%-42s %10s  %-64s  %s\n' "$f" "$(stat -c %s "$first/$f")" "$a" "$same"
done
if [ "$(cd "$first" && LC_ALL=C ls)" != "$(cd "$second" && LC_ALL=C ls)" ]; then
  echo "the two builds made different sets of files" >&2
  status=1
fi
[ $status -eq 0 ] && echo "reproducible: every artifact is byte-identical" || echo "NOT reproducible" >&2
exit $status
