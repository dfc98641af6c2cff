#!/usr/bin/env bash
# Runs every test: the C++ tests (ctest, plain and ASan+UBSan builds), the Windows tier (wine), the reply parser
# fuzzer and the Python tests against the assembled package on CPython 3.11 and, when their interpreters are
# installed, on 3.9 and 3.13 (TARSEL_MATRIX overrides the list; "none" skips them).
#
# Each phase prints a line when it starts and one when it ends (with its summary, or what failed), and a
# progress line comes at least once a minute; each phase's whole output is in build/logs/<phase>.log.
# After the build, the phases run side by side: the Python tests mostly wait on their loopback peers, so the
# builds (the other interpreters' kits first, then the sanitizer and fuzzer builds) run beside them at a lower
# CPU priority. JOBS (default: the number of CPUs) is each build's and ctest's job count.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"
export JOBS="${JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-$ROOT/.ccache}"
source "$ROOT/tools/phases.sh"
source "$ROOT/tools/matrix.sh"
started=$SECONDS
echo "[$(date +%H:%M:%S)] test.sh: $JOBS job(s); each phase's output in build/logs/"
tree_status() { git status --porcelain --untracked-files=all 2>/dev/null; }
tree_before="$(tree_status)"

bash tools/build.sh || { echo "build failed: no tests run"; exit 1; }
# setup.sh rebuilds what is stale: its test runs alone, and is left out of the runs below
phase_run setup-again "Set-up run a second time: nothing changes" \
  run_pytest "$ROOT/.venv/bin/python" "$ROOT/build/kit" -q -m setup_again tools/test_setup_again.py
phase_run kit-libs "Shipped libraries of the assembled package" bash tools/check_kit_libs.sh

asan_build() {
  # With clang, the project's other compiler (the plain build is GCC's): its sanitizers compile in less than
  # half the time, and they catch what GCC's let pass (enum values out of range). A build folder of another
  # compiler is made anew.
  # Line tables only (-g1): enough for the sanitizers' stack traces, a quarter less compile time than -g.
  grep -qs '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' build-asan/CMakeCache.txt || rm -rf build-asan
  CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARSEL_SANITIZE=address \
        -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DTARSEL_BUILD_BENCHMARKS=OFF >/dev/null \
    && cmake --build build-asan -j "$JOBS"
}
asan_ctest() {
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$JOBS"
}

# The tests that mostly wait start first; the builds go at a lower priority, the other interpreters' kits
# first (their tests follow them), then the sanitizer and fuzzer builds.
phase_start pytest-3.11 "Python tests on CPython 3.11" \
  run_pytest "$ROOT/.venv/bin/python" "$ROOT/build/kit" -q -m "not setup_again"
if [ "${TARSEL_MATRIX:-}" != none ]; then
  TARSEL_MATRIX="${TARSEL_MATRIX:-3.9 3.13}" matrix_phases -q -m "not setup_again"
fi
phase_start ctest "C++ tests" ctest --test-dir build --output-on-failure -j "$JOBS"
phase_start windows "Windows DLLs: export and import tables, wine tests" bash tools/windows.sh test
phase_start asan-build "Build under ASan+UBSan" --nice --later kit-3.13 asan_build
phase_start asan-ctest "C++ tests under ASan+UBSan" --after asan-build asan_ctest
phase_start fuzz "Reply parser fuzzer (build, then ${FUZZ_SECONDS:-60} s; clang ASan+UBSan)" --nice --later kit-3.13 \
  --progress "$PHASE_LOGS/fuzz_parsers.log" env FUZZ_REQUIRED=1 FUZZ_LOG="$PHASE_LOGS/fuzz_parsers.log" \
  bash tools/fuzz_parsers.sh
phase_wait

# The tests write in temporary folders and build/ only.
tree_after="$(tree_status)"
if [ "$tree_after" != "$tree_before" ]; then
  echo "[$(date +%H:%M:%S)] Work tree: FAILED, the tests changed it (git status before and after):"
  diff <(echo "$tree_before") <(echo "$tree_after") | grep '^[<>]' | sed 's/^/    /'
  PHASE_FAILED+=("Work tree unchanged by the tests")
fi

echo
took=$((SECONDS - started))
if [ ${#PHASE_FAILED[@]} -eq 0 ]; then
  echo "[$(date +%H:%M:%S)] ALL TESTS PASSED ($(_ph_took $took))"
  exit 0
fi
echo "[$(date +%H:%M:%S)] SOME TESTS FAILED ($(_ph_took $took)):"
printf '    %s\n' "${PHASE_FAILED[@]}"
exit 1
