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
PYENV_ROOT="${PYENV_ROOT:-$HOME/.pyenv}"
find_python() {  # $1 = major.minor
  local v
  for v in $(ls -1 "$PYENV_ROOT/versions" 2>/dev/null | grep -E "^$1\.[0-9]+$" | sort -t. -k3 -n -r); do
    if [ -x "$PYENV_ROOT/versions/$v/bin/python3" ]; then echo "$PYENV_ROOT/versions/$v/bin/python3"; return 0; fi
  done
  command -v "python$1" 2>/dev/null || return 1
}

make_venv() {  # $1 = major.minor, $2 = venv dir
  local py
  py="$(find_python "$1")" || { echo "[setup] no CPython $1 found"; return 1; }
  if [ ! -x "$2/bin/python" ]; then
    echo "[setup] creating $2 from $py"
    "$py" -m venv "$2"
  fi
  local stamp="$2/.requirements.sha"
  local want; want="$(sha256sum requirements.txt | cut -d' ' -f1)"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    "$2/bin/python" -m pip install -q --upgrade pip
    "$2/bin/python" -m pip install -q -r requirements.txt
    echo "$want" > "$stamp"
  fi
}

make_venv 3.11 "$ROOT/.venv"
for v in ${TARSEL_MATRIX:-3.9 3.13}; do
  make_venv "$v" "$ROOT/.venv-$v" || echo "[setup] skipping CPython $v"
done

bash "$ROOT/tools/build.sh"

echo
echo "[setup] done. Run all tests with:  bash test.sh"
