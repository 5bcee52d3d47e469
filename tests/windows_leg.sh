#!/usr/bin/env bash
# Runs the end-to-end suite against the Windows build under wine, in a fresh
# wine prefix with one wineserver kept warm for the whole run. Skips, saying
# so, when the cross compiler or wine is missing, unless
# SNAPCAP_WINDOWS_LEG=required.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v x86_64-w64-mingw32-g++ >/dev/null || ! command -v wine >/dev/null; then
  echo "SKIPPED: Windows leg (needs x86_64-w64-mingw32-g++ and wine)"
  if [ "${SNAPCAP_WINDOWS_LEG:-}" = required ]; then
    echo "windows_leg: the Windows leg is required but cannot run" >&2
    exit 1
  fi
  exit 0
fi

make --no-print-directory windows
WINEPREFIX=$(mktemp -d /tmp/snapcap-wine.XXXXXX)
export WINEPREFIX WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
wineserver -p
wineboot -i >/dev/null 2>&1
echo "Windows leg: end-to-end tests of build-windows/snapcap.exe under wine"
python3 tests/e2e_test.py --wine build-windows/snapcap.exe
