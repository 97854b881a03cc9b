#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy on our own sources:
# src/ (but for src/json/, whose findings its owners still have to settle),
# peer/ and tools/register/, with the linux-debug build's
# compile_commands.json; then, when the mingw-w64 compiler is there, the
# Windows implementations in src/platform/win32/ with the windows build's,
# given mingw-w64's headers. Configures either build when its database is
# missing. Exits non-zero on any finding.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${QUELT_JOBS:-$(nproc)}
mingw=x86_64-w64-mingw32-g++-posix

# tidy NAME BUILD [clang-tidy options...] -- FILES...
tidy() {
  local name=$1 build=$2
  shift 2
  local options=()
  while [ "$1" != -- ]; do
    options+=("$1")
    shift
  done
  shift
  # GCC's warning options in the compile commands are unknown to clang.
  if ! run-clang-tidy -quiet -j "$jobs" -p "$build" -extra-arg=-Wno-unknown-warning-option \
      "${options[@]}" "$@" >"$build/clang-tidy.log" 2>&1; then
    grep -E -A3 '(warning|error):' "$build/clang-tidy.log" >&2 || cat "$build/clang-tidy.log" >&2
    echo "clang-tidy found problems in the $name sources (all of it in $build/clang-tidy.log)" >&2
    exit 1
  fi
  echo "clang-tidy: $# $name files clean"
}

[ -f build/linux-debug/compile_commands.json ] || cmake --preset linux-debug >/dev/null
mapfile -t files < <(git ls-files 'src/*.cc' 'peer/*.cc' 'tools/register/*.cc' |
  grep -v -e '/win32/' -e '^src/json/')
tidy Linux build/linux-debug -- "${files[@]}"

if command -v "$mingw" >/dev/null; then
  [ -f build/windows/compile_commands.json ] || cmake --preset windows >/dev/null
  # mingw-w64's C++ and Windows headers in place of the build machine's; GCC's
  # own intrinsics headers stay out, clang brings its own.
  options=(-extra-arg=-nostdinc++)
  while read -r dir; do
    options+=("-extra-arg=-isystem$dir")
  done < <(echo | "$mingw" -xc++ -E -v - 2>&1 |
    sed -n '/#include <...> search starts here/,/End of search list/p' |
    grep '^ /' | grep -v -e '/include$' -e '/include-fixed$')
  options+=("-extra-arg=-isystem/usr/x86_64-w64-mingw32/include")
  mapfile -t files < <(git ls-files 'src/platform/win32/*.cc')
  tidy Windows build/windows "${options[@]}" -- "${files[@]}"
fi
