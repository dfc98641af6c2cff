#!/usr/bin/env bash
# The Windows build of the trade bridge: cross-builds zelmarport.dll, dastrel.dll and the test programs with
# mingw-w64 into build/windows, and runs their tests under wine in the private prefix build/wine-prefix.
#   bash tools/windows.sh build     configure and build (incremental; ccache)
#   bash tools/windows.sh prefix    make the wine prefix if it is missing (headless, no Mono, no Gecko)
#   bash tools/windows.sh test      build, then the export/import checks and the wine tests (ctest)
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

case "${1:-build}" in
  build) build ;;
  prefix) prefix ;;
  test)
    build
    prefix
    TARSEL_PUSHSIM="${TARSEL_PUSHSIM:-$ROOT/build/bridge/pushsim}" \
      ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"
    ;;
  *) echo "usage: $0 build|prefix|test" >&2; exit 2 ;;
esac
