#!/usr/bin/env bash
# Drives a host as a browser would, with quelt-peer as the GUI that the host
# starts itself, and checks every reply: the replies of the protocol's cases
# as written below, and, for messages whose compact text takes the JSON
# scanner through whole blocks (long strings with escapes and UTF-8, runs of
# integers), the same replies as the native build's host and peer give. So a
# host built for another processor, run under its emulator, is held to the
# native one, whose vector paths the native tests cover.
#
# usage: tests/packaging/relay_check.sh NATIVE_BUILD HOST PEER [EMULATOR]
#
# NATIVE_BUILD is a Linux build directory of this machine (quelt-client, and
# its quelt-host and quelt-peer as the reference); HOST and PEER the programs
# under test, run through EMULATOR when given: a command, split at spaces
# ("qemu-aarch64-static -L /usr/aarch64-linux-gnu").
set -euo pipefail
if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "usage: $0 NATIVE_BUILD HOST PEER [EMULATOR]" >&2
  exit 2
fi
native=$(realpath "$1")
host=$(realpath "$2")
peer=$(realpath "$3")
emulator=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/quelt-relay-XXXXXX")
# The peer that a session's host started belongs to nobody; it writes its pid
# beside its record, and exactly that process is ended.
stop_peer() {  # profile
  local pid
  pid=$(cat "$1/quelt-peer.pid" 2>/dev/null) || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    [ -e "$1/quelt-peer.pid" ] || return 0
    sleep 0.1
  done
}
cleanup() {
  local p
  for p in "$work"/profile-*; do [ -d "$p" ] && stop_peer "$p"; done
  rm -rf "$work"
}
trap cleanup EXIT

# The programs as the client and the host start them: through the emulator,
# when there is one, by a script (the kernel runs a script's interpreter
# natively, so no binfmt handler is needed).
program() {  # name binary
  if [ -z "$emulator" ]; then
    echo "$2"
    return
  fi
  printf '#!/bin/sh\nexec %s %q "$@"\n' "$emulator" "$2" >"$work/$1"
  chmod +x "$work/$1"
  echo "$work/$1"
}

# One browser session of the messages in $work/messages, replies to $2.
session() {  # name out host_command gui_command
  local profile=$work/profile-$1
  mkdir -m 0700 "$profile"
  QUELT_CONFIG=$profile QUELT_GUI_BIN=$4 QUELT_PEER_WS_PORT=8765 \
    "$native/tools/quelt-client" --quiet --host "$3" <"$work/messages" >"$2" 2>"$work/$1.err" ||
    { echo "FAILED: the $1 session: $(cat "$work/$1.err")"; return 1; }
  stop_peer "$profile"
}

# Each message and the reply it must get: "*" the native build's reply, "~RE"
# one that matches RE.
long='a string longer than a 64-byte block, with escapes \" \\ \n \t \/ \u00e9 \ud83d\ude00 and UTF-8 é ü 日本語 😀, then more text past the next block edge'
cases=(
  '{"type":"ping"}'
  '{"ok":false,"error":"quelt is not running"}'
  '{"type":"hello","b":2,"a":1,"token":"the host puts the GUI'"'"'s here"}'
  '{"ok":true,"echo":{"a":1,"b":2,"type":"hello"}}'
  '{"type":"ping"}'
  '{"ok":true}'
  '{"type":"ws-token"}'
  '~^\{"ok":true,"token":"[0-9a-zA-Z_-]+","ws_port":8765\}$'
  '[1,2,3]'
  '{"ok":false,"error":"bad json"}'
  '{"type":"text", "z" : "'"$long"'" , "y" : [ "'"$long"'" ,{ "q":"'"$long"'"}] }'
  '*'
  '{"type":"numbers","run":['"$(seq -s, -40 700)"'],"mixed":[0,-0,1.5,-2e10,3E-5,12345678901234567890,-1.7976931348623157e308,5e-324]}'
  '*'
  '{"type":"numbers","beyond":1e400}'
  '{"ok":false,"error":"bad json"}'
  '{"type":"nested","b":{"d":[{"f":1,"e":2}],"c":{}},"a":[[],[[]],{"y":null,"x":true,"w":false}]}'
  '*'
)
: >"$work/messages"
for ((i = 0; i < ${#cases[@]}; i += 2)); do echo "${cases[$i]}" >>"$work/messages"; done

session native "$work/native.out" "$native/quelt-host" "$native/peer/quelt-peer"
session tested "$work/tested.out" "$(program host "$host")" "$(program gui "$peer")"

passed=0 failed=0
mapfile -t native_replies <"$work/native.out"
mapfile -t replies <"$work/tested.out"
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  n=$((i / 2))
  expected=${cases[$((i + 1))]}
  short=${cases[$i]:0:60}
  if [ "$expected" = "*" ]; then
    expected=${native_replies[$n]:-}
    # Only an echo says that the message went through.
    if [[ $expected != '{"ok":true,"echo":{'* ]]; then
      failed=$((failed + 1))
      echo "FAILED: the native build did not echo $short...: ${expected:0:300}"
      continue
    fi
  fi
  got=${replies[$n]:-}
  if [ -n "$expected" ] && { [ "$got" = "$expected" ] ||
    { [ "${expected:0:1}" = "~" ] && [[ $got =~ ${expected:1} ]]; }; }; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $short... got ${got:0:300} expected ${expected:0:300}"
  fi
done
echo "relay: $passed passed, $failed failed ($host${emulator:+ under $emulator})"
[ "$failed" -eq 0 ]
