#!/usr/bin/env bash
# Builds the trade bridge (CMake) and the extension modules, and assembles the kit package in build/kit/tarsel,
# which .venv's interpreter then imports (tools/build_kit.py writes the venv's tarsel_kit.pth).
# Each phase prints a line when it starts and when it ends; the compilers' output is in build/logs/ (bridge.log,
# kit.log), and the warnings of our own sources are shown after their phase.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
JOBS="${JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-$ROOT/.ccache}"
source "$ROOT/tools/phases.sh"

bridge() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$JOBS"
}

phase_run bridge "Build: trade bridge and C++ tests (CMake, $JOBS jobs)" bridge
phase_run kit "Build: extension modules (Cython), package build/kit" \
  "$ROOT/.venv/bin/python" tools/build_kit.py --out build/kit -j "$JOBS"
