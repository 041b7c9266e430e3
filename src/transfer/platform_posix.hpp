#pragma once

#include "common/file_facts.hpp"
#include "transfer/file_access.hpp"

#include <cerrno>
#include <cstdio>
#include <sys/types.h>
#include <unistd.h>

// What the file access of a POSIX system (platform_posix.cpp) shares with the calls beyond POSIX
// (platform_linux.cpp).

inline int descriptor(std::FILE *stream) {
    return fileno(stream);
}

// Closes fd keeping the errno of the failure that made it go.
inline void close_quietly(int fd) {
    int saved = errno;
    close(fd);
    errno = saved;
}

// Describes the open file fd; -1 with errno when it cannot.
int describe_descriptor(int fd, file_facts *facts);

// Whether the device's file system is one whose files' sizes say nothing of what a read gives
// (/proc, /sys); asked through fd, an open descriptor of the file, or else its name. false where
// the kinds of file system cannot be told apart.
bool on_pseudo_file_system(dev_t device, const char *name, int fd);

// Fills the entries of the table whose calls were found when configuring (QUENDERLIN_HAVE_*):
// the in-kernel copy, the write lease, holes, extended attributes, io_uring. An entry whose calls
// were not found keeps its answer of a system without them.
void add_linux_calls(file_access *table);
