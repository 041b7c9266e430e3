#pragma once

#include "common/file_facts.hpp"
#include "transfer/file_access.hpp"

// What the file access of a POSIX system (platform_posix.cpp) shares with the calls beyond POSIX
// (platform_linux.cpp).

// Describes the open file fd; -1 with errno when it cannot.
int describe_descriptor(int fd, file_facts *facts);

// Fills the entries of the table whose calls were found when configuring (QUENDERLIN_HAVE_*):
// the in-kernel copy, the write lease, holes, extended attributes, io_uring. An entry whose calls
// were not found keeps its answer of a system without them.
void add_linux_calls(file_access *table);
