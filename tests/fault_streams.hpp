#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// A stream over memory whose reads or writes fail from a chosen byte on, made with glibc's
// fopencookie, for putting a faulty source or destination in the file operations' hands. It stops
// failing after a number of failed calls, so that a copy that misses a failure ends rather than
// spinning: from then on reads find the end and writes work again. Windows's C runtime offers no
// way to give a stream calls of one's own: the tests that need these streams are POSIX's.
struct fault_plan {
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::string data;           // what reads deliver
    std::size_t fail_at = npos; // the byte of the stream at which reads or writes fail
    int error = EIO;            // errno of a failed read or write
    int failures = 64;          // failed calls before the stream stops failing
    std::string written;        // what writes delivered
    std::size_t read_at = 0;
    int failed = 0;
    bool closed = false;
};

std::FILE *fault_stream(fault_plan *plan, const char *mode);

// A regular file kept in memory, for the file-access stand-in's file system in memory.
struct memory_file {
    std::string bytes;
    std::int64_t modified = 0; // moves on with every change to its bytes
    std::uint64_t number = 0;  // its identity, one number per file made
    std::string mark;          // the text of the join's mark; empty when it carries none
};

// A stream over a file in memory: mode "rb" reads it from its start, "r+b" writes over it from its
// start, "ab" writes at its end. The file lives on while the stream is open, though its name be
// removed. On POSIX the stream reads and writes the memory itself; Windows's C runtime has no such
// streams, and there it goes through an unnamed file of its own, which settle_memory_stream
// copies back.
std::FILE *memory_stream(const std::shared_ptr<memory_file> &file, const char *mode);
// Brings the file's bytes up to date with what the stream wrote.
void settle_memory_stream(std::FILE *stream);
// Cuts the file under an open stream to at most length bytes; a stream that stood past that
// writes from there.
void cut_memory_stream(std::FILE *stream, std::size_t length);
// Settles and closes the stream.
int close_memory_stream(std::FILE *stream);
