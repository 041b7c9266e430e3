#pragma once

#include <cerrno>
#include <cstdio>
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
