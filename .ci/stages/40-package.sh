#!/usr/bin/env bash
# What a user installs: the progress tests on a pseudo-terminal with Debian's own python3, the
# layout of `cmake --install --prefix`, and the Debian package made by `cpack -G DEB`: its
# metadata, its copyright file and changelog, the distribution's hardening, lintian's verdict
# with every warning and every informational tag counted as a failure, the same bytes when built
# again in another folder, the installed tool at work on real files, its manual page rendered
# with every warning counted as a failure and its sections in order, and its bash completion as
# bash runs it; then the RPM (`cpack -G RPM`) and its files, and the version resource of the
# Windows executable, read back.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash .ci/install-missing cmake g++ make libgtest-dev liburing-dev dpkg-dev file gzip groff-base man-db mandoc python3 \
    lintian rpm binutils g++-mingw-w64-x86-64-posix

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
ctest --test-dir build-package-tty -j 4 -R '^progress_tty\.' --no-tests=error --output-on-failure

echo "-- release build"
# A reproducible build: every date is the last commit's.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
# With the maintainer a user gets when setting none; the end of the stage sets another.
maintainer="Quenderlin developers <maintainers@quenderlin.org>"
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DQUENDERLIN_TESTS=OFF \
    -DQUENDERLIN_WERROR=ON -UQUENDERLIN_MAINTAINER >"$work/configure.txt"
grep -q "^-- Distribution flags (dpkg-buildflags): .*-D_FORTIFY_SOURCE=2" "$work/configure.txt" ||
    fail "the release build did not take dpkg-buildflags: $(cat "$work/configure.txt")"
cmake --build build-package -j4 >/dev/null

echo "-- cmake --install --prefix"
prefix="$work/prefix"
cmake --install build-package --prefix "$prefix" >/dev/null
installed=$(cd "$prefix" && find . -type f | sort | tr '\n' ' ')
expected_installed="./bin/quenderlin ./share/bash-completion/completions/quenderlin"
expected_installed+=" ./share/man/man1/quenderlin.1 "
[ "$installed" = "$expected_installed" ] || fail "installed files: $installed"
[ -x "$prefix/bin/quenderlin" ] || fail "bin/quenderlin is not executable"
cmp man/quenderlin.1 "$prefix/share/man/man1/quenderlin.1" || fail "manual page differs"
cmp dist/bash-completion/quenderlin "$prefix/share/bash-completion/completions/quenderlin" ||
    fail "bash completion differs"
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
expected_contents="./usr/bin/quenderlin ./usr/share/bash-completion/completions/quenderlin"
expected_contents+=" ./usr/share/doc/quenderlin/changelog.gz ./usr/share/doc/quenderlin/copyright"
expected_contents+=" ./usr/share/man/man1/quenderlin.1.gz "
[ "$contents" = "$expected_contents" ] || fail "package files: $contents"

echo "-- the packaged program's hardening"
packaged="$work/packaged"
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/bin/quenderlin >"$packaged"
# Each listing is taken whole first: grep -q stops reading at its first match, and under pipefail
# the listing's program, cut off mid-write, would fail the check.
dynamic=$(readelf -d "$packaged")
segments=$(readelf -lW "$packaged")
symbols=$(nm -D "$packaged")
sections=$(readelf -SW "$packaged")
grep -q 'BIND_NOW' <<<"$dynamic" || fail "not linked with -z now"
grep -q 'GNU_RELRO' <<<"$segments" || fail "no read-only relocations"
grep -q '__stack_chk_fail' <<<"$symbols" || fail "no stack protector"
grep -q '_chk@' <<<"$symbols" || fail "no fortified functions"
if grep -q ' \.comment ' <<<"$sections"; then
    fail "the program keeps its .comment section"
fi

echo "-- lintian"
# Its tags go to standard output; informational ones (-I) count too, so anything it prints fails
# the stage. Run as root, it also says on standard error that it would rather not, which is left
# out.
lintian --info --display-info "$deb" >"$work/lintian.txt" \
    2> >(grep -v 'running with root privileges' >&2) || fail "lintian failed: $(cat "$work/lintian.txt")"
[ ! -s "$work/lintian.txt" ] || fail "lintian -I: $(cat "$work/lintian.txt")"

echo "-- the same package from another folder"
again="$work/build-again"
cmake -S . -B "$again" -DCMAKE_BUILD_TYPE=Release -DQUENDERLIN_TESTS=OFF -DQUENDERLIN_WERROR=ON \
    >/dev/null
cmake --build "$again" -j4 >/dev/null
(cd "$again" && cpack -G DEB >/dev/null)
cmp "$deb" "$again/$(basename "$deb")" ||
    fail "the package built in $again differs from $deb with SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"
echo "$(basename "$deb"): the same bytes from build-package and from $again"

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
# Dated with the last commit.
release_date=$(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" '+%a, %d %b %Y %H:%M:%S +0000')
grep -qx " -- .*  $release_date" "$work/changelog" ||
    fail "changelog is not dated $release_date: $(tail -n 1 "$work/changelog")"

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
# Justified, the line may hold more than one space between the names.
grep -qE "^ +cat\(1\), +cp\(1\), " "$work/rendered.txt" || fail "manual page lacks SEE ALSO"
# The sections in the order that Debian's pages keep, ENVIRONMENT left out: the tool reads none.
sections=$(sed -n 's/^\.SH //p' "$work/quenderlin.1" | tr -d '"' | tr '\n' '|')
expected_sections="NAME|SYNOPSIS|DESCRIPTION|OPTIONS|EXIT STATUS|AFTER A STOP|SIGNALS|EXAMPLES|"
expected_sections+="FILES|REPORTING BUGS|AUTHORS|SEE ALSO|"
[ "$sections" = "$expected_sections" ] || fail "manual page's sections: $sections"

echo "-- the packaged bash completion"
# Where bash-completion loads it from, as it is in the source tree, readable by all, and at work
# in bash.
completion="$root/usr/share/bash-completion/completions/quenderlin"
cmp dist/bash-completion/quenderlin "$completion" || fail "packaged bash completion differs"
listing=$(dpkg-deb -c "$deb")
grep -qE '^-rw-r--r-- root/root .* \./usr/share/bash-completion/completions/quenderlin$' \
    <<<"$listing" || fail "the bash completion is not a file of root's that all can read"
bash tests/completion_test.sh "$completion" || fail "the packaged bash completion: status $?"

echo "-- a maintainer set when configuring"
maintainer="Quenderlin release team <release@quenderlin.org>"
cmake -S . -B build-package -DQUENDERLIN_MAINTAINER="$maintainer" >/dev/null
rm -f build-package/*.deb
(cd build-package && cpack -G DEB >/dev/null)
[ "$(field Maintainer)" = "$maintainer" ] || fail "Maintainer: $(field Maintainer)"
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/quenderlin/changelog.gz | zcat |
    grep -q "^ -- $maintainer  " || fail "changelog is not signed by $maintainer"

echo "-- cpack -G RPM"
rm -f build-package/*.rpm
(cd build-package && cpack -G RPM >/dev/null)
rpms=(build-package/quenderlin-*.rpm)
[ ${#rpms[@]} -eq 1 ] && [ -f "${rpms[0]}" ] || fail "expected one RPM, found: ${rpms[*]}"
rpm_files=$(rpm -qpl "${rpms[0]}" 2>/dev/null | tr '\n' ' ')
expected_rpm="/usr/bin/quenderlin /usr/share/bash-completion/completions/quenderlin"
expected_rpm+=" /usr/share/doc/quenderlin /usr/share/doc/quenderlin/changelog.gz"
expected_rpm+=" /usr/share/doc/quenderlin/copyright /usr/share/man/man1/quenderlin.1.gz "
[ "$rpm_files" = "$expected_rpm" ] || fail "RPM files: $rpm_files"
[ "$(rpm -qp --queryformat '%{VERSION} %{LICENSE}' "${rpms[0]}" 2>/dev/null)" = "1.00 MIT" ] ||
    fail "RPM version and licence: $(rpm -qp --queryformat '%{VERSION} %{LICENSE}' "${rpms[0]}")"
echo "${rpms[0]}: $rpm_files"

echo "-- the Windows executable's version resource"
cmake -S . -B build-package-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DQUENDERLIN_TESTS=OFF -DQUENDERLIN_WERROR=ON >/dev/null
cmake --build build-package-windows -j4 --target quenderlin >/dev/null
exe=build-package-windows/quenderlin.exe
# Resource type 16 is RT_VERSION.
grep -q 'Entry: ID: 0x000010,' <<<"$(x86_64-w64-mingw32-objdump -p "$exe")" ||
    fail "quenderlin.exe has no version resource"
x86_64-w64-mingw32-objcopy -O binary --only-section=.rsrc "$exe" "$work/rsrc.bin"
python3 .ci/version_resource.py "$work/rsrc.bin" >"$work/version.txt" ||
    fail "the version resource does not read back"
cat "$work/version.txt"
for expected in "FileVersion=1.00" "ProductVersion=1.00" "fixed=1.0.0.0" \
    "LegalCopyright=Copyright (c) 2026 The Quenderlin developers, MIT licence"; do
    grep -qxF "$expected" "$work/version.txt" || fail "version resource: no $expected"
done

echo "-- package checks passed"
