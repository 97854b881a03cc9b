#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own prefix, which is
# created on first use. The Wine server and its background services are
# started with every stream on /dev/null: they would otherwise inherit the
# caller's pipes and keep them open, and whoever reads those pipes to the end
# would hang.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="${QUELT_WINEPREFIX:-$root/build/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.quelt-ready" ]; then
    wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
    wineserver -w </dev/null >/dev/null 2>&1 9>&- || true
    touch "$WINEPREFIX/.quelt-ready"
  fi
  # Exits at once when a server for this prefix already runs.
  # The lock's descriptor is closed for them too, or the server would hold
  # the lock for as long as it lives.
  if wineserver -p </dev/null >/dev/null 2>&1 9>&-; then
    wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"
[ $# -eq 0 ] && exit 0
exec wine "$@"
