#!/usr/bin/env bash
# Builds the reply parser fuzzer with clang (ASan and UBSan) in build-fuzz/ and runs it for
# FUZZ_SECONDS (default 60). Needs clang; exits 0 without running when clang is missing and
# FUZZ_REQUIRED is not set.
#
# The build's and libFuzzer's output go to a log (FUZZ_LOG, default build/logs/fuzz_parsers.log);
# the console gets one summary line (runs, coverage, crashes) and, on failure, the log's path.
# A crashing input is kept under build-fuzz/crashes/.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ not found: reply parser fuzzer not run"
  [ -n "${FUZZ_REQUIRED:-}" ] && exit 1
  exit 0
fi
LOG="${FUZZ_LOG:-$ROOT/build/logs/fuzz_parsers.log}"
mkdir -p "$(dirname "$LOG")" build-fuzz/crashes
: > "$LOG"
failed() { echo "reply parser fuzzer: $1 (log: $LOG)"; exit 1; }

{ CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTARSEL_SANITIZE=address -DTARSEL_FUZZ=ON \
    -DTARSEL_BUILD_TESTS=OFF -DTARSEL_BUILD_BENCHMARKS=OFF \
  && cmake --build build-fuzz --target fuzz_reply_parsers -j "${JOBS:-$(nproc)}"; } >>"$LOG" 2>&1 \
  || failed "build failed"

corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
# The parsers' console lines go to standard output and are not kept; libFuzzer reports on
# standard error.
build-fuzz/bridge/fuzz_reply_parsers -max_total_time="${FUZZ_SECONDS:-60}" -max_len=4096 \
  -artifact_prefix="$ROOT/build-fuzz/crashes/" "$corpus" >/dev/null 2>>"$LOG"
rc=$?

# "#123456 DONE cov: 812 ft: 2301 corp: ..." closes a run that ended in time; a crash leaves
# "Test unit written to <file>" and the sanitizer's SUMMARY line instead.
done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$LOG" | tail -n 1)"
last_stat="$(grep -E '^#[0-9]+[[:space:]]' "$LOG" | tail -n 1)"
runs="$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"${done_line:-$last_stat}")"
cov="$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"${done_line:-$last_stat}")"
ft="$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"${done_line:-$last_stat}")"
crashes="$(grep -c 'Test unit written to' "$LOG")"
summary="${runs:-?} runs, coverage ${cov:-?} edges (${ft:-?} features), $crashes crash(es)"
if [ $rc -ne 0 ] || [ "$crashes" -ne 0 ] || [ -z "$done_line" ]; then
  reason="$(grep -m1 -E '^SUMMARY: ' "$LOG")"
  failed "FAILED after $summary${reason:+; $reason}"
fi
echo "reply parser fuzzer: $summary in ${FUZZ_SECONDS:-60} s"
