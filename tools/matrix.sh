#!/usr/bin/env bash
# The interpreter matrix: builds the extension modules and runs the Python tests on every installed CPython
# from 3.9 to 3.13 (each in its own venv .venv-3.N and kit build/kit-3.N), the interpreters side by side (the
# tests mostly wait on their loopback peers). TARSEL_MATRIX lists the versions; extra arguments go to pytest.
# Each build and each test run is a phase with its log in build/logs/ (tools/phases.sh).
#
# test.sh sources this file for matrix_phases, which starts the phases without waiting for them.
ROOT="${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
source "$ROOT/tools/venv.sh"

# The venv (made or updated when missing or stale) and the kit build/kit-$1 for CPython $1. Only the tests use
# these kits: they are compiled without optimization (a fifth of the compile time; the generated code is the
# one build/kit has, which is optimized and tested on 3.11).
matrix_kit() {
  make_venv "$1" "$ROOT/.venv-$1" && \
    "$ROOT/.venv-$1/bin/python" "$ROOT/tools/build_kit.py" --out "$ROOT/build/kit-$1" --unoptimized \
      -j "${JOBS:-$(nproc)}"
}

# pytest with the given interpreter and kit; "no tests collected" (exit code 5) is not a failure.
run_pytest() {  # $1 = python, $2 = kit folder, rest = pytest arguments
  local py="$1" kit="$2" rc=0
  shift 2
  TARSEL_KIT="$kit" "$py" -m pytest "$@" || rc=$?
  [ $rc -eq 5 ] && rc=0
  return $rc
}

# Starts, for each version of TARSEL_MATRIX (default 3.9 to 3.13) that is installed, the kit build (at a lower
# CPU priority) and after it the tests; rest = pytest arguments.
matrix_phases() {
  local v
  for v in ${TARSEL_MATRIX:-3.9 3.10 3.11 3.12 3.13}; do
    if ! find_python "$v" >/dev/null; then
      echo "[$(date +%H:%M:%S)] CPython $v: not installed, skipped"
      continue
    fi
    phase_start "kit-$v" "CPython $v: venv and build/kit-$v" --nice matrix_kit "$v"
    phase_start "pytest-$v" "Python tests on CPython $v" --after "kit-$v" \
      run_pytest "$ROOT/.venv-$v/bin/python" "$ROOT/build/kit-$v" "$@"
  done
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -uo pipefail
  cd "$ROOT"
  source "$ROOT/tools/phases.sh"
  matrix_phases -q "$@"
  phase_wait
fi
