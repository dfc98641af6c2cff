#!/usr/bin/env bash
# Runs every test: the C++ tests (ctest, plain and ASan+UBSan builds) and the
# Python tests against the assembled package, on CPython 3.11 and, when their
# venvs exist, on 3.9 and 3.13 (TARSEL_MATRIX overrides the list; "none" skips).
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"
JOBS="${JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-$ROOT/.ccache}"
status=0
step() { echo; echo "==== $* ($(date +%H:%M:%S))"; }
fail() { echo "FAILED: $*"; status=1; }

step "build"
bash tools/build.sh || { echo "build failed"; exit 1; }

step "Shipped libraries of the assembled package"
bash tools/check_kit_libs.sh || fail "shipped libraries"

step "C++ tests"
ctest --test-dir build --output-on-failure -j "$JOBS" || fail "ctest"

step "C++ tests under ASan+UBSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARSEL_SANITIZE=address \
      -DTARSEL_BUILD_BENCHMARKS=OFF >/dev/null \
  && cmake --build build-asan -j "$JOBS" \
  && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest --test-dir build-asan --output-on-failure -j "$JOBS" || fail "ctest (asan)"

step "Windows build: export and import tables, wine tests"
JOBS="$JOBS" bash tools/windows.sh test || fail "windows"

step "Reply parser fuzzer (${FUZZ_SECONDS:-60} s, clang ASan+UBSan; output in build/fuzz_parsers.log)"
FUZZ_REQUIRED=1 bash tools/fuzz_parsers.sh || fail "fuzzer"

run_pytest() {  # $1 = python, $2 = kit dir, rest = pytest args
  local py="$1" kit="$2"; shift 2
  TARSEL_KIT="$kit" "$py" -m pytest "$@"
  local rc=$?
  # exit code 5: no tests collected, which is not a failure
  if [ $rc -ne 0 ] && [ $rc -ne 5 ]; then return $rc; fi
  return 0
}

step "Python tests (CPython 3.11)"
run_pytest .venv/bin/python "$ROOT/build/kit" -q || fail "pytest 3.11"

if [ "${TARSEL_MATRIX:-}" != none ]; then
  step "Python tests on the other interpreters"
  TARSEL_MATRIX="${TARSEL_MATRIX:-3.9 3.13}" bash tools/matrix.sh || fail "interpreter matrix"
fi

echo
echo "==== end ($(date +%H:%M:%S))"
if [ $status -eq 0 ]; then echo "ALL TESTS PASSED"; else echo "SOME TESTS FAILED"; fi
exit $status
