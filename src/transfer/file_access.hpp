#pragma once

#include "common/file_facts.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Every call that the file operations make to the system goes through this table, so that a test
// can put a failing call in place of the real one. Each entry answers as the C library call it
// stands for: a null pointer, or -1 with errno set, on failure.
struct file_access {
    std::FILE *(*open)(const char *name, const char *mode);
    int (*remove)(const char *name);
    void *(*allocate)(std::size_t size); // released with std::free
    // Makes what was written to the file behind the descriptor durable on storage.
    int (*sync)(int fd);
    // Makes the folder entry of the named file durable.
    int (*sync_folder_of)(const char *file_name);
    // Copies up to length bytes inside the kernel from in_fd's position to out_fd's position,
    // advancing both; answers the bytes copied, 0 at the end of the source.
    std::int64_t (*copy_range)(int in_fd, int out_fd, std::size_t length);
};

extern file_access files;

// The system's own calls; the table starts out with them.
file_access system_file_access();

// Reads the kind, size and identity of an open stream's file; answers 0 when the system cannot.
std::int16_t read_facts(std::FILE *stream, file_facts *facts);
