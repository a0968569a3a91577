#!/usr/bin/env bash
# Builds VEK and starts the monitor on the simulated console (started on first use).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target tolvan veksim quentor zimbel vantosh festram holdrik muraven >/dev/null
exec build/bin/tolvan "$@"
