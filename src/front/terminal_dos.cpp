#include "front/terminal.hpp"

#include "common/display.hpp"

#include "dos/dos_call.hpp"

// DOS opens the five standard handles for every program; none can be missing.
void open_missing_standard_streams() {}

// The console is a device that says it is the console's output; NUL and a printer are devices
// too, but not terminals.
std::int16_t stdout_is_terminal() {
    std::uint16_t info = 0;
    return dos_device_info(1, &info) != 0 && (info & dos_info_device) != 0 &&
                   (info & dos_info_console_out) != 0
               ? 1
               : 0;
}

// The standard text mode; DOS has no live indicator that would ask.
int terminal_columns() {
    return 80;
}

// Only printable ASCII has a width known here.
int text_columns(const char *text) {
    return ascii_columns(text);
}
