#!/usr/bin/env bash
# Builds VEK and starts the monitor on the simulated console (started on first use).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(tolvan veksim quentor zimbel vantosh festram holdrik muraven)
# The example console programs, where the cross compiler is there to build them.
command -v mipsel-linux-gnu-gcc >/dev/null && targets+=(vek_target_programs)
cmake --build build -j"$(nproc)" --target "${targets[@]}" >/dev/null
exec build/bin/tolvan "$@"
