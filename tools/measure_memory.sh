#!/usr/bin/env bash
# Peak memory of the host for one 64 MiB frame, by /usr/bin/time -v:
# [0,0,...] (answered "bad json" without building a tree), {"a":[0,0,...]}
# (32 million values) and a realistic document (twitter.json's statuses
# repeated), each without a GUI and with a GUI that answers {"ok":true}; then
# a ping whose reply is the largest line the host takes, 64 MiB of small
# numbers, which the host reads and checks whole before it answers "reply
# too large" (the browsers take no reply over 1 MiB). The GUIs are the
# build's scripted-gui (tests/support/scripted_gui_main.cc).
#   tools/measure_memory.sh [BUILD_DIR]   (default build/linux-release)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/linux-release}
host=$build/quelt-host
gui_program=$build/tests/support/scripted-gui
work=$(mktemp -d -t quelt-memory-XXXXXX)
# Each GUI is ended through the pid this script holds, then waited for.
trap 'for pid in ${peer:-} ${big_gui:-}; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
      rm -rf "$work"' EXIT

python3 - "$work" "$root/../shared/bench-data/twitter.json" <<'PY'
import json, struct, sys
work, twitter = sys.argv[1], sys.argv[2]
limit = 64 * 1024 * 1024
def save(name, payload):
    assert len(payload) <= limit
    open(f"{work}/{name}", "wb").write(struct.pack("<I", len(payload)) + payload)
n = (limit - 2) // 2
save("zeros-array", b"[" + b"0," * (n - 1) + b"0]")
n = (limit - 8) // 2
save("zeros-object", b'{"a":[' + b"0," * (n - 1) + b"0]}")
statuses = [json.dumps(s, ensure_ascii=False, separators=(",", ":")).encode()
            for s in json.load(open(twitter, encoding="utf-8"))["statuses"]]
parts, size, i = [], 15, 0
while size + len(statuses[i % len(statuses)]) + 1 <= limit:
    parts.append(statuses[i % len(statuses)]); size += len(parts[-1]) + 1; i += 1
save("twitter-object", b'{"statuses":[' + b",".join(parts) + b"]}")
# The big GUI's reply: a 64 MiB line, line feed included, of {"a":[0,0,...]}.
n = (limit - 9) // 2
reply = b'{"a":[' + b"0," * (n - 1) + b"0]}"
open(f"{work}/big-reply-line", "wb").write(reply + b" " * (limit - 1 - len(reply)) + b"\n")
PY

# The GUI, with the host's profile directory, once its record is out.
start_gui() {
  mkdir -p -m 700 "$1"
  "$gui_program" --config "$@" </dev/null &
  while [ ! -e "$1/ipc.json" ]; do
    kill -0 $! 2>/dev/null || { echo "scripted-gui did not start" >&2; exit 1; }
    sleep 0.1
  done
}

# A GUI that reads request lines of any size and answers each with {"ok":true}.
start_gui "$work/profile"
peer=$!

printf '%-16s %-8s %12s %8s\n' frame gui "peak KiB" "x frame"
for name in zeros-array zeros-object twitter-object; do
  frame_kib=$(( $(stat -c %s "$work/$name") / 1024 ))
  for gui in none running; do
    config=$work/no-gui
    [ "$gui" = running ] && config=$work/profile
    mkdir -p "$work/no-gui"
    QUELT_CONFIG=$config QUELT_GUI_BIN=/nonexistent /usr/bin/time -v "$host" \
      <"$work/$name" >/dev/null 2>"$work/time"
    peak=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/time")
    printf '%-16s %-8s %12s %8.2f\n' "$name" "$gui" "$peak" "$(echo "$peak / $frame_kib" | bc -l)"
  done
done

# A GUI whose every reply is a 64 MiB line, line feed included: {"a":[0,0,...]}.
start_gui "$work/big-reply" --reply-file "$work/big-reply-line"
big_gui=$!
printf '\x0f\x00\x00\x00{"type":"ping"}' >"$work/ping"
QUELT_CONFIG=$work/big-reply QUELT_GUI_BIN=/nonexistent /usr/bin/time -v "$host" \
  <"$work/ping" >"$work/reply" 2>"$work/time"
peak=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/time")
printf 'ping, 64 MiB reply of small numbers: peak %s KiB, reply frame %s bytes\n' \
  "$peak" "$(stat -c %s "$work/reply")"
