#!/usr/bin/env bash
# Builds the host, the reference GUI peer and the framing client, then talks
# to the host as a browser would: the first relayed message starts the GUI
# (quelt-peer, through QUELT_GUI_BIN), and every request and reply is shown.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# A build of its own without the tests, so it needs only a compiler, CMake and Ninja.
build=$root/build/demo
cmake --preset linux-release -B "$build" -DQUELT_TESTS=OFF >/dev/null
cmake --build "$build" --target quelt-host quelt-peer quelt-client >/dev/null

# A profile directory of the demo's own, so nothing else on the machine is touched.
profile=$(mktemp -d -t quelt-demo-XXXXXX)
# The GUI that the host starts is nobody's child; it writes its pid beside its
# record, and the demo ends exactly that process.
stop_gui() {
  local pid
  pid=$(cat "$profile/quelt-peer.pid" 2>/dev/null) || return 0
  kill "$pid" 2>/dev/null || return 0
  # It removes its pid file as it stops.
  for _ in $(seq 50); do
    [ -e "$profile/quelt-peer.pid" ] || return 0
    sleep 0.1
  done
}
trap 'stop_gui; rm -rf "$profile"' EXIT

export QUELT_CONFIG=$profile
export QUELT_GUI_BIN=$build/peer/quelt-peer
export QUELT_PEER_WS_PORT=8765
echo "profile directory: $profile (QUELT_CONFIG); GUI: quelt-peer (QUELT_GUI_BIN)"
echo
# One browser session: messages are fed one by one, and halfway the GUI is
# stopped, as when a user quits it.
{
  echo '{"type":"ping"}'
  echo '{"type":"hello","text":"this one starts the GUI"}'
  echo '{"type":"ping"}'
  echo '{"type":"ws-token"}'
  echo '{"b":2,"a":1,"token":"replaced by the host"}'
  echo '[1,2,3]'
  sleep 1
  stop_gui
  echo "  (quelt-peer stopped, as when the user quits the GUI)" >&2
  sleep 1
  echo '{"type":"ping"}'
  echo '{"type":"hello","text":"the GUI is gone: this one starts it again"}'
} | "$build/tools/quelt-client" --host "$build/quelt-host"
echo
echo "A ping never starts the GUI; any other message starts it when it is absent, and"
echo "the host finds it again through $profile/ipc.json."
