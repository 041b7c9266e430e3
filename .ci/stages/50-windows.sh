#!/usr/bin/env bash
# The Windows build: cross-compiled with mingw-w64 as a stripped release (warnings as errors),
# checked for its size, the DLLs it needs and its manifest, packed as a ZIP, and tested under wine
# with a Western ANSI code page (1252).
set -euo pipefail
cd "$(dirname "$0")/../.."

bash .ci/install-missing cmake make googletest g++-mingw-w64-x86-64-posix wine wine64

# Wine takes the Windows locale, and with it the ANSI code page, from the Unix one: C.UTF-8 gives
# English (United States), code page 1252, as on most Western machines, where the code page turns
# a fullwidth R into R; and UTF-8 Unix file names, so that names in every script reach the files
# the tests make.
export LC_ALL=C.UTF-8

build=build-windows
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DQUENDERLIN_WERROR=ON
cmake --build "$build" -j4
exe="$build/quenderlin.exe"

size=$(stat -c %s "$exe")
limit=330000
echo "-- quenderlin.exe: $size bytes (at most $limit)"
if [ "$size" -gt "$limit" ]; then
    echo "quenderlin.exe has grown past $limit bytes" >&2
    exit 1
fi
if grep -q '\.debug' <<<"$(x86_64-w64-mingw32-objdump -h "$exe")"; then
    echo "quenderlin.exe keeps its debug information" >&2
    exit 1
fi

echo "-- DLLs that quenderlin.exe needs"
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
echo "$dlls"
if echo "$dlls" | grep -viqE '^(kernel32|msvcrt)\.dll$'; then
    echo "quenderlin.exe needs a DLL that Windows does not have" >&2
    exit 1
fi

# The manifest is stored as its text: long paths and the UTF-8 code page must be asked for.
for setting in '<longPathAware[^>]*>true<' '<activeCodePage[^>]*>UTF-8<'; do
    if ! grep -aq "$setting" "$exe"; then
        echo "quenderlin.exe has no manifest that holds $setting" >&2
        exit 1
    fi
done

echo "-- the ZIP package"
(cd "$build" && cpack -G ZIP)
zip=$(ls "$build"/quenderlin-*-win64.zip)
listed=$(cmake -E tar tf "$zip" | sed 's|^[^/]*/||' | grep -v '^$' | sort | tr '\n' ' ')
echo "$zip: $listed"
if [ "$listed" != "LICENSE.TXT README.TXT quenderlin.exe " ]; then
    echo "the ZIP package must hold quenderlin.exe, README.TXT and LICENSE.TXT, and nothing else" >&2
    exit 1
fi
# The texts are for Notepad and cmd's type: every line ends with CR LF (as many lines end with CR
# as there are line ends), and the read-me is wrapped at 78 columns.
unpacked=$(mktemp -d)
(cd "$unpacked" && cmake -E tar xf "$(realpath "$OLDPWD/$zip")")
for text in README.TXT LICENSE.TXT; do
    file=$(ls "$unpacked"/*/"$text")
    line_ends=$(tr -cd '\n' <"$file" | wc -c)
    cr_lf=$(grep -c $'\r$' "$file" || true)
    if [ "$line_ends" -eq 0 ] || [ "$cr_lf" -ne "$line_ends" ]; then
        echo "$text in the ZIP package: $cr_lf of $line_ends lines end with CR LF" >&2
        exit 1
    fi
done
if tr -d '\r' <"$(ls "$unpacked"/*/README.TXT)" | grep -n '.\{79\}' >&2; then
    echo "README.TXT in the ZIP package has lines past 78 columns" >&2
    exit 1
fi
rm -rf "$unpacked"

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
