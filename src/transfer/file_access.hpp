#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Every call that the file operations make to the system goes through this table, so that a test
// can put a failing call in place of the real one. Each entry answers as the C library call it
// stands for: a null pointer, or -1 with errno set, on failure.
struct file_access {
    std::FILE *(*open)(const char *name, const char *mode);
    int (*remove)(const char *name);
    void *(*allocate)(std::size_t size);
    // Makes what was written to the file behind the descriptor durable on storage.
    int (*sync)(int fd);
    // Makes the folder entry of the named file durable.
    int (*sync_folder_of)(const char *file_name);
    // Copies up to length bytes inside the kernel from in_fd's position to out_fd at *out_offset,
    // advancing both; answers the bytes copied, 0 at the end of the source.
    std::int64_t (*copy_range)(int in_fd, int out_fd, std::int64_t *out_offset, std::size_t length);
};

extern file_access files;

// The system's own calls; the table starts out with them.
file_access system_file_access();

// Identity and kind of open files, answered 1 or 0.
std::int16_t is_regular_file(std::FILE *stream);
std::int16_t same_file(std::FILE *a, std::FILE *b);
// The size of a regular file, -1 for anything else.
std::int64_t file_size(std::FILE *stream);
