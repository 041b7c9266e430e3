// The report through the C library's standard output alone, on systems whose entry keeps no
// report of its own for a signal.
#include "common/report.hpp"

#include <cstdarg>
#include <cstdio>

void say(const char *format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stdout, format, arguments);
    va_end(arguments);
}

int say_flush() {
    return std::fflush(stdout) != 0 || std::ferror(stdout) != 0 ? -1 : 0;
}
