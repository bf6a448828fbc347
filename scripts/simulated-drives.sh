#!/usr/bin/env bash
# Starts the simulated drives of the build tree on two virtual serial lines, linked in the
# data folder as COM1 (for the window) and COM2 (for kvt, since the window holds COM1 while
# it runs). Each line has drives at the slave addresses 1 to 5, every address the shipped
# scan settings poll. With a command, runs it while the drives answer and stops them when
# it ends, with its exit status; without one, until Ctrl+C.
#
#   scripts/simulated-drives.sh [COMMAND [ARGUMENTS...]]
#
# KV_BIN names the folder of korvan-veltaro-simdrive (default build/bin), KV_DATA_FOLDER the
# data folder that gets the links (default: database1 in that folder).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${KV_BIN:-$root/build/bin}
data=${KV_DATA_FOLDER:-$bin/database1}
simdrive=$bin/korvan-veltaro-simdrive
addresses=1-5
lines=(COM1 COM2)

if [ ! -x "$simdrive" ]; then
  echo "simulated-drives.sh: $simdrive is missing: build the program first (scripts/run.sh)" >&2
  exit 1
fi
if [ ! -d "$data" ]; then
  echo "simulated-drives.sh: the data folder $data does not exist" >&2
  exit 1
fi

logs=$(mktemp -d)
pids=()
stop() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null
  done
  rm -rf "$logs"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for line in "${lines[@]}"; do
  "$simdrive" --addresses "$addresses" --tables "$data" --link "$data/ports/$line" >"$logs/$line" 2>&1 &
  pids+=($!)
done
# The window and kvt find a line only once its link is there.
for line in "${lines[@]}"; do
  for _ in $(seq 100); do
    grep -q '^Linked as' "$logs/$line" && break
    sleep 0.05
  done
  if ! grep -q '^Linked as' "$logs/$line"; then
    echo "simulated-drives.sh: the simulated drive for $line did not start: $(cat "$logs/$line")" >&2
    exit 1
  fi
done
echo "Simulated drives $addresses answer Modbus ASCII on COM1 (for the window) and COM2 (for kvt)" \
  "in the data folder $data."

if [ $# -gt 0 ]; then
  "$@"
  exit
fi
echo "Stop them with Ctrl+C."
# Until a signal ends the script, or a drive ends on its own.
wait -n "${pids[@]}"
