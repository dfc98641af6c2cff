#!/usr/bin/env bash
# Builds the extension modules and runs the Python tests on every installed
# CPython from 3.9 to 3.13 (each in its own venv .venv-3.N and kit build/kit-3.N).
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
source "$ROOT/tools/venv.sh"
status=0
for v in ${TARSEL_MATRIX:-3.9 3.10 3.11 3.12 3.13}; do
  find_python "$v" >/dev/null || { echo "(CPython $v not installed; skipped)"; continue; }
  echo "==== CPython $v ($(date +%H:%M:%S))"
  make_venv "$v" "$ROOT/.venv-$v" || { echo "FAILED: venv $v"; status=1; continue; }
  # the compiler's output goes to a log, shown by its path when the build fails
  "$ROOT/.venv-$v/bin/python" tools/build_kit.py --out "$ROOT/build/kit-$v" -j "${JOBS:-$(nproc)}" \
    >"$ROOT/build/kit-$v.log" 2>&1 || { echo "FAILED: build $v (log: build/kit-$v.log)"; status=1; continue; }
  TARSEL_KIT="$ROOT/build/kit-$v" "$ROOT/.venv-$v/bin/python" -m pytest -q "$@"
  rc=$?; if [ $rc -ne 0 ] && [ $rc -ne 5 ]; then echo "FAILED: tests $v"; status=1; fi
done
exit $status
