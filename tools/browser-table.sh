#!/usr/bin/env bash
# Prints docs/browsers.md from quelt-register's own table, so that the page
# says exactly what the tool writes: tools/browser-table.sh QUELT_REGISTER
set -euo pipefail
register=${1:?usage: browser-table.sh QUELT_REGISTER}

# One place per line, the first column dropped; several joined with "<br>".
places() {
  { env -i HOME=/home/you "$register" places --browser "$1" "${@:2}" 2>/dev/null || true; } |
    cut -f2- | sed -e 's|^/home/you/|~/|' | paste -sd '|' | sed 's/|/<br>/g'
}

cat <<'HEAD'
# Where quelt-register registers the host

Generated from quelt-register's table by `tools/browser-table.sh`; a test
checks that this page and the table agree. `quelt-register places` prints the
same for one browser (`--browser`), for every user (`--scope system`) or for
another system (`--os`, every user's places only).

Each browser is registered where it reads first, so that no older entry of
another place shadows ours. Per-user places on Linux follow
`$XDG_CONFIG_HOME` (and, for the browsers built from Chromium's code that do,
`$CHROME_CONFIG_HOME`); a Chromium-family browser started with
`--user-data-dir DIR` reads `DIR/NativeMessagingHosts` (`quelt-register
install --browser B --user-data-dir DIR`). On Windows the registry key names
the manifest, which `quelt-register` keeps under
`%LOCALAPPDATA%\quelt\NativeMessagingHosts` (for every user:
`%ProgramFiles%\quelt\NativeMessagingHosts`), one per key.

"Sure" says where the facts come from: the browser's source, its maker's
documentation, or only its users' reports (to be confirmed).

| browser | sure | Linux, you | Linux, every user | Windows key (HKCU, HKLM) |
|---|---|---|---|---|
HEAD
for word in $("$register" --help | sed -n '/^Browsers:/,/^$/p' | tail -n +2 | tr -d ',' | sed 's/ or all//'); do
  sure=$(env -i HOME=/home/you "$register" doctor --browser "$word" 2>/dev/null |
         sed -n "s/^  where $word reads its hosts is //p" | head -1 || true)
  [ -n "$sure" ] || sure="verified in its source or documented"
  win=$({ "$register" places --browser "$word" --scope system --os windows 2>/dev/null || true; } |
        cut -f2 | sed 's/\\NativeMessagingHosts\\.*//')
  printf '| %s | %s | %s | %s | %s |\n' "$word" "$sure" "$(places "$word")" \
    "$(places "$word" --scope system)" "${win:-–}" | sed -e 's/|  |/| – |/g' -e 's/|  |/| – |/g'

done
