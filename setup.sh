#!/usr/bin/env bash
# Installs everything this kit needs on a fresh Debian 12 machine (run as root), then builds the bridge, the
# extension modules and the assembled package. Safe to run again: every step skips what is already in place
# (a second run takes seconds).
# Each phase prints a line when it starts and when it ends; the details are in build/logs/.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"
export JOBS="${JOBS:-$(nproc)}"
source "$ROOT/tools/phases.sh"

APT_PACKAGES=(
  build-essential g++ cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libssl-dev libcurl4-openssl-dev
  openssl ca-certificates
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
  # CPython 3.11 (Debian 12's python3) with venv and the headers the extension modules compile against;
  # a CPython 3.11 of pyenv is used first when there is one
  python3 python3-venv python3-dev
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
apt_install() {
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
if ((${#missing[@]})); then
  phase_run apt "Debian packages: installing ${#missing[*]} (${missing[*]})" apt_install
else
  echo "[$(date +%H:%M:%S)] Debian packages: all ${#APT_PACKAGES[@]} installed"
fi

# Python: one venv per interpreter; .venv (CPython 3.11) is the main one, the others serve the interpreter
# matrix of test.sh and are skipped when that CPython is not installed (pyenv's, or pythonN.M on the PATH).
source "$ROOT/tools/venv.sh"
venvs() {
  # The venvs are made side by side (mostly downloads and unpacking); each one's lines are shown in turn.
  local i v dir rc ready="" part="$ROOT/build/logs/venv-part"
  local -a versions=(3.11 ${TARSEL_MATRIX:-3.9 3.13}) pids=()
  for v in "${versions[@]}"; do
    dir="$ROOT/.venv-$v"
    [ "$v" = 3.11 ] && dir="$ROOT/.venv"
    make_venv "$v" "$dir" >"$part-$v.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!versions[@]}"; do
    v="${versions[$i]}"
    rc=0
    wait "${pids[$i]}" || rc=$?
    cat "$part-$v.log"
    rm -f "$part-$v.log"
    if [ "$v" = 3.11 ]; then
      if [ $rc -ne 0 ]; then
        echo "CPython 3.11 is needed for .venv: install Debian 12's python3, python3-venv and python3-dev, or pyenv's 3.11"
        return 1
      fi
      ready=".venv ($("$ROOT/.venv/bin/python" -V 2>&1))"
    elif [ $rc -eq 0 ]; then
      ready+=", .venv-$v ($("$ROOT/.venv-$v/bin/python" -V 2>&1))"
    else
      echo "[venv] skipping CPython $v (the interpreter matrix will skip it too)"
    fi
  done
  echo "[venv] ready: $ready"
}
phase_run venvs "Python venvs (.venv for 3.11; ${TARSEL_MATRIX:-3.9 3.13} for the interpreter matrix)" venvs

bash "$ROOT/tools/build.sh"
# The Windows DLLs (mingw-w64 cross-build) and the wine prefix of their tests, both kept in build/.
phase_run windows-build "Build: Windows DLLs (mingw-w64), wine prefix" bash "$ROOT/tools/windows.sh" build prefix

echo
echo "[setup] done. Run all tests with:  bash test.sh"
echo "[setup] First runs (against local simulators, nothing leaves the machine):"
echo "        .venv/bin/python examples/bridge_demo.py"
echo "        .venv/bin/python examples/quote_demo.py"
