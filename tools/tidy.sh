#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy on the sources the Linux
# build compiles: src/ (but for src/json/, whose findings its owners still
# have to settle), peer/ and tools/register/. The Windows sources need the
# Windows headers and are left to the compilers' warnings. Uses
# build/linux-debug/compile_commands.json, configuring that build when it is
# missing. Exits non-zero on any finding.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=build/linux-debug
if [ ! -f "$build/compile_commands.json" ]; then
  cmake --preset linux-debug >/dev/null
fi
mapfile -t files < <(git ls-files 'src/*.cc' 'peer/*.cc' 'tools/register/*.cc' |
  grep -v -e '/win32/' -e '^src/json/')
# GCC's warning options in the compile commands are unknown to clang.
run-clang-tidy -quiet -j "${QUELT_JOBS:-$(nproc)}" -p "$build" \
  -extra-arg=-Wno-unknown-warning-option "${files[@]}" >"$build/clang-tidy.log" 2>&1 || {
  grep -E -A3 '(warning|error):' "$build/clang-tidy.log" >&2 || cat "$build/clang-tidy.log" >&2
  echo "clang-tidy found problems (whole output in $build/clang-tidy.log)" >&2
  exit 1
}
echo "clang-tidy: ${#files[@]} files clean"
