#!/usr/bin/env bash
# The Windows leg of make test: the MSVC-mode compile, then, under wine in a
# fresh prefix with one wineserver kept warm, the Windows build's unit
# tests, the end-to-end suite, the held and read-only files with the guard
# of C:/TARNVELD_STUDY, and a share of the differential streams. Run by
# root, everything under wine runs as an ordinary user (nobody), since
# wine run by root ignores the read-only attribute. Skips, saying so, when
# the cross compiler, wine or clang is missing, unless
# SNAPCAP_WINDOWS_LEG=required.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in x86_64-w64-mingw32-g++ x86_64-w64-mingw32-g++-posix wine clang++; do
  if ! command -v $tool >/dev/null; then
    echo "SKIPPED: Windows leg (needs x86_64-w64-mingw32-g++ and its posix flavour, wine, clang++)"
    if [ "${SNAPCAP_WINDOWS_LEG:-}" = required ]; then
      echo "windows_leg: the Windows leg is required but cannot run" >&2
      exit 1
    fi
    exit 0
  fi
done

echo "Windows leg: MSVC-mode compile of src/"
tests/msvc_check.sh --mutations

echo "Windows leg: the CI workflow parses"
for py in python3 /usr/bin/python3; do
  if $py -c "import yaml" 2>/dev/null; then
    $py -c 'import sys, yaml
jobs = yaml.safe_load(open(sys.argv[1]))["jobs"]
assert {"linux", "windows"} <= set(jobs), jobs' .github/workflows/ci.yml
    break
  fi
  [ $py = /usr/bin/python3 ] && { echo "windows_leg: no Python with yaml (python3-yaml)" >&2; exit 1; }
done

# snapcap.exe as make windows builds it; the unit tests and the holder need
# GoogleTest, built here from Debian's source with the posix flavour.
make --no-print-directory windows
cmake -S . -B build-windows-test -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix -DCMAKE_BUILD_TYPE=Release \
  -DSNAPCAP_TESTS_REQUIRED=ON -DSNAPCAP_WERROR=ON -DSNAPCAP_GTEST_SOURCE=/usr/src/googletest \
  --no-warn-unused-cli \
  >/dev/null
cmake --build build-windows-test -j

WINEPREFIX=$(mktemp -d /tmp/snapcap-wine.XXXXXX)
as=()
python=python3
if [ "$(id -u)" = 0 ]; then
  chown 65534:65534 "$WINEPREFIX"
  as=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$WINEPREFIX")
  python=/usr/bin/python3 # root's own Python may sit where nobody cannot reach
fi
export WINEPREFIX WINEDEBUG=-all PYTHONDONTWRITEBYTECODE=1
export SNAPCAP_TEST_PROGRAMS=build-windows-test
trap '"${as[@]}" wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
"${as[@]}" wineserver -p
"${as[@]}" wineboot -i >/dev/null 2>&1

exe=build-windows/snapcap.exe
echo "Windows leg: unit tests under wine"
# Wine fails about one launch in a thousand before the program runs; only
# that is tried again.
for attempt in 1 2 3; do
  status=0
  out=$("${as[@]}" wine build-windows-test/snapshot_test.exe 2>&1) || status=$?
  grep -q "Application could not be started" <<<"$out" && ! grep -q '^\[==========\]' <<<"$out" ||
    break
done
printf '%s\n' "$out" | tr -d '\r' | grep -E '^\[ *(PASSED|FAILED|SKIPPED) *\]|Failure|Skipped' || true
if [ "$status" != 0 ] || grep -q '^\[  SKIPPED \]' <<<"$out"; then
  printf '%s\n' "$out" >&2
  echo "windows_leg: the unit tests failed or skipped under wine" >&2
  exit 1
fi

echo "Windows leg: end-to-end tests of $exe under wine"
"${as[@]}" $python tests/e2e_test.py --wine $exe
echo "Windows leg: held and read-only files, and the guard of C:/TARNVELD_STUDY"
"${as[@]}" $python tests/windows_test.py --wine $exe -v
echo "Windows leg: differential streams under wine"
"${as[@]}" env SNAPCAP_STREAMS="${SNAPCAP_STREAMS:-40}" $python tests/differential_test.py --wine $exe
