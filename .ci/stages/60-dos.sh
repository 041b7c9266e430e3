#!/usr/bin/env bash
# The MS-DOS build: QUENDERL.EXE cross-built with Debian's g++, binutils and nasm (warnings as
# errors), kept within its size budget, then run with the runtime's own checks in one headless
# DOSBox session, whose outputs and files the host checks byte for byte. Its own build folders,
# so that it needs nothing from the other stages.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash .ci/install-missing cmake make g++ binutils nasm dosbox libgtest-dev liburing-dev coreutils

echo "-- QUENDERL.EXE"
cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos-i386.cmake -DQUENDERLIN_WERROR=ON
cmake --build build-dos -j4
size=$(stat -c %s build-dos/QUENDERL.EXE)
echo "QUENDERL.EXE: $size bytes"
# The README promises less than 24 KiB.
if [ "$size" -ge 24576 ]; then
    echo "QUENDERL.EXE has grown to $size bytes, past its 24 KiB budget" >&2
    exit 1
fi

echo "-- the DOS tests under DOSBox"
cmake -S . -B build-dos-tests -DQUENDERLIN_WERROR=ON -DQUENDERLIN_DOS_BUILD="$PWD/build-dos"
cmake --build build-dos-tests -j4 --target quenderlin_dos_tests
ctest --test-dir build-dos-tests -R '^dos\.' --no-tests=error --output-on-failure </dev/null
