# Sourced by setup.sh and tools/matrix.sh: project venvs from pyenv's CPythons.
PYENV_ROOT="${PYENV_ROOT:-$HOME/.pyenv}"

find_python() {  # $1 = major.minor; prints the newest matching interpreter
  local v
  for v in $(ls -1 "$PYENV_ROOT/versions" 2>/dev/null | grep -E "^$1\.[0-9]+$" | sort -t. -k3 -n -r); do
    if [ -x "$PYENV_ROOT/versions/$v/bin/python3" ]; then echo "$PYENV_ROOT/versions/$v/bin/python3"; return 0; fi
  done
  command -v "python$1" 2>/dev/null || return 1
}

make_venv() {  # $1 = major.minor, $2 = venv dir; installs requirements.txt when it changed
  local py
  py="$(find_python "$1")" || { echo "[venv] no CPython $1 found"; return 1; }
  if [ ! -x "$2/bin/python" ]; then
    echo "[venv] creating $2 from $py"
    "$py" -m venv "$2" || return 1
  fi
  local stamp="$2/.requirements.sha" want
  want="$(sha256sum "$ROOT/requirements.txt" | cut -d' ' -f1)"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    "$2/bin/python" -m pip install -q --upgrade pip || return 1
    "$2/bin/python" -m pip install -q -r "$ROOT/requirements.txt" || return 1
    echo "$want" > "$stamp"
  fi
}
