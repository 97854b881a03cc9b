#!/usr/bin/env bash
# Peak memory of the host for one 64 MiB frame, by /usr/bin/time -v:
# [0,0,...] (answered "bad json" without building a tree), {"a":[0,0,...]}
# (32 million values) and a realistic document (twitter.json's statuses
# repeated), each without a GUI and with a GUI that answers {"ok":true}; then
# a ping whose reply is the largest line the host takes, 64 MiB of small
# numbers, which the host must check before passing it on.
#   tools/measure_memory.sh [BUILD_DIR]   (default build/linux-release)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
host=${1:-$root/build/linux-release}/quelt-host
work=$(mktemp -d -t quelt-memory-XXXXXX)
trap 'kill $peer 2>/dev/null || true; kill ${big_gui:-} 2>/dev/null || true; rm -rf "$work"' EXIT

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
PY

# A GUI that reads request lines of any size and answers each with {"ok":true}.
mkdir -p "$work/profile"
python3 - "$work/profile" <<'PY' &
import os, socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(4)
path = os.path.join(sys.argv[1], "ipc.json")
fd = os.open(path + ".tmp", os.O_WRONLY | os.O_CREAT, 0o600)
os.write(fd, ('{"port":%d,"token":"t"}' % s.getsockname()[1]).encode()); os.close(fd)
os.rename(path + ".tmp", path)
while True:
    c, _ = s.accept()
    with c:
        while chunk := c.recv(1 << 20):
            for _ in range(chunk.count(b"\n")):
                c.sendall(b'{"ok":true}\n')
PY
peer=$!
sleep 1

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
mkdir -p "$work/big-reply"
python3 - "$work/big-reply" <<'PY' &
import os, socket, sys
size = 64 * 1024 * 1024
n = (size - 9) // 2
reply = b'{"a":[' + b"0," * (n - 1) + b"0]}"
reply += b" " * (size - 1 - len(reply)) + b"\n"
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(4)
path = os.path.join(sys.argv[1], "ipc.json")
fd = os.open(path + ".tmp", os.O_WRONLY | os.O_CREAT, 0o600)
os.write(fd, ('{"port":%d,"token":"t"}' % s.getsockname()[1]).encode()); os.close(fd)
os.rename(path + ".tmp", path)
while True:
    c, _ = s.accept()
    with c:
        while chunk := c.recv(1 << 20):
            for _ in range(chunk.count(b"\n")):
                c.sendall(reply)
PY
big_gui=$!
while [ ! -e "$work/big-reply/ipc.json" ]; do sleep 0.2; done
printf '\x0f\x00\x00\x00{"type":"ping"}' >"$work/ping"
QUELT_CONFIG=$work/big-reply QUELT_GUI_BIN=/nonexistent /usr/bin/time -v "$host" \
  <"$work/ping" >"$work/reply" 2>"$work/time"
peak=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/time")
printf 'ping, 64 MiB reply of small numbers: peak %s KiB, reply frame %s bytes\n' \
  "$peak" "$(stat -c %s "$work/reply")"
