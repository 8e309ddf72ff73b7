#!/usr/bin/env bash
# Configures and builds the real-mode DOS programs (dos/CMakeLists.txt, with
# the toolchain cmake/dos16.cmake) into the output directory.
# Usage: scripts/dosbuild.sh [output directory, default build-dos]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-dos}
cmake -S dos -B "$out" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/dos16.cmake" >/dev/null
cmake --build "$out" -j "${JOBS:-8}"
