#!/bin/sh
# Builds the fuzz targets with clang (fuzz/clang/ is their CMake project) and runs each one for
# a few seconds on its seed corpus and its regression fixtures; fails on any crash, leak,
# sanitizer report or time-out.
#   smoke.sh SOURCE_DIR BUILD_DIR [SECONDS_PER_TARGET]
set -eu
src=${1:?source folder}
build=${2:?build folder}
secs=${3:-5}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz_smoke: clang++ is not installed" >&2
  exit 1
fi
cmake -S "$src/fuzz/clang" -B "$build" -DCMAKE_CXX_COMPILER=clang++ >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j"$(nproc)" >"$build.build.log" 2>&1 || { tail -50 "$build.build.log"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for target in $("$src/fuzz/targets.sh" "$src"); do
  mkdir -p "$work/$target"
  seeds="$src/fuzz/corpus/$target"
  fixtures="$src/tests/fuzz_regressions/$target"
  set -- "$work/$target" "$seeds"
  [ -d "$fixtures" ] && set -- "$@" "$fixtures"
  if (cd "$work" && "$build/fuzz_$target" -max_total_time="$secs" -timeout=10 -rss_limit_mb=256 \
        -artifact_prefix="$work/crash-$target-" "$@" >"$work/$target.log" 2>&1); then
    echo "fuzz_$target: $(grep -o 'Done [0-9]* runs' "$work/$target.log" || echo ok)"
  else
    echo "fuzz_$target: FAILED"
    tail -40 "$work/$target.log"
    failed=1
  fi
done
exit $failed
