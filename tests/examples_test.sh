#!/usr/bin/env bash
# Runs every example command of README.md and the manual page, word for word, on real files of
# the kind it names, and checks what it did: a wrong example costs a user's data. An example
# found in the documents that no scenario below runs fails the test.
#
# usage: examples_test.sh QUENDERLIN_BINARY SOURCE_FOLDER
set -uo pipefail
binary=$(realpath "$1")
source_folder=$(realpath "$2")
for tool in zip unzip 7z tar split; do
    if ! command -v "$tool" >/dev/null; then
        echo "no $tool here: the examples are not checked (Debian: zip unzip p7zip-full)"
        exit 77
    fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

# The examples as the documents show them: command lines in README code blocks and code spans,
# and in the manual page's example blocks, that start with the tool's name. The usage line with
# its brackets is a synopsis, not an example.
documented() {
    {
        sed -n 's/^    \(quenderlin .*\)$/\1/p' "$source_folder/README.md"
        grep -o '`quenderlin [^`]*`' "$source_folder/README.md" | tr -d '`'
        sed -n '/^\.EX$/,/^\.EE$/p' "$source_folder/man/quenderlin.1" | grep '^quenderlin ' |
            sed 's/\\-/-/g'
    } | grep -v '\[-k\]' | sort -u
}

quenderlin() {
    "$binary" "$@"
}

# Runs one example as written, in the scenario's folder, with standard input from the file
# given second (none: the null device); remembers that it ran.
ran=()
example() {
    ran+=("$1")
    eval "$1" <"${2:-/dev/null}" >"$work/report" 2>&1
}

expect_status() { # what, wanted, got
    [ "$2" = "$3" ] || fail "$1: status $3, expected $2; the report: $(cat "$work/report")"
}

fresh() {
    rm -rf "$work/f"
    mkdir "$work/f"
    cd "$work/f" || exit 1
}

some_bytes() { # name, size in KiB
    head -c $(($2 * 1024)) /dev/urandom >"$1"
}

# Logs.
fresh
printf 'line 1\nline 2\n' >all.log
printf 'line 3\r\n\x1a' >today.log
example 'quenderlin -k all.log today.log'
expect_status "append a log" 0 $?
printf 'line 1\nline 2\nline 3\r\n\x1a' | cmp -s - all.log || fail "the log is not the two joined"
[ -f today.log ] || fail "today.log is gone"
# What a program prints, appended through standard input.
printf 'kernel: line 4\n' >printed
example 'quenderlin -k all.log /dev/stdin' printed
expect_status "append standard input" 0 $?
printf 'line 1\nline 2\nline 3\r\n\x1akernel: line 4\n' | cmp -s - all.log ||
    fail "standard input was not appended to the log"

# A download in three parts, joined into a new file; the parts stay.
fresh
some_bytes original.mp4 300
split -n 3 -a 3 --numeric-suffixes=1 original.mp4 video.mp4.
example 'quenderlin video.mp4 video.mp4.001 video.mp4.002 video.mp4.003'
expect_status "join a download" 0 $?
cmp -s original.mp4 video.mp4 || fail "the joined download differs from the original"
[ -f video.mp4.001 ] && [ -f video.mp4.003 ] || fail "the join without -d removed parts"

# A tarball cut with split -b, joined back under -d: tar reads it, and it is the original.
fresh
mkdir tree
some_bytes tree/one 300
some_bytes tree/two 90
tar -czf original.tar.gz tree
cp original.tar.gz backup.tar.gz
split -b 100K backup.tar.gz backup.tar.gz.
rm backup.tar.gz
example 'quenderlin -d backup.tar.gz backup.tar.gz.*'
expect_status "join split parts" 0 $?
cmp -s original.tar.gz backup.tar.gz || fail "the joined tarball differs from the original"
tar -tzf backup.tar.gz >/dev/null || fail "tar cannot read the joined tarball"
ls backup.tar.gz.* >/dev/null 2>&1 && fail "parts were left after -d"
# The same command again, the up arrow and Enter: the shell passes the mask as it is, which names
# no file, and the archive stays whole.
example 'quenderlin -d backup.tar.gz backup.tar.gz.*'
expect_status "the same join again" 3 $?
cmp -s original.tar.gz backup.tar.gz || fail "the join run again changed the tarball"

# A zip file cut with split joins into an archive that unzip tests clean; parts made by zip -s
# are no pieces of one file, and 7z unpacks those from the last part.
fresh
some_bytes data.bin 200
seq 1 20000 >numbers.txt
zip -q archive.zip data.bin numbers.txt
cp archive.zip original.zip
split -b 64K archive.zip archive.zip.
rm archive.zip
quenderlin -d archive.zip archive.zip.* >"$work/report"
expect_status "join a split zip" 0 $?
cmp -s original.zip archive.zip || fail "the joined zip differs from the original"
unzip -tq archive.zip >/dev/null || fail "unzip finds the joined zip broken"
rm archive.zip
mkdir unpacked
zip -q -s 64k archive.zip data.bin numbers.txt
7z x -ounpacked archive.zip >/dev/null || fail "7z cannot unpack the parts made by zip -s"
cmp -s data.bin unpacked/data.bin && cmp -s numbers.txt unpacked/numbers.txt ||
    fail "7z unpacked other files from the parts made by zip -s"

# Parts numbered without leading zeros, joined in number order.
fresh
some_bytes movie.mkv 120
cp movie.mkv original.mkv
for i in $(seq 1 12); do
    dd if=movie.mkv of="movie.mkv.part$i" bs=10K skip=$((i - 1)) count=1 status=none
done
rm movie.mkv
example 'quenderlin -d movie.mkv $(ls -v movie.mkv.part*)'
expect_status "join numbered parts" 0 $?
cmp -s original.mkv movie.mkv || fail "numbered parts were not joined in number order"

# A typo in a -d run, the refused retry, and the retry with -k.
fresh
some_bytes p.aa 40
some_bytes p.ab 40
some_bytes p.ac 7
cat p.aa p.ab p.ac >whole
cp p.aa first
example 'quenderlin -d joined.bin p.aa p.ba p.ac'
expect_status "the run with a typo" 3 $?
[ -f p.aa ] && fail "p.aa was not removed before the typo stopped the run"
example 'quenderlin -d joined.bin p.ab p.ac'
expect_status "the retry without -k" 2 $?
cmp -s first joined.bin || fail "the retry without -k touched joined.bin"
[ -f p.ab ] || fail "the refused retry removed p.ab"
example 'quenderlin -k -d joined.bin p.ab p.ac'
expect_status "the retry with -k" 0 $?
cmp -s whole joined.bin || fail "the retry with -k did not finish the join"

# Standard output into the destination: refused, and the report is not written into it.
fresh
echo a >a
echo b >b
example 'quenderlin out a b > out'
expect_status "output into the destination" 2 $?
[ -s out ] && fail "the refused destination received bytes"

# Parts removed by a first run; the same command again names the joined file as its own source.
fresh
echo one >p1.bin
echo two >p2.bin
example 'quenderlin -d all.bin *.bin'
expect_status "the first run over a mask" 0 $?
example 'quenderlin -d all.bin *.bin'
expect_status "the same run again" 2 $?
printf 'one\ntwo\n' | cmp -s - all.bin || fail "the run again touched all.bin"

cd "$work" || exit 1
while IFS= read -r line; do
    found=0
    for done_line in "${ran[@]}"; do
        [ "$done_line" = "$line" ] && found=1
    done
    [ "$found" = 1 ] || fail "no scenario runs the documented example: $line"
done < <(documented)
count=$(documented | wc -l)
[ "$count" -gt 0 ] || fail "no example found in the documents: the search for them is broken"

echo "$count documented examples checked, $failures failures"
[ "$failures" = 0 ]
