#!/usr/bin/env bash
# What a user installs: the progress tests on a pseudo-terminal with Debian's own python3, the
# layout of `cmake --install --prefix`, and the Debian package made by `cpack -G DEB`: its
# metadata, its copyright file and changelog, lintian's verdict with every warning counted as a
# failure, the installed tool at work on real files, and its manual page rendered with every
# warning counted as a failure.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash .ci/install-missing cmake g++ make libgtest-dev liburing-dev dpkg-dev file gzip groff-base man-db mandoc python3 \
    lintian

work=$(mktemp -d "${TMPDIR:-/tmp}/quenderlin-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Fails when a command writes anything to standard error: groff and man report warnings there
# and still exit 0.
quiet_stderr() {
    local err="$work/stderr"
    "$@" 2>"$err" >/dev/null || fail "$* exited with $?"
    [ ! -s "$err" ] || fail "$* warned: $(cat "$err")"
}

echo "-- progress on a pseudo-terminal, with /usr/bin/python3"
cmake -S . -B build-package-tty -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build-package-tty -j4 --target quenderlin >/dev/null
ctest --test-dir build-package-tty -j 5 -R '^progress_tty\.' --no-tests=error --output-on-failure

echo "-- release build"
# With the maintainer a user gets when setting none; the end of the stage sets another.
maintainer="Quenderlin developers <maintainers@quenderlin.org>"
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DQUENDERLIN_TESTS=OFF \
    -DQUENDERLIN_WERROR=ON -UQUENDERLIN_MAINTAINER >/dev/null
cmake --build build-package -j4 >/dev/null

echo "-- cmake --install --prefix"
prefix="$work/prefix"
cmake --install build-package --prefix "$prefix" >/dev/null
installed=$(cd "$prefix" && find . -type f | sort | tr '\n' ' ')
[ "$installed" = "./bin/quenderlin ./share/man/man1/quenderlin.1 " ] ||
    fail "installed files: $installed"
[ -x "$prefix/bin/quenderlin" ] || fail "bin/quenderlin is not executable"
cmp man/quenderlin.1 "$prefix/share/man/man1/quenderlin.1" || fail "manual page differs"
status=0
"$prefix/bin/quenderlin" >"$work/usage" || status=$?
[ "$status" -eq 1 ] || fail "installed tool without arguments: status $status"
grep -q "Accepted arguments:" "$work/usage" || fail "no usage screen"

echo "-- cpack -G DEB"
rm -f build-package/*.deb
(cd build-package && cpack -G DEB >/dev/null)
debs=(build-package/quenderlin_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package, found: ${debs[*]}"
deb=${debs[0]}
dpkg-deb -I "$deb"

field() {
    dpkg-deb -f "$deb" "$1"
}
[ "$(field Package)" = quenderlin ] || fail "Package: $(field Package)"
[ "$(field Version)" = 1.00 ] || fail "Version: $(field Version)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
    fail "Architecture: $(field Architecture)"
[ "$(field Maintainer)" = "$maintainer" ] || fail "Maintainer: $(field Maintainer)"
description=$(field Description)
[ "$(head -n 1 <<<"$description")" = "join files byte for byte" ] ||
    fail "Description's first line: $(head -n 1 <<<"$description")"
[ "$(wc -l <<<"$description")" -ge 2 ] || fail "Description has no long text"
depends=$(field Depends)
# Found by dpkg-shlibdeps: the C library with a lowest version, and with the C++ runtime linked
# in, nothing else.
[[ "$depends" =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] || fail "Depends is not libc6 alone: $depends"
dpkg-deb --ctrl-tarfile "$deb" | tar -tf - | grep -qx './md5sums' || fail "no md5sums"
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')
expected_contents="./usr/bin/quenderlin ./usr/share/doc/quenderlin/changelog.gz"
expected_contents+=" ./usr/share/doc/quenderlin/copyright ./usr/share/man/man1/quenderlin.1.gz "
[ "$contents" = "$expected_contents" ] || fail "package files: $contents"

echo "-- lintian"
# Its tags go to standard output. Run as root, it also says on standard error that it would
# rather not, which is left out.
lintian --info --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2) ||
    fail "lintian found errors or warnings (above)"

echo "-- the packaged tool on real files"
root="$work/root"
dpkg -x "$deb" "$root"
tool="$root/usr/bin/quenderlin"
files="$work/files"
mkdir "$files"
cd "$files"
head -c 2500000 /dev/urandom >whole.bin
split -b 1000000 whole.bin part.
"$tool" -d joined.bin part.aa part.ab part.ac >out.txt || fail "joining the parts: status $?"
cmp whole.bin joined.bin || fail "the joined parts differ from the whole"
for part in part.aa part.ab part.ac; do
    [ ! -e "$part" ] || fail "-d left $part"
done
printf '\nQuenderlin 1.00\n%s\n\n%s\n\n%s\n' \
    "Joins files byte for byte. Made by the Quenderlin developers." \
    "-k switch NOT provided. Overwriting destination file if it exists." \
    "Destination filename: JOINED.BIN" >expected.txt
for part in PART.AA PART.AB PART.AC; do
    printf 'Copy from %s to JOINED.BIN in progress...Complete!\n' "$part"
    printf 'Now trying to delete source file %s...Done!\n' "$part"
done >>expected.txt
cmp expected.txt out.txt || fail "output: $(cat -A out.txt)"

printf 'day one\r\n' >all.log
printf 'day two\r\n\032' >today.log
printf 'day one\r\nday two\r\n\032' >expected.log
"$tool" -k all.log today.log >/dev/null || fail "appending a log: status $?"
cmp expected.log all.log || fail "the appended log differs"
[ -e today.log ] || fail "the appended log was removed without -d"

status=0
"$tool" out.bin today.log missing.log >/dev/null || status=$?
[ "$status" -eq 3 ] || fail "a missing source: status $status"
cd - >/dev/null

echo "-- the packaged copyright file and changelog"
doc="$root/usr/share/doc/quenderlin"
[ "$(head -n 1 "$doc/copyright")" = \
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "copyright is not in the machine-readable format"
grep -qx "License: Expat" "$doc/copyright" || fail "copyright names no Expat (MIT) licence"
# The licence's text as LICENSE has it, after its copyright line.
sed -n '/^License: Expat$/,$p' "$doc/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' >"$work/licence"
sed -n '/^Permission is hereby granted/,$p' LICENSE | cmp - "$work/licence" ||
    fail "the licence in copyright differs from LICENSE"
zcat "$doc/changelog.gz" >"$work/changelog"
[ "$(head -n 1 "$work/changelog")" = "quenderlin (1.00) unstable; urgency=medium" ] ||
    fail "changelog's first line: $(head -n 1 "$work/changelog")"
grep -q "^ -- $maintainer  " "$work/changelog" || fail "changelog is not signed by $maintainer"

echo "-- the packaged manual page"
page="$root/usr/share/man/man1/quenderlin.1.gz"
zcat "$page" | cmp - man/quenderlin.1 || fail "packaged manual page differs from man/quenderlin.1"
zcat "$page" >"$work/quenderlin.1"
quiet_stderr groff -ww -man -Tutf8 -z "$work/quenderlin.1"
quiet_stderr mandoc -T lint "$work/quenderlin.1"
quiet_stderr env MANWIDTH=80 man --warnings=w -l "$page"
MANWIDTH=80 man -l "$page" >"$work/rendered.txt" 2>/dev/null
grep -q "quenderlin - join files byte for byte" "$work/rendered.txt" ||
    fail "manual page does not render its name line"
grep -q "cat(1), cp(1), split(1)" "$work/rendered.txt" || fail "manual page lacks SEE ALSO"

echo "-- a maintainer set when configuring"
maintainer="Quenderlin release team <release@quenderlin.org>"
cmake -S . -B build-package -DQUENDERLIN_MAINTAINER="$maintainer" >/dev/null
rm -f build-package/*.deb
(cd build-package && cpack -G DEB >/dev/null)
[ "$(field Maintainer)" = "$maintainer" ] || fail "Maintainer: $(field Maintainer)"
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/quenderlin/changelog.gz | zcat |
    grep -q "^ -- $maintainer  " || fail "changelog is not signed by $maintainer"

echo "-- package checks passed"
