#!/usr/bin/env bash
# Static checks: every C++ file formatted as .clang-format says, and the Linux build's sources
# clean under the project's clang-tidy check set (.clang-tidy). The Windows and DOS files are
# compiled with warnings as errors in their own stages; clang-tidy has neither system's headers.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash .ci/install-missing cmake g++ make clang-format clang-tidy

echo "-- clang-format"
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror

echo "-- clang-tidy"
build=build-static
cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DQUENDERLIN_TESTS=OFF >/dev/null
# Generated headers, if any, exist before the check reads the sources.
cmake --build "$build" -j4 --target quenderlin >/dev/null
git ls-files 'src/*.cpp' | grep -vE '_(windows|dos)\.cpp$|^src/dos/' |
    xargs -P 4 -n 4 clang-tidy -p "$build" --quiet 2> >(grep -v 'warnings generated' >&2)
