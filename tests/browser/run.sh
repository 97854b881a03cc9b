#!/usr/bin/env bash
# Runs quelt-host's end-to-end tests in real browsers: headless Chromium and
# headless Firefox (firefox-esr), the same scenarios in each.
# Usage: tests/browser/run.sh [BUILD_DIR] [chromium|firefox|all|chromium-installed|firefox-installed]
#   BUILD_DIR (default: build/linux-release) holds quelt-host, peer/quelt-peer
#   and tools/register/quelt-register. Needs Debian's chromium and firefox-esr,
#   Node.js 18.19 or later, and for the sealing util-linux's unshare and
#   iproute2's ip.
#
# Each browser's test runs sealed from the network: as root, in a new network
# namespace whose only interface is loopback, so that the driver, the browser,
# the hosts and the GUIs can reach nothing but 127.0.0.1. Without root (or
# with QUELT_BROWSER_UNSEALED=1) it says so and runs with the browsers'
# offline switches and prefs alone (they are used in both cases).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build/linux-release}" && pwd)
which=${2:-all}

case "$which" in
  all)
    "$here/run.sh" "$build" chromium
    exec "$here/run.sh" "$build" firefox
    ;;
  chromium) tests=(chromium.test.mjs) ;;
  # The host as the Debian package installs it, found through the browsers'
  # system-wide manifests (tests/packaging/deb_test.sh installs the package).
  chromium-installed) tests=(chromium-installed.test.mjs) ;;
  firefox-installed) tests=(firefox-installed.test.mjs) ;;
  # The Firefox driver speaks WebDriver BiDi through websocket.mjs: its own
  # test runs first.
  firefox) tests=(websocket.test.mjs firefox.test.mjs) ;;
  *)
    echo "usage: $0 [BUILD_DIR] [chromium|firefox|all|chromium-installed|firefox-installed]" >&2
    exit 2
    ;;
esac

cd "$here"
# The driver needs no package today; should one be added, the lock file
# pins it and npm ci installs exactly that, before the test is sealed.
if [ ! -d node_modules ] && grep -q '"node_modules/' package-lock.json; then
  npm ci --no-audit --no-fund
fi

# The network interfaces of this process's namespace, one a line.
interfaces() { ip -o link show | awk -F': ' '{ print $2 }'; }

if [ "${QUELT_BROWSER_SEALED:-}" = 1 ]; then
  # Re-entered inside the new namespace: bring loopback up and make sure
  # nothing else is there.
  ip link set lo up
  if [ "$(interfaces)" != lo ]; then
    echo "the sealed namespace has interfaces other than lo: $(interfaces | tr '\n' ' ')" >&2
    exit 1
  fi
  echo "== $which: sealed (a network namespace with only lo)"
elif [ "${QUELT_BROWSER_UNSEALED:-}" = 1 ]; then
  # Asked for by trace-network.sh, which checks what the offline switches
  # and prefs alone let through.
  echo "== $which: running unsealed (QUELT_BROWSER_UNSEALED=1): offline switches only"
elif [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
  QUELT_BROWSER_SEALED=1 exec unshare --net -- "$here/run.sh" "$build" "$which"
elif [ "$(id -u)" -eq 0 ]; then
  echo "== $which: running unsealed (unshare --net failed): offline switches only"
else
  echo "== $which: running unsealed (not root): offline switches only"
fi

# Every browser profile, GUI profile and log of the run lives under this
# directory. The test ends what it started through the ids it holds; a GUI it
# could not reach stops by itself once its record goes with the directory.
work=$(mktemp -d -t "quelt-$which-run.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The test bounds each of its waits; this only stops a run that would hang
# anyway.
for test in "${tests[@]}"; do
  TMPDIR="$work" QUELT_BUILD_DIR="$build" timeout -k 10 600 node --test "$test"
done
