#include "front/progress.hpp"

#include <cstdio>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

std::int16_t stdout_is_terminal() {
    // _isatty answers yes for every character device, NUL among them; only a console has a
    // console mode.
    DWORD mode = 0;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
    return GetConsoleMode(handle, &mode) != 0 ? 1 : 0;
}
