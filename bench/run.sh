#!/usr/bin/env bash
# Builds the programs and the benchmarks and prints every figure, one `name value unit` a line.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target veksim holdrik bench_cpu bench_link >/dev/null
build/bin/bench_cpu
build/bin/bench_link
