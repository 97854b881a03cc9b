#!/usr/bin/env bash
# Instruction counts (callgrind) of one parse and one write of each benchmark document by each
# library, and quelt's count divided by each peer's. Usage: bench/json_counts.sh [build dir]
set -euo pipefail
bin=${1:-build/bench}/bench/json_count
libs=(quelt rapidjson boost.json simdjson)
count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect='*measured_run*' \
    "$bin" "$1" "$2" "$3" 2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
printf '%-6s %-13s' op document
for l in "${libs[@]}"; do printf ' %14s' "$l"; done
printf '   quelt/peer\n'
for op in parse write; do
  for doc in twitter citm_catalog canada; do
    declare -A n=()
    for l in "${libs[@]}"; do n[$l]=$(count "$op" "$l" "$doc"); done
    printf '%-6s %-13s' "$op" "$doc"
    for l in "${libs[@]}"; do printf ' %14s' "${n[$l]}"; done
    printf '  '
    for l in "${libs[@]:1}"; do
      awk -v a="${n[quelt]}" -v b="${n[$l]}" 'BEGIN { printf " %.2f", a / b }'
    done
    printf '\n'
  done
done
