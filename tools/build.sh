#!/usr/bin/env bash
# Builds the trade bridge (CMake) and the extension modules, and assembles
# the kit package in build/kit/tarsel.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
JOBS="${JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-$ROOT/.ccache}"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS"
"$ROOT/.venv/bin/python" tools/build_kit.py --out build/kit -j "$JOBS"
