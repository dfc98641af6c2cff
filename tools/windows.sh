#!/usr/bin/env bash
# The Windows build of the trade bridge: cross-builds zelmarport.dll, dastrel.dll and the test programs with
# mingw-w64 into build/windows, and runs their tests under wine in the private prefix build/wine-prefix.
#   bash tools/windows.sh build     configure and build (incremental; ccache)
#   bash tools/windows.sh prefix    make the wine prefix if it is missing (headless, no Mono, no Gecko)
#   bash tools/windows.sh test      build, then the export/import checks and the wine tests (ctest)
# (several commands run in turn: bash tools/windows.sh build prefix)
# The wine tests need the Linux build's push-server simulator (build/bridge/pushsim) and .venv.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
JOBS="${JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-$ROOT/.ccache}"
BUILD="$ROOT/build/windows"
PREFIX="$ROOT/build/wine-prefix"

wine_env() {
  unset DISPLAY WAYLAND_DISPLAY
  export WINEPREFIX="$PREFIX" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

build() {
  cmake -S bridge/windows -B "$BUILD" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/bridge/windows/toolchain-mingw64.cmake" \
        -DTARSEL_PYTHON="$ROOT/.venv/bin/python" -DWINE_PREFIX="$PREFIX" >/dev/null
  cmake --build "$BUILD" -j "$JOBS"
}

prefix() {
  command -v wine >/dev/null || { echo "[windows] wine is not installed"; return 0; }
  if [ ! -f "$PREFIX/system.reg" ]; then
    wine_env
    echo "[windows] creating the wine prefix $PREFIX"
    wineboot -i </dev/null >/dev/null 2>&1
    wineserver -w
  fi
}

# wine keeps its server's socket in a folder of the system temp folder named after the prefix's device and
# inode (Debian's wine: /tmp/wine-XXXXXX/server-<dev>-<inode>). Once the prefix's server has ended, that folder,
# and its parent when empty, are removed; other prefixes' folders are left alone.
wine_cleanup() {
  [ -d "$PREFIX" ] && command -v wineserver >/dev/null || return 0
  ( wine_env; wineserver -w ) >/dev/null 2>&1 || true
  local id dir
  id="$(printf 'server-%x-%x' $(stat -c '%d %i' "$PREFIX"))"
  for dir in "${TMPDIR:-/tmp}"/wine-*/"$id" /tmp/wine-*/"$id" /tmp/.wine-"$(id -u)"/"$id"; do
    [ -d "$dir" ] || continue
    rm -rf "$dir"
    rmdir "$(dirname "$dir")" 2>/dev/null || true
  done
}
trap wine_cleanup EXIT

[ $# -gt 0 ] || set -- build
for command in "$@"; do
  case "$command" in
    build) build ;;
    prefix) prefix ;;
    test)
      build
      prefix
      TARSEL_PUSHSIM="${TARSEL_PUSHSIM:-$ROOT/build/bridge/pushsim}" \
        ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"
      ;;
    *) echo "usage: $0 build|prefix|test..." >&2; exit 2 ;;
  esac
done
