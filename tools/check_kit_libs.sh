#!/usr/bin/env bash
# Checks the shared objects of an assembled package (default build/kit/tarsel): each searches
# for its dependencies only beside itself (no RUNPATH/RPATH entry other than $ORIGIN; an empty
# entry would mean the current folder), and the bridge's libraries ship without debug information.
set -uo pipefail
PKG="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/kit/tarsel}"
bad=0 count=0
while IFS= read -r -d '' lib; do
  count=$((count + 1))
  while IFS= read -r entry; do
    [ "$entry" = '$ORIGIN' ] && continue
    echo "$lib: search path entry '$entry' (only \$ORIGIN may be searched)"; bad=1
  done < <(readelf -d "$lib" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p' | tr ':' '\n')
  case "$(basename "$lib")" in
    lib*.so)
      if readelf -S --wide "$lib" | grep -q ' \.debug_'; then
        echo "$lib: carries debug information"; bad=1
      fi ;;
  esac
done < <(find "$PKG" -name '*.so' -type f -print0)
if [ "$count" -eq 0 ]; then echo "no shared objects under $PKG"; exit 1; fi
[ $bad -eq 0 ] && echo "$count shared object(s) in $PKG: search only beside themselves, bridge libraries stripped"
exit $bad
