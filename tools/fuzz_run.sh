#!/usr/bin/env bash
# Runs every fuzz target built in BUILD_DIR/tests/fuzz (every fuzz_* program)
# for SECONDS each (default 60), starting from its seed corpus when there is
# one: tests/fuzz/corpus-NAME for fuzz_NAME (tests/fuzz/corpus for fuzz_scan).
# New inputs go to a working corpus under the build directory. Fails on the
# first target that finds a crash, a leak or undefined behaviour.
#   tools/fuzz_run.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
secs=${2:-60}
shopt -s nullglob
targets=()
for t in "$build"/tests/fuzz/fuzz_*; do
  [ -f "$t" ] && [ -x "$t" ] && targets+=("$t")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz_run: no fuzz targets in $build/tests/fuzz" >&2
  exit 1
fi
for t in "${targets[@]}"; do
  name=$(basename "$t")
  short=${name#fuzz_}
  work="$build/corpus-work-$short"
  mkdir -p "$work"
  seeds=()
  [ -d "tests/fuzz/corpus-$short" ] && seeds+=("tests/fuzz/corpus-$short")
  [ "$short" = scan ] && [ -d tests/fuzz/corpus ] && seeds+=(tests/fuzz/corpus)
  echo "fuzz_run: $name for ${secs}s"
  # -max_len keeps single inputs small enough for the 60-second budget.
  ASAN_OPTIONS=detect_leaks=1 "$t" "$work" "${seeds[@]}" -max_total_time="$secs" -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$build/$name-" 2>"$build/$name.log" || {
    tail -50 "$build/$name.log" >&2
    echo "fuzz_run: $name FAILED (log: $build/$name.log)" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$build/$name.log" | sed "s/^/  $name /"
done
echo "fuzz_run: ${#targets[@]} targets, no failures"
