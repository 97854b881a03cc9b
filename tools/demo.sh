#!/usr/bin/env bash
# Builds the host, the reference GUI peer and the framing client, then talks
# to the host as a browser would: the first relayed message starts the GUI
# (quelt-peer, through QUELT_GUI_BIN), and every request and reply is shown.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release --target quelt-host quelt-peer quelt-client >/dev/null
build=$root/build/linux-release

# A profile directory of the demo's own, so nothing else on the machine is touched.
profile=$(mktemp -d /tmp/quelt-demo-XXXXXX)
trap 'pkill -f -- "--config $profile" 2>/dev/null || true; rm -rf "$profile"' EXIT

export QUELT_CONFIG=$profile
export QUELT_GUI_BIN=$build/peer/quelt-peer
export QUELT_PEER_WS_PORT=8765
echo "profile directory: $profile (QUELT_CONFIG); GUI: quelt-peer (QUELT_GUI_BIN)"
echo
"$build/tools/quelt-client" --host "$build/quelt-host" \
  '{"type":"ping"}' \
  '{"type":"hello","text":"started the GUI and got an answer"}' \
  '{"type":"ping"}' \
  '{"type":"ws-token"}' \
  '{"b":2,"a":1,"token":"replaced by the host"}' \
  '[1,2,3]'
echo
echo "The first ping finds no GUI and never starts one; the first other message starts"
echo "quelt-peer, which writes $profile/ipc.json, and is answered by it."
