#pragma once

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/types.h>

// A stream over memory whose reads or writes fail on demand, made with glibc's fopencookie, for
// putting a faulty source or destination in the file operations' hands. Windows's C runtime
// offers no way to give a stream calls of one's own: there fault_stream answers a null pointer,
// and the tests that need it skip themselves.
struct fault_plan {
    std::string data;                         // what reads deliver
    std::size_t reads_before_failure = npos;  // bytes read before every read fails
    std::size_t writes_before_failure = npos; // bytes taken before every write fails
    int failure = EIO;                        // errno of a failed read or write
    std::string written;                      // what writes delivered
    std::size_t read_at = 0;
    bool closed = false;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

std::FILE *fault_stream(fault_plan *plan, const char *mode);
