#!/usr/bin/env bash
# The read-ahead on several threads under ThreadSanitizer: the tests of the read-ahead (on one
# thread and on several), of the driver and of the transfer, with real threads and rings behind
# the stand-in (one call at a time and, as ring.*, through the rings), and the tool itself joining
# many small files. Any report of a data race fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash .ci/install-missing cmake g++ make libgtest-dev liburing-dev

cmake -S . -B build-threads -DQUENDERLIN_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer"
cmake --build build-threads -j4
# The memory test measures the tool as shipped, not one built with the sanitizer's shadow memory.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
ctest --test-dir build-threads -j 4 --output-on-failure --no-tests=error \
    -R '^(ring\.)?(ahead_workers_test|ahead_workers_slow|read_ahead_test|transfer_test|transfer_in_memory)\.' \
    -E 'memory_stays_flat' | tee "$PWD/build-threads/threads.log"
# The tests of the threads skip themselves where io_uring is refused; then nothing was tested here.
if grep -q 'ahead_workers_test.*Skipped' build-threads/threads.log; then
    echo "threads: the read-ahead tests were skipped (io_uring refused here); nothing was tested" >&2
    exit 1
fi

# The tool alone, on many small files, with every processor it may use.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/parts"
head -c $((3000 * 1500)) /dev/urandom | (cd "$work/parts" && split -b 1500 -a 4 -d - p)
build-threads/quenderlin "$work/joined" "$work"/parts/p* >/dev/null
cat "$work"/parts/p* | cmp - "$work/joined"
echo "threads: no data race reported; the join equals cat's"
