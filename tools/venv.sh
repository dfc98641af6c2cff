# Sourced by setup.sh and tools/matrix.sh: project venvs from pyenv's CPythons.
PYENV_ROOT="${PYENV_ROOT:-$HOME/.pyenv}"

find_python() {  # $1 = major.minor; prints the newest matching interpreter
  local v
  for v in $(ls -1 "$PYENV_ROOT/versions" 2>/dev/null | grep -E "^$1\.[0-9]+$" | sort -t. -k3 -n -r); do
    if [ -x "$PYENV_ROOT/versions/$v/bin/python3" ]; then echo "$PYENV_ROOT/versions/$v/bin/python3"; return 0; fi
  done
  command -v "python$1" 2>/dev/null || return 1
}

# The pins: what the kit needs at run time and what the build and the tests need.
REQUIREMENTS=("$ROOT/requirements.txt" "$ROOT/requirements-dev.txt")

make_venv() {  # $1 = major.minor, $2 = venv dir; installs the pins when either file changed
  local py name
  name="$(basename "$2")"
  py="$(find_python "$1")" || { echo "[venv] $name: no CPython $1 found"; return 1; }
  if [ ! -x "$2/bin/python" ]; then
    echo "[venv] $name: creating from $py"
    "$py" -m venv "$2" || return 1
  fi
  local stamp="$2/.requirements.stamp" want
  want="$(cat "${REQUIREMENTS[@]}" | sha256sum | cut -d' ' -f1)"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    echo "[venv] $name: pins installed"
    return 0
  fi
  echo "[venv] $name: updating pip"
  "$2/bin/python" -m pip install -q --upgrade pip || return 1
  # Wheels only, so no interpreter compiles a dependency; odfpy is published as source only
  # (pure Python, built in seconds).
  echo "[venv] $name: installing the pins (wheels only)"
  "$2/bin/python" -m pip install -q --only-binary=:all: --no-binary=odfpy \
    -r "${REQUIREMENTS[0]}" -r "${REQUIREMENTS[1]}" || return 1
  echo "$want" > "$stamp"
}
