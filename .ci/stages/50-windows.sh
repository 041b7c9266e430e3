#!/usr/bin/env bash
# The Windows build: cross-compiled with mingw-w64 (warnings as errors), checked to need nothing
# but Windows's own DLLs, and tested under wine.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash .ci/install-missing cmake make googletest g++-mingw-w64-x86-64-posix wine wine64

build=build-windows
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DQUENDERLIN_WERROR=ON
cmake --build "$build" -j4

echo "-- DLLs that quenderlin.exe needs"
dlls=$(x86_64-w64-mingw32-objdump -p "$build/quenderlin.exe" | sed -n 's/^\s*DLL Name: //p')
echo "$dlls"
if echo "$dlls" | grep -viqE '^(kernel32|msvcrt)\.dll$'; then
    echo "quenderlin.exe needs a DLL that Windows does not have" >&2
    exit 1
fi

# A prefix of its own, made before the tests, and no display: wine then starts quickly and
# quietly. Its background services are started once beforehand, so that they do not hold
# ctest's pipes open.
export WINEDEBUG=-all
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/quenderlin-wine.XXXXXX)
unset DISPLAY
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
wineboot -i >/dev/null 2>&1
wineserver -w
wineserver -p
wine cmd /c exit 0 </dev/null >/dev/null 2>&1

ctest --test-dir "$build" -j 4 --output-on-failure </dev/null
