#pragma once

#include "common/file_facts.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Every call that the file operations make to the system goes through this table, so that a test
// can put a failing or watching call in place of the real one. Each platform file fills it with
// that system's calls. Unless said otherwise an entry answers as a C library call does: a null
// pointer, or -1 with errno set, on failure.
struct file_access {
    // Opens a source; mode is "rb".
    std::FILE *(*open)(const char *name, const char *mode);
    // Opens the destination for writing without emptying it, as a stream of mode "ab" (every
    // write at the file's end) when append is 1, else "wb" at its start. With create 0 the file
    // must exist (ENOENT otherwise); with create 1 it is created, and must not exist yet (EEXIST
    // otherwise), so that a file this run did not create is never taken for a new one.
    std::FILE *(*open_kept)(const char *name, std::int16_t append, std::int16_t create);
    // Empties a regular file opened by open_kept.
    int (*empty)(std::FILE *stream);
    // Takes an exclusive lock on the destination for as long as the process runs, waiting for
    // another holder to let go. A file system without locks answers 0.
    int (*lock)(std::FILE *stream);
    int (*close)(std::FILE *stream);
    int (*remove)(const char *name);
    void *(*allocate)(std::size_t size); // released with std::free
    // The kind, size, last change and identity of an open file, or of the file a name leads to.
    int (*facts)(std::FILE *stream, file_facts *facts);
    int (*name_facts)(const char *name, file_facts *facts);
    // Makes what was written to the stream's file durable on storage. A file that is not on
    // storage (a pipe, a device) answers -1 with EINVAL.
    int (*sync)(std::FILE *stream);
    // Opens the folder that a file of this name is created in, for sync_folder; answers a handle
    // that is 0 or more. Where the system keeps folder entries durable by itself, any handle.
    int (*open_folder_of)(const char *file_name);
    // Makes the entries of the folder durable.
    int (*sync_folder)(int folder);
    // Makes this process the only writer at the end of an appended file for one in-kernel step:
    // answers 0 once no other process can open the file until release_end and the position is at
    // its end, with the append flag lifted for the kernel; -1 when another process has the file
    // open or the system cannot promise it.
    int (*claim_end)(std::FILE *stream);
    // Puts the append flag back and lets other processes in again; -1 when the flag could not be
    // put back.
    int (*release_end)(std::FILE *stream);
    // Copies up to length bytes inside the kernel from in's position to out's position, advancing
    // both; answers the bytes copied, 0 at the end of the source. Where there is no such copy:
    // -1 with ENOSYS.
    std::int64_t (*copy_range)(std::FILE *in, std::FILE *out, std::size_t length);
};

extern file_access files;

// The system's own calls; the table starts out with them.
file_access system_file_access();

// The C library's calls, for the systems' tables to share. Windows opens and removes by name
// through its wide calls instead: the C library's take names in the ANSI code page.
std::FILE *open_stream(const char *name, const char *mode);
int close_stream(std::FILE *stream);
int remove_file(const char *name);
void *allocate_memory(std::size_t size);
