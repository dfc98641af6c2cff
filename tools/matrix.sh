#!/usr/bin/env bash
# Builds the extension modules and runs the Python tests on every installed
# CPython from 3.9 to 3.13 (each in its own venv .venv-3.N and kit build/kit-3.N).
# The interpreters run side by side (the tests mostly wait on their loopback
# peers); each one's output goes to build/matrix-3.N.log and is shown, in the
# order of the list, when all have ended.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
source "$ROOT/tools/venv.sh"
mkdir -p "$ROOT/build"

run_one() {  # $1 = major.minor, rest = pytest args
  local v="$1"; shift
  echo "==== CPython $v ($(date +%H:%M:%S))"
  make_venv "$v" "$ROOT/.venv-$v" || { echo "FAILED: venv $v"; return 1; }
  # the compiler's output goes to a log, shown by its path when the build fails
  "$ROOT/.venv-$v/bin/python" tools/build_kit.py --out "$ROOT/build/kit-$v" -j "${JOBS:-$(nproc)}" \
    >"$ROOT/build/kit-$v.log" 2>&1 || { echo "FAILED: build $v (log: build/kit-$v.log)"; return 1; }
  TARSEL_KIT="$ROOT/build/kit-$v" "$ROOT/.venv-$v/bin/python" -m pytest -q "$@"
  local rc=$?
  if [ $rc -ne 0 ] && [ $rc -ne 5 ]; then echo "FAILED: tests $v"; return 1; fi
  echo "==== CPython $v ended ($(date +%H:%M:%S))"
  return 0
}

status=0
versions=()
pids=()
for v in ${TARSEL_MATRIX:-3.9 3.10 3.11 3.12 3.13}; do
  find_python "$v" >/dev/null || { echo "(CPython $v not installed; skipped)"; continue; }
  run_one "$v" "$@" >"$ROOT/build/matrix-$v.log" 2>&1 &
  versions+=("$v")
  pids+=($!)
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || status=1
  cat "$ROOT/build/matrix-${versions[$i]}.log"
done
exit $status
