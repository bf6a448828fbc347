#!/usr/bin/env bash
# Fuzzes every reader of what others wrote with libFuzzer, each target for the given time.
#   scripts/fuzz.sh [seconds per target, default 600] [target...]
# Targets: framecodec engine_replies dbf workbook help jpeg. Each starts from its seed corpus
# in tests/fuzz/corpus/<target>; what it finds new goes to build-fuzz/corpus/<target> and
# crashing inputs to build-fuzz/crashes/<target>. A crash found is fixed, then its input is
# added to the seed corpus so that the test suite replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --fuzz
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(framecodec engine_replies dbf workbook help jpeg)

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_FUZZ=ON "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target $(printf 'fuzz_%s ' "${targets[@]}")

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
status=0
for target in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$target" "build-fuzz/crashes/$target"
  echo "== $target for $seconds s"
  if ! build-fuzz/bin/fuzz_"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="build-fuzz/crashes/$target/" \
      "build-fuzz/corpus/$target" "tests/fuzz/corpus/$target" 2>"build-fuzz/$target.log"; then
    echo "   found a crash: see build-fuzz/$target.log and build-fuzz/crashes/$target/"
    status=1
  fi
  grep -E "stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added" "build-fuzz/$target.log" \
    | sed "s/^/   /" || true
done
exit $status
