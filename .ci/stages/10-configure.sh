#!/usr/bin/env bash
# The builds a machine without the optional parts gets, each in a folder of its own: without
# liburing (CMake told not to find it), without GoogleTest (the tool builds, and the README's
# test command fails with the reason), and with POSIX calls alone, as on a system that has none
# of Linux's own (the quick tests pass).
set -euo pipefail
cd "$(dirname "$0")/../.."

bash .ci/install-missing cmake g++ make libgtest-dev liburing-dev

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/quenderlin-configure.XXXXXX")
trap 'rm -rf "$work"' EXIT

# join_check BUILD: the built tool joins a few small files and a larger one, byte for byte.
join_check() {
    local tool="$PWD/$1/quenderlin" i
    mkdir "$work/$1"
    (
        cd "$work/$1"
        for i in 1 2 3 4 5 6 7 8; do head -c $((i * 999)) /dev/urandom >"s$i"; done
        head -c 3000000 /dev/urandom >large
        "$tool" joined s1 s2 s3 s4 large s5 s6 s7 s8 >report || fail "$1: join status $?"
        cat s1 s2 s3 s4 large s5 s6 s7 s8 | cmp - joined || fail "$1: the join differs"
    )
}

echo "-- without liburing"
cmake -S . -B build-no-liburing -DQUENDERLIN_WERROR=ON -DQUENDERLIN_TESTS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_Liburing=ON >"$work/configure.txt"
grep -q "^-- io_uring: liburing's static library or header not found" "$work/configure.txt" ||
    fail "configure did not say that io_uring is left out: $(cat "$work/configure.txt")"
cmake --build build-no-liburing -j4 --target quenderlin >/dev/null
# Listings are taken whole before grep -q looks at them: under pipefail a listing cut off at the
# first match would count as none.
if grep -q io_uring <<<"$(nm build-no-liburing/quenderlin)"; then
    fail "the build without liburing holds io_uring calls"
fi
join_check build-no-liburing

echo "-- without GoogleTest: the README's commands"
cmake -S . -B build-no-gtest -DQUENDERLIN_WERROR=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    >"$work/configure.txt"
grep -q "^-- Tests: the tests are not built: GoogleTest was not found (Debian: libgtest-dev)" \
    "$work/configure.txt" || fail "configure did not say why the tests are not built"
# The README's commands, in that folder; its cache keeps GoogleTest unfound.
declare -A commands
for marker in '# build, then join two files' '# build, then run every test'; do
    line=$(grep -F -- " $marker" README.md | sed 's/^ *//')
    commands["$marker"]=$(sed -E 's#(-B|--build|--test-dir) build( |$)#\1 build-no-gtest\2#g;
        s#build/#build-no-gtest/#g' <<<"$line")
done
echo "+ ${commands['# build, then join two files']}"
bash -c "set -e; ${commands['# build, then join two files']}" >/dev/null ||
    fail "the README's first command failed without GoogleTest"
status=0
bash -c "set -e; ${commands['# build, then run every test']}" >"$work/tests.txt" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "the README's test command passed without any test"
grep -q "Quenderlin: the tests are not built: GoogleTest was not found (Debian: libgtest-dev)" \
    "$work/tests.txt" || fail "the test command did not say why: $(cat "$work/tests.txt")"
echo "the test command failed as it should: $(grep 'Quenderlin: ' "$work/tests.txt")"

echo "-- POSIX calls alone"
cmake -S . -B build-posix -DQUENDERLIN_WERROR=ON -DQUENDERLIN_LINUX_CALLS=OFF \
    >"$work/configure.txt"
grep "^-- System calls found: FDATASYNC ST_MTIM; not found or not used: " "$work/configure.txt" ||
    fail "calls beyond POSIX were used: $(grep 'System calls' "$work/configure.txt")"
cmake --build build-posix -j4 >/dev/null
posix_symbols=$(nm -C build-posix/quenderlin)
for call in copy_file_range io_uring fallocate F_SETLEASE; do
    if grep -qw "$call" <<<"$posix_symbols"; then
        fail "the POSIX build calls $call"
    fi
done
join_check build-posix
ctest --test-dir build-posix -j 4 -LE slow --output-on-failure
echo "-- configure checks passed"
