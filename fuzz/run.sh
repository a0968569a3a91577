#!/bin/sh
# Runs every fuzz target side by side for SECONDS (default 60), each on a fresh copy of its seed
# corpus and regression fixtures, and prints one line a target: its inputs per second and its
# peak memory. Fails when a target found a crash, a leak or a time-out, or went past 256 MB.
#   fuzz/run.sh [SECONDS]       (the targets are built in $VEK_FUZZ_BUILD, default build-fuzz/)
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-60}
build=${VEK_FUZZ_BUILD:-$src/build-fuzz}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz/run.sh: clang++ is not installed" >&2
  exit 1
fi
mkdir -p "$build"
cmake -S "$src/fuzz/clang" -B "$build" -DCMAKE_CXX_COMPILER=clang++ >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1 || { tail -50 "$build/build.log"; exit 1; }

targets=$("$src/fuzz/targets.sh" "$src")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in $targets; do
  mkdir -p "$work/$target"
  set -- "$work/$target" "$src/fuzz/corpus/$target"
  [ -d "$src/tests/fuzz_regressions/$target" ] && set -- "$@" "$src/tests/fuzz_regressions/$target"
  (cd "$work" && "$build/fuzz_$target" -max_total_time="$secs" -timeout=10 -rss_limit_mb=256 \
     -artifact_prefix="$work/crash-$target-" "$@" >"$work/$target.log" 2>&1
   echo $? >"$work/$target.status") &
done
wait

failed=0
for target in $targets; do
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$target.log" | tail -1 || true)
  rate=$(echo "$done_line" | sed -n 's/.*exec\/s: \([0-9]*\).*/\1/p')
  rss=$(grep -o 'rss: [0-9]*Mb' "$work/$target.log" | tail -1 | tr -dc 0-9)
  if [ "$(cat "$work/$target.status")" = 0 ] && [ -n "$rate" ]; then
    echo "fuzz_$target ${rate} inputs/s ${rss:-?} MB"
  else
    echo "fuzz_$target FAILED"
    tail -40 "$work/$target.log"
    failed=1
  fi
done
exit $failed
