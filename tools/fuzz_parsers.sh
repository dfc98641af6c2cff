#!/usr/bin/env bash
# Builds the reply parser fuzzer with clang (ASan and UBSan) in build-fuzz/ and runs it for
# FUZZ_SECONDS (default 60). Needs clang; exits 0 without running when clang is missing and
# FUZZ_REQUIRED is not set.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ not found: reply parser fuzzer not run"
  [ -n "${FUZZ_REQUIRED:-}" ] && exit 1
  exit 0
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTARSEL_SANITIZE=address -DTARSEL_FUZZ=ON \
  -DTARSEL_BUILD_TESTS=OFF -DTARSEL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz --target fuzz_reply_parsers -j "${JOBS:-$(nproc)}"
corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
# The parsers' console lines go to standard output; libFuzzer reports on standard error.
build-fuzz/bridge/fuzz_reply_parsers -max_total_time="${FUZZ_SECONDS:-60}" -max_len=4096 "$corpus" >/dev/null
