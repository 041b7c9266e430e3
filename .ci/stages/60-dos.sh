#!/usr/bin/env bash
# The MS-DOS build: QUENDERL.EXE cross-built with Debian's g++, binutils and nasm (warnings as
# errors), kept within its size budget and packed for DOS users; then the test programs, built
# apart, run with the runtime's own checks in one headless DOSBox session, whose outputs and files
# (on host-mounted drives, a second mount of one folder and a FAT image) the host checks byte for
# byte. Its own build folders, so that it needs nothing from the other stages.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash .ci/install-missing cmake make g++ binutils nasm dosbox libgtest-dev liburing-dev coreutils \
    dosfstools mtools zip unzip

test_programs="QSHORT QTINY QFULL QBADREAD QCALLS RTCHECK"
echo "-- QUENDERL.EXE"
cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos-i386.cmake -DQUENDERLIN_WERROR=ON
# Left by an earlier run of this stage in the same folder, they would stand for the deliverable's.
for test_program in $test_programs; do
    rm -f "build-dos/$test_program.EXE"
done
cmake --build build-dos -j4
size=$(stat -c %s build-dos/QUENDERL.EXE)
echo "QUENDERL.EXE: $size bytes"
# The README promises less than 32 KiB.
if [ "$size" -ge 32768 ]; then
    echo "QUENDERL.EXE has grown to $size bytes, past its 32 KiB budget" >&2
    exit 1
fi
for test_program in $test_programs; do
    if [ -e "build-dos/$test_program.EXE" ]; then
        echo "the deliverable's build made the test program $test_program.EXE" >&2
        exit 1
    fi
done

echo "-- the DOS package"
cmake --build build-dos --target package_dos
package=build-dos/quenderlin-1.00-dos.zip
unzip -t "$package"
listing=$(unzip -Z1 "$package" | sort | tr '\n' ' ')
if [ "$listing" != "LICENSE.TXT QUENDERL.EXE README.TXT " ]; then
    echo "the DOS package holds: $listing" >&2
    exit 1
fi
unzip -p "$package" QUENDERL.EXE | cmp - build-dos/QUENDERL.EXE
for text in README.TXT LICENSE.TXT; do
    # Every line ends with CR LF: as many lines end with CR as there are line ends.
    line_ends=$(unzip -p "$package" "$text" | tr -cd '\n' | wc -c)
    cr_lf=$(unzip -p "$package" "$text" | grep -c $'\r$' || true)
    if [ "$line_ends" -eq 0 ] || [ "$cr_lf" -ne "$line_ends" ]; then
        echo "$text in the DOS package: $cr_lf of $line_ends lines end with CR LF" >&2
        exit 1
    fi
done
# The read-me is for DOS users, whose code pages agree on ASCII alone: ASCII only, at most 150
# lines, each at most 78 columns wide.
readme=$(unpack_dir=$(mktemp -d) && unzip -q -d "$unpack_dir" "$package" README.TXT &&
    echo "$unpack_dir/README.TXT")
lines=$(tr -cd '\n' <"$readme" | wc -c)
if [ "$lines" -gt 150 ]; then
    echo "README.TXT in the DOS package has $lines lines, past 150" >&2
    exit 1
fi
if LC_ALL=C grep -n $'[^\t\r -~]' "$readme" >&2; then
    echo "README.TXT in the DOS package holds bytes that are not ASCII text" >&2
    exit 1
fi
if tr -d '\r' <"$readme" | grep -n '.\{79\}' >&2; then
    echo "README.TXT in the DOS package has lines past 78 columns" >&2
    exit 1
fi
rm -rf "$(dirname "$readme")"

echo "-- the DOS tests under DOSBox"
cmake --build build-dos -j4 --target quenderlin_dos_test_programs
cmake -S . -B build-dos-tests -DQUENDERLIN_WERROR=ON -DQUENDERLIN_DOS_BUILD="$PWD/build-dos"
cmake --build build-dos-tests -j4 --target quenderlin_dos_tests
ctest --test-dir build-dos-tests -R '^dos\.' --no-tests=error --output-on-failure </dev/null
