#!/usr/bin/env bash
# Builds VEK and runs every test. `./test.sh asan` does the same under AddressSanitizer and
# UndefinedBehaviorSanitizer, in its own build folder.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
mode=${1:-release}
case "$mode" in
  release) dir=build; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_TESTS=ON) ;;
  asan) dir=build-asan; flags=(-DCMAKE_BUILD_TYPE=Debug -DVEK_SANITIZE=ON -DVEK_TESTS=ON) ;;
  *) echo "usage: $0 [asan]" >&2; exit 2 ;;
esac
jobs=$(nproc)
cmake -S . -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" -j"$jobs"
# Tests start their own simulators on sockets in their own temporary folders.
export XDG_RUNTIME_DIR
XDG_RUNTIME_DIR=$(mktemp -d)
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600
