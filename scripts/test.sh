#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the sanitizer test build and runs every test,
# then builds the Debian package and checks it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON >/dev/null
cmake --build build-test -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-test --output-on-failure -j"$(nproc)" --timeout 300

# The Debian package: its own Release build (no tests), then installed into a throw-away
# root and started there once.
scripts/package.sh
tests/package/check_package.sh build-package/korvan-veltaro_*.deb
