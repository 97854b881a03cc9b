#!/usr/bin/env bash
# Runs quelt-host's end-to-end test in headless Chromium.
# Usage: tests/browser/run.sh [BUILD_DIR]   (default: build/linux-release)
# BUILD_DIR holds quelt-host and peer/quelt-peer. Needs Debian's chromium and
# Node.js 18.19 or later.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build/linux-release}" && pwd)

cd "$here"
# The driver needs no package today; should one be added, the lock file
# pins it and npm ci installs exactly that.
if [ ! -d node_modules ] && grep -q '"node_modules/' package-lock.json; then
  npm ci --no-audit --no-fund
fi

# Every browser profile, GUI profile and log of the run lives under this
# directory. The test ends what it started through the ids it holds; a GUI it
# could not reach stops by itself once its record goes with the directory.
work=$(mktemp -d -t quelt-browser-run.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The test bounds each of its waits; this only stops a run that would hang
# anyway.
TMPDIR="$work" QUELT_BUILD_DIR="$build" \
  timeout -k 10 600 node --test browser.test.mjs
