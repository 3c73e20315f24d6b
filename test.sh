#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; ends with CTest's summary.
#   ./test.sh            the normal build (build/) and all tests
#   SANITIZE=1 ./test.sh also builds the engine, platform and forum tests with
#                        AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
# Qt WebEngine runs as root in CI and has no GPU here.
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---no-sandbox --disable-gpu}"

if [ "${SANITIZE:-0}" = 1 ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUELLIN_SANITIZE=ON \
        -DQUELLIN_BUILD_GUI=OFF -DQUELLIN_BUILD_BENCH=OFF >/dev/null
  cmake --build build-asan -j "$jobs" --target tests_platform tests_engine tests_forum
  (cd build-asan && ctest -j "$jobs" -L 'platform|engine|forum' --output-on-failure)
fi

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$jobs"
cd build
# One display for the whole run: the GUI tests need it, the others ignore it.
xvfb-run -a -s "-screen 0 1280x1024x24" ctest -j "$jobs" --output-on-failure
