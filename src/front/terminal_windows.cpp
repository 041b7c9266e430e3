#include "front/terminal.hpp"

#include <cstdio>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

HANDLE stdout_handle() {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
}

} // namespace

// The C runtime gives a process without standard handles streams of its own; a file opened later
// does not take their place.
void open_missing_standard_streams() {}

std::int16_t stdout_is_terminal() {
    // _isatty answers yes for every character device, NUL among them; only a console has a
    // console mode.
    DWORD mode = 0;
    return GetConsoleMode(stdout_handle(), &mode) != 0 ? 1 : 0;
}

int terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(stdout_handle(), &info) != 0 && info.dwSize.X > 0) {
        return info.dwSize.X;
    }
    return 80;
}

// Only printable ASCII has a width known here; anything else leaves the indicator out.
int text_columns(const char *text) {
    int columns = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < 0x20 || *p > 0x7e) {
            return -1;
        }
        ++columns;
    }
    return columns;
}
