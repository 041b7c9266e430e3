#pragma once

#include <cstdio>
#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#if QUENDERLIN_HAVE_SCHED_AFFINITY
#include <sched.h>
#endif
#if QUENDERLIN_HAVE_PSEUDO_FILE_SYSTEMS
#include <sys/vfs.h>
#endif
#if QUENDERLIN_HAVE_IO_URING
#include <liburing.h>
#endif

// The calls a POSIX system's file access (platform_posix.cpp, platform_linux.cpp) makes to the
// system, one entry per call, each taking and answering what the call itself does. The file access
// makes them through this table alone, so that a test can put a failing or watching call in place
// of one and see what the operation built on it does. What does not go through it: the liburing
// helpers that only work on memory (getting and preparing a ring's entry, marking a completion
// seen, reading and freeing a probe), and the calls that change only this process's bookkeeping
// (thread attributes, signal masks and sets).
struct raw_calls {
    int (*open)(const char *name, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void *buffer, std::size_t size);
    ssize_t (*pwrite)(int fd, const void *bytes, std::size_t size, off_t at);
    ssize_t (*writev)(int fd, const iovec *parts, int count);
    // Only the commands that take an int, or nothing (which ignore the argument).
    int (*fcntl)(int fd, int command, int argument);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*fstat)(int fd, struct stat *info);
    int (*stat)(const char *name, struct stat *info);
    int (*fsync)(int fd);
    int (*ftruncate)(int fd, off_t length);
    int (*flock)(int fd, int operation);
    int (*dup2)(int fd, int onto);
    int (*poll)(pollfd *fds, nfds_t count, int timeout);
    std::FILE *(*fdopen)(int fd, const char *mode);
    char *(*realpath)(const char *name, char *resolved);
    DIR *(*opendir)(const char *name);
    dirent *(*readdir)(DIR *folder);
    int (*closedir)(DIR *folder);
    long (*sysconf)(int name);
    int (*sigaction)(int signal, const struct sigaction *action, struct sigaction *before);
    int (*pthread_create)(pthread_t *thread, const pthread_attr_t *attributes,
                          void *(*start)(void *), void *argument);
    int (*pthread_join)(pthread_t thread, void **result);
#if QUENDERLIN_HAVE_FDATASYNC
    int (*fdatasync)(int fd);
#endif
#if QUENDERLIN_HAVE_COPY_FILE_RANGE
    ssize_t (*copy_file_range)(int in, off_t *in_at, int out, off_t *out_at, std::size_t length,
                               unsigned flags);
#endif
#if QUENDERLIN_HAVE_PUNCH_HOLE
    int (*fallocate)(int fd, int mode, off_t at, off_t length);
#endif
#if QUENDERLIN_HAVE_XATTR
    ssize_t (*fgetxattr)(int fd, const char *name, void *value, std::size_t size);
    int (*fsetxattr)(int fd, const char *name, const void *value, std::size_t size, int flags);
    int (*fremovexattr)(int fd, const char *name);
#endif
#if QUENDERLIN_HAVE_PSEUDO_FILE_SYSTEMS
    int (*statfs)(const char *name, struct statfs *about);
    int (*fstatfs)(int fd, struct statfs *about);
#endif
#if QUENDERLIN_HAVE_SCHED_AFFINITY
    int (*sched_getaffinity)(pid_t process, std::size_t size, cpu_set_t *set);
#endif
#if QUENDERLIN_HAVE_IO_URING
    // liburing answers a failure as the negated errno.
    int (*io_uring_queue_init)(unsigned entries, io_uring *ring, unsigned flags);
    io_uring_probe *(*io_uring_get_probe_ring)(io_uring *ring);
    int (*io_uring_submit_and_wait)(io_uring *ring, unsigned wait_for);
    int (*io_uring_wait_cqe)(io_uring *ring, io_uring_cqe **done);
    void (*io_uring_queue_exit)(io_uring *ring);
#endif
};

// The table the file access calls through; it starts out with the system's calls.
extern raw_calls raw;
raw_calls system_raw_calls();
