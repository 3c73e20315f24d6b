#!/usr/bin/env bash
# Installs what is missing, builds a Release build and starts the program.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELLIN_BUILD_BENCH=OFF >/dev/null
cmake --build build-release -j "$(nproc)" --target quellin
exec ./build-release/src/app/ui/quellin "$@"
