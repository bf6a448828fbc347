#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the program and starts the window.
# When no drive is attached, a simulated drive answers on a virtual serial line
# linked as COM1 in the data folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"

sim_pid=
if [ -x build/bin/korvan-veltaro-simdrive ] && [ -z "${KV_NO_SIMULATOR:-}" ]; then
  build/bin/korvan-veltaro-simdrive --link build/bin/database1/ports/COM1 &
  sim_pid=$!
  trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null' EXIT
  sleep 0.3
fi
build/bin/korvan-veltaro "$@"
