#pragma once

#include "common/file_facts.hpp"
#include "transfer/file_access.hpp"
#include "transfer/raw_calls_posix.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sys/types.h>
#include <unistd.h>

// What the file access of a POSIX system (platform_posix.cpp) shares with the calls beyond POSIX
// (platform_linux.cpp). Both are the operations of the file table, in plain code over the
// system's raw calls (raw_calls_posix.hpp).

inline int descriptor(std::FILE *stream) {
    return fileno(stream);
}

// Closes fd keeping the errno of the failure that made it go.
inline void close_quietly(int fd) {
    int saved = errno;
    raw.close(fd);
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

// A thread that reads ahead reads its batches one call at a time until one takes longer than this
// a source (a disk, not the cache), then through an io_uring ring of its own; where it is zero,
// through the ring from the first batch, which the tests set to take that path.
constexpr std::chrono::microseconds default_ring_after_per_source{20};
extern std::chrono::microseconds ring_after_per_source;
