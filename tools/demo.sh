#!/usr/bin/env bash
# Builds the host and sends it a few messages as a browser would, printing
# each request and the host's reply.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release --target quelt-host quelt-client >/dev/null
client=build/linux-release/tools/quelt-client
host=build/linux-release/quelt-host
echo "quelt-host answering framed messages on its standard input:"
"$client" --host "$host" \
  '{"type":"ping"}' \
  '{"type":"open","url":"https://example.org/"}' \
  '[1,2,3]' \
  'not json'
