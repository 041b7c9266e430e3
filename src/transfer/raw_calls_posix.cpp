/*
 * Builds the table of POSIX calls that the file access makes, each entry the system's own
 * function, and sets the global table to it at start-up. An entry for an optional call exists and
 * is filled only when its QUENDERLIN_HAVE_* switch is set, so the struct and this initializer must
 * agree switch by switch.
 */
#include "transfer/raw_calls_posix.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#if QUENDERLIN_HAVE_XATTR
#include <sys/xattr.h>
#endif

raw_calls system_raw_calls() {
    // open and fcntl are variadic, so their addresses do not fit the table's three-argument
    // pointers; a lambda without captures converts to such a pointer and forwards all three
    // arguments.
    return {
        // open and fcntl take their last argument only for some flags and commands: given always.
        .open = [](const char *name, int flags, mode_t mode) { return ::open(name, flags, mode); },
        .close = ::close, .read = ::read, .pwrite = ::pwrite, .writev = ::writev,
        .fcntl = [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
        .lseek = ::lseek, .fstat = ::fstat, .stat = ::stat, .fsync = ::fsync,
        .ftruncate = ::ftruncate, .flock = ::flock, .dup2 = ::dup2, .poll = ::poll,
        .fdopen = ::fdopen, .realpath = ::realpath, .opendir = ::opendir, .readdir = ::readdir,
        .closedir = ::closedir, .sysconf = ::sysconf, .sigaction = ::sigaction,
        .pthread_create = ::pthread_create, .pthread_join = ::pthread_join,
#if QUENDERLIN_HAVE_FDATASYNC
        .fdatasync = ::fdatasync,
#endif
#if QUENDERLIN_HAVE_COPY_FILE_RANGE
        .copy_file_range = ::copy_file_range,
#endif
#if QUENDERLIN_HAVE_PUNCH_HOLE
        .fallocate = ::fallocate,
#endif
#if QUENDERLIN_HAVE_XATTR
        .fgetxattr = ::fgetxattr, .fsetxattr = ::fsetxattr, .fremovexattr = ::fremovexattr,
#endif
#if QUENDERLIN_HAVE_PSEUDO_FILE_SYSTEMS
        .statfs = ::statfs, .fstatfs = ::fstatfs,
#endif
#if QUENDERLIN_HAVE_SCHED_AFFINITY
        .sched_getaffinity = ::sched_getaffinity,
#endif
#if QUENDERLIN_HAVE_IO_URING
        .io_uring_queue_init = ::io_uring_queue_init,
        .io_uring_get_probe_ring = ::io_uring_get_probe_ring,
        .io_uring_submit_and_wait = ::io_uring_submit_and_wait,
        .io_uring_wait_cqe = ::io_uring_wait_cqe, .io_uring_queue_exit = ::io_uring_queue_exit,
#endif
    };
}

// Filled by dynamic initialization before main runs; system_raw_calls gives the system's entries
// again, from which one that was replaced can be set back.
raw_calls raw = system_raw_calls();
