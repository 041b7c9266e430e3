#!/usr/bin/env bash
# The POSIX file access makes every call of the system through its table of raw calls: the
# objects of platform_posix.cpp and platform_linux.cpp may name, of the C library, only what works
# on memory or on this process's own bookkeeping (the same list as at the head of
# raw_calls_posix.hpp and file_access.hpp). A call made past the table fails here, by name.
# Usage: seam_test.sh OBJECT...; 77 when nm is missing.
set -euo pipefail
command -v nm >/dev/null || exit 77

allowed='^(__errno_location|fileno|stdout|free|malloc|memcpy|memmove|memset|memcmp|strlen|__isoc99_sscanf|__sched_cpucount|sigfillset|sigemptyset|pthread_attr_init|pthread_attr_destroy|pthread_attr_setstacksize|pthread_sigmask|io_uring_free_probe|raw|_GLOBAL_OFFSET_TABLE_|__stack_chk_fail|_Unwind_Resume|__gxx_personality_v0|__cxa_[a-z_]+|__dso_handle|__(a|ub|t)san_.*|__sanitizer_.*|__ubsan_.*|__tls_get_addr)$'
checked=0
status=0
# ctest hands a list of objects over as one argument, its items split by semicolons.
IFS=';' read -r -a objects <<<"$(IFS=';' && echo "$*")"
for object in "${objects[@]}"; do
    case "$object" in
    */platform_posix.cpp.o | */platform_linux.cpp.o) ;;
    *) continue ;;
    esac
    checked=$((checked + 1))
    if ! undefined=$(nm -u "$object" | awk '{print $2}'); then
        echo "seam_test.sh: nm cannot read $object" >&2
        exit 1
    fi
    # An object that names no table of raw calls is not the file access this test is for.
    if ! grep -qx raw <<<"$undefined"; then
        echo "seam_test.sh: $(basename "$object") makes no call through the table of raw calls" >&2
        exit 1
    fi
    # C symbols only: C++ ones (_Z...) are the tool's own functions or the standard library's.
    past=$(grep -v '^_Z' <<<"$undefined" | grep -Ev "$allowed" || true)
    if [ -n "$past" ]; then
        echo "$(basename "$object") calls past the table of raw calls:" $past >&2
        status=1
    fi
done
if [ "$checked" -ne 2 ]; then
    echo "seam_test.sh: expected the objects of platform_posix.cpp and platform_linux.cpp" >&2
    exit 1
fi
exit $status
