// The process entry on Windows: the entry of the other systems (front/main.cpp), with the command
// line taken as UTF-16, the wildcard masks expanded here, and the report shown on a console as
// UTF-16 text. Linked with -municode, so that the C runtime hands over the command line as the
// system holds it: narrow arguments would have passed through the ANSI code page, which turns
// a character it lacks into a look-alike (a fullwidth R into R, a fullwidth hyphen into the -
// of a switch).
#include "common/names_windows.hpp"
#include "common/run_state.hpp"
#include "front/masks.hpp"
#include "front/masks_windows.hpp"
#include "front/progress.hpp"
#include "front/run.hpp"
#include "front/terminal.hpp"
#include "front/terminal_windows.hpp"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

// Formatted printing, as the C library's printf family reaches it here: the text is formatted
// whole and handed to the stream in one write, where it waits in the stream's buffer like any other
// write. The runtime's own would hand it over a character at a time, and wine's C runtime writes
// the buffer out at every line end so handed over: the banner of a run refused because standard
// output is its destination would already be in that file when the run drops its report.
extern "C" int __cdecl __mingw_vfprintf(std::FILE *stream, const char *format, va_list arguments) {
    char small[512];
    va_list again;
    va_copy(again, arguments);
    int length = __mingw_vsnprintf(small, sizeof small, format, arguments);
    const char *text = small;
    std::string large;
    if (length >= static_cast<int>(sizeof small)) {
        large.resize(static_cast<std::size_t>(length) + 1);
        __mingw_vsnprintf(large.data(), large.size(), format, again);
        text = large.data();
    }
    va_end(again);
    if (length < 0) {
        return length;
    }
    auto size = static_cast<std::size_t>(length);
    return std::fwrite(text, 1, size, stream) == size ? length : -1;
}

int wmain(int argc, wchar_t **argv) {
    // Each argument is converted to UTF-8 once; the file access converts it back for each call.
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(utf8_from_utf16(argv[i]));
    }
    std::vector<char *> vector;
    for (std::string &argument : arguments) {
        vector.push_back(argument.data());
    }
    vector.push_back(nullptr);
    int count = argc;
    char **values = vector.data();

    open_missing_standard_streams();
    // Ctrl-C or Ctrl-Break: the run stops where it is; on a console the indicator is erased and
    // the line ended first.
    end_line_on_console_break();
    if (stdout_is_terminal() != 0) {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        state.progress = progress_update;
        progress_write = write_console_step;
        start_console_text();
    }
    char **typed = values;
    int typed_count = count;
    expand_masks(&count, &values, windows_mask_matches, windows_name_order);
    // Only the arguments that masks gave stand for the exact files listed: a typed name, the
    // destination's among them, means the same whatever else is on the line.
    keep_found_names(typed_count, typed, values);
    int status = run(count, values);
    finish_console_text();
    return status;
}
