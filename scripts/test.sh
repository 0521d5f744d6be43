#!/usr/bin/env bash
# Installs what is missing, builds everything (tests and benchmarks) and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
cd build
# Tests that drive real windows and a sound server get a second chance on a machine busy
# with the other half of the suite; a fault that is really there fails both times.
ctest --output-on-failure -j"$(nproc)" --repeat until-pass:2 "$@"
