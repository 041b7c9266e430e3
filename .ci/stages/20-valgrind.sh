#!/usr/bin/env bash
# Memory check of the tool itself under valgrind's memcheck, built without sanitizers: typical
# joins with and without -k and -d, through the batches of small files, the in-kernel copy (of a
# file with holes too) and the stream copy, and the early endings. Any memory error or a definite
# or indirect leak fails the stage. The destination stream is left for the end of the process to
# close, so it shows as "still reachable", which is fine.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash .ci/install-missing cmake g++ make liburing-dev valgrind

# With the shared C library: memcheck follows memory through its calls (malloc, free).
cmake -S . -B build-valgrind -DQUENDERLIN_WERROR=ON -DQUENDERLIN_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENDERLIN_STATIC=OFF
cmake --build build-valgrind -j4
tool="$PWD/build-valgrind/quenderlin"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

memcheck_status=99
failures=0

# check EXPECTED-STATUS ARGS...: runs the tool under memcheck and compares its exit status.
check() {
    local expected="$1"
    shift
    local status=0
    valgrind --quiet --error-exitcode="$memcheck_status" --leak-check=full \
        --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
        --track-fds=no "$tool" "$@" >stdout.txt 2>memcheck.txt || status=$?
    if [ "$status" -ne "$expected" ]; then
        echo "FAIL: quenderlin $* ended with $status, expected $expected" \
            "($memcheck_status means memcheck found errors)"
        cat memcheck.txt
        failures=$((failures + 1))
    else
        echo "ok: quenderlin $* ($status)"
    fi
}

make_parts() {
    head -c 16384 /dev/urandom >part1
    head -c 100001 /dev/urandom >part2
    : >part3
    head -c 7 /dev/urandom >part4
    cat part1 part2 part3 part4 >expected
}

same_bytes() {
    if ! cmp -s "$1" "$2"; then
        echo "FAIL: $1 differs from $2"
        failures=$((failures + 1))
    fi
}

make_parts
check 0 joined part1 part2 part3 part4
same_bytes joined expected

printf 'old\r\n' >kept
cat kept expected >kept.expected
check 0 -k kept part1 part2 part3 part4
same_bytes kept kept.expected

check 0 -d removed part1 part2 part3 part4
same_bytes removed expected
for p in part1 part2 part3 part4; do
    if [ -e "$p" ]; then
        echo "FAIL: $p was not removed"
        failures=$((failures + 1))
    fi
done

make_parts
cp kept.expected kept
cat kept.expected expected >kept.expected2
check 0 -K kept -D part1 part2 part3 part4
same_bytes kept kept.expected2

# A pipe as destination or as source takes the stream copy. Under -d a destination that keeps no
# bytes is refused before any source is read.
make_parts
mkfifo fifo
cat fifo >fifo.out &
reader=$!
check 0 fifo part1 part2 part3 part4
wait "$reader"
same_bytes fifo.out expected
check 2 -d /dev/null part1 part2
make_parts
cat part1 >piped.expected
head -c 50000 /dev/urandom >>piped.expected
check 0 piped part1 <(tail -c 50000 piped.expected)
same_bytes piped piped.expected

# Many small sources go in batches read through io_uring; a missing one ends the run.
mkdir many
for i in $(seq 1 300); do head -c $((i * 7)) /dev/urandom >"many/s$i"; done
check 0 joined-many many/s*
cat many/s* >many.expected
same_bytes joined-many many.expected
check 3 joined-many many/s1 many/s2 missing many/s3

# A source with holes: its data is copied, its holes kept.
head -c 70000 /dev/urandom >holes
truncate -s 3M holes
head -c 5000 /dev/urandom >>holes
check 0 joined-holes holes holes
cat holes holes >holes.expected
same_bytes joined-holes holes.expected

# The early endings: usage, too few arguments, a destination that cannot be opened, a missing
# source, the destination named as a source, a source that cannot be removed, and the retry
# without -k of a -d run cut short, refused since the destination holds a removed source.
make_parts
check 1
check 1 -k only
check 2 no/such/folder/out part1
check 3 -d cut part1 missing part2
check 2 cut part2
check 0 -k -d cut part2
check 3 -k out part3 out
check 4 -d out4 /proc/version part4

if [ "$failures" -ne 0 ]; then
    echo "valgrind stage: $failures failure(s)"
    exit 1
fi
echo "valgrind stage: all runs clean"
