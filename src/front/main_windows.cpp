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

#include <cstdio>
#include <string>
#include <vector>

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
    if (stdout_is_terminal() != 0) {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        state.progress = progress_update;
        start_console_text();
    }
    expand_masks(&count, &values, windows_mask_matches, windows_name_order);
    int status = run(count, values);
    finish_console_text();
    return status;
}
