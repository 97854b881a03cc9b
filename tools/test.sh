#!/usr/bin/env bash
# Installs what is missing (as root, with apt-get), builds the host for Linux
# and for Windows, and runs every test: unit and end-to-end tests natively
# under AddressSanitizer and UndefinedBehaviorSanitizer, the Windows build's
# tests under Wine, a release build's tests, the arm64 build's JSON, frame and
# end-to-end tests under qemu, the real-browser tests (Chromium and Firefox,
# each sealed in a network namespace of its own), a formatting check,
# clang-tidy, the packages (built for the test extension, the Debian package
# installed and driven by the browsers, the arm64 one checked against it and
# its host driven under qemu, the RPM installed into an empty root and its
# host driven, the Windows installer and the MSI under Wine, also upgraded and
# removed while a host runs, all rebuilt to check they are reproducible, and
# signed with a throwaway certificate), and each fuzz target for a short
# while.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

packages=(cmake ninja-build g++ clang clang-format clang-tidy libgtest-dev libgmock-dev googletest
          libbenchmark-dev rapidjson-dev wine wine64 g++-mingw-w64-x86-64-posix time
          libclang-rt-14-dev chromium firefox-esr nodejs iproute2 util-linux
          nsis lintian dpkg-dev zip man-db osslsigncode openssl wixl msitools faketime
          g++-aarch64-linux-gnu qemu-user-static rpm rpmlint)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "== installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

fuzz_seconds=${QUELT_FUZZ_SECONDS:-60}
jobs=$(nproc)

step() { echo; echo "== $* (at ${SECONDS} s)"; }

step "formatting"
files=$(git ls-files '*.cc' '*.h')
if ! clang-format --dry-run --Werror $files; then
  echo "unformatted files: run clang-format -i on them" >&2
  exit 1
fi

step "clang-tidy"
cmake --preset linux-debug >/dev/null
cmake --preset windows >/dev/null
QUELT_JOBS=$jobs tools/tidy.sh

step "Windows build (mingw-w64)"
cmake --build --preset windows -j "$jobs"
if x86_64-w64-mingw32-objdump -p build/windows/quelt-host.exe | grep -i 'DLL Name' |
   grep -viE 'kernel32|ws2_32|msvcrt|advapi32|user32|api-ms-win'; then
  echo "quelt-host.exe needs a DLL that Windows does not ship" >&2
  exit 1
fi

cleanup() { QUELT_WINEPREFIX="$root/build/wineprefix" tools/wine-run.sh >/dev/null 2>&1 || true
            WINEPREFIX="$root/build/wineprefix" wineserver -k >/dev/null 2>&1 || true; }
trap cleanup EXIT
step "Wine prefix"
tools/wine-run.sh

step "Windows tests under Wine"
ctest --preset windows -j "$jobs"

step "Linux build and tests under AddressSanitizer + UndefinedBehaviorSanitizer (with the Windows host end to end)"
cmake --preset linux-asan >/dev/null
cmake --build --preset linux-asan -j "$jobs"
ctest --preset linux-asan -j "$jobs"

step "Linux release build and tests"
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j "$jobs"
ctest --preset linux-release -j "$jobs"

step "arm64 build (cross) and its JSON, frame and end-to-end tests under qemu"
cmake --preset arm64 >/dev/null
cmake --build --preset arm64 -j "$jobs"
ctest --preset arm64 -j "$jobs"

step "browser end to end (headless Chromium, a test extension, quelt-peer as the GUI)"
tests/browser/run.sh build/linux-release chromium

step "browser end to end (headless Firefox, the same extension and scenarios)"
tests/browser/run.sh build/linux-release firefox

step "packages for the test extension (tools/package.sh)"
read -r -a test_ids < <(node tests/browser/extension-ids.mjs)
QUELT_JOBS=$jobs tools/package.sh "${test_ids[@]}" --dist build/dist

step "Debian package: upgrade, lintian, doctor, Chromium and Firefox through the system-wide manifests, purge"
if [ "$(id -u)" -eq 0 ]; then
  tests/packaging/deb_test.sh build/dist/quelt-host_*_amd64.deb build/linux-release
else
  echo "skipped: installing a package needs root"
fi

step "arm64 Debian package: lintian, as the amd64 one, its host under qemu with quelt-peer"
tests/packaging/arm64_deb_test.sh build/dist/quelt-host_*_arm64.deb build/dist/quelt-host_*_amd64.deb \
  build/arm64 build/linux-release

step "RPM in an empty root: rpmlint, files and manifests, its host with quelt-peer, erase"
tests/packaging/rpm_test.sh build/dist/quelt-host-*.x86_64.rpm build/linux-release

step "Windows installer and MSI under Wine: per user, for all users, upgrades and uninstalls while a host runs"
tests/packaging/windows_installer_test.sh build/windows-package build/dist \
  build/linux-release/peer/quelt-peer build/windows/tests/logon.exe \
  build/linux-release/tools/register/quelt-register

step "reproducible packages: a second build at another path, compared byte for byte"
if [ -z "$(git status --porcelain --untracked-files=no)" ]; then
  tools/check-reproducible.sh --against build/dist
else
  echo "skipped: the checkout has changes; tools/check-reproducible.sh builds a commit twice"
fi

step "signed Windows packages: a throwaway certificate, every signature verified, the unsigned bytes back"
tests/packaging/signing_test.sh build/dist "${test_ids[@]}"

step "fuzzing, ${fuzz_seconds}s per target"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
for target in json_fuzz compact_fuzz frame_fuzz record_fuzz profile_fuzz; do
  name=${target%_fuzz}
  work=build/fuzz/corpus-$name
  mkdir -p "$work"
  build/fuzz/fuzz/$target -max_total_time="$fuzz_seconds" -max_len=4096 -print_final_stats=1 \
    "$work" "fuzz/corpus/$name" 2>&1 | grep -E '^(#|stat::number_of_executed_units|Done|==)' | tail -n 3
done

step "all tests passed"
