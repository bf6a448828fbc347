#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the program and starts the window.
# When no drive is attached, simulated drives answer on two virtual serial lines that the
# data folder links as COM1 (for the window) and COM2 (for kvt); they stop with the window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"

if [ -z "${KV_NO_SIMULATOR:-}" ]; then
  exec scripts/simulated-drives.sh build/bin/korvan-veltaro "$@"
fi
exec build/bin/korvan-veltaro "$@"
