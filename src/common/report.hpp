#pragma once

#include <cstddef>

// The report: every text the tool prints goes to standard output through say, formatted as by
// printf. By default it goes through the C library's stream; on POSIX (report.cpp) the process
// entry may hand it to a writer of its own instead (report_to), which keeps what is said where a
// signal handler can still write it out. Elsewhere (report_stdio.cpp) the stream is all.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void say(const char *format, ...);

// Hands everything said so far to the system: 0 when it was all written, -1 when standard output
// failed, now or earlier.
int say_flush();

// A writer of the report: text takes what say formats, flush hands it all to the system.
struct report_writer {
    void (*text)(const char *bytes, std::size_t length);
    int (*flush)();
};

// POSIX: from now on the report goes to the writer; one with null members puts the stream back.
void report_to(report_writer writer);
