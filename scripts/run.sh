#!/usr/bin/env bash
# Installs what is missing, builds everything in Release and starts the main program on its defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
exec ./build/release/vornlib-smoke "$@"
