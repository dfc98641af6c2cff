#!/usr/bin/env bash
# Installs everything this kit needs on a fresh Debian machine (run as root),
# then builds the bridge, the extension modules and the assembled package.
# Safe to run again: every step skips what is already in place.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"

APT_PACKAGES=(
  build-essential g++ cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libssl-dev libcurl4-openssl-dev
  openssl ca-certificates
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "[setup] apt-get install ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Python: one venv per supported interpreter that pyenv has here.
# 3.11 is the main one; the others serve the interpreter matrix.
source "$ROOT/tools/venv.sh"
make_venv 3.11 "$ROOT/.venv"
for v in ${TARSEL_MATRIX:-3.9 3.13}; do
  make_venv "$v" "$ROOT/.venv-$v" || echo "[setup] skipping CPython $v"
done

bash "$ROOT/tools/build.sh"
# The Windows DLLs (mingw-w64 cross-build) and the wine prefix of their tests, both kept in build/.
bash "$ROOT/tools/windows.sh" build
bash "$ROOT/tools/windows.sh" prefix

echo
echo "[setup] done. Run all tests with:  bash test.sh"
echo "[setup] First run of the trade bridge (a stock order against a local simulator):"
echo "        .venv/bin/python examples/bridge_demo.py"
