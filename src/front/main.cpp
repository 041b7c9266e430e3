#include "common/report.hpp"
#include "common/run_state.hpp"
#include "front/progress.hpp"
#include "front/run.hpp"
#include "front/terminal.hpp"

#include <cstdio>

int main(int argc, char **argv) {
    open_missing_standard_streams();
    // On a terminal every text shows the moment it is printed, the progress text before its copy
    // starts; redirected output is buffered, in a buffer a signal can still write out.
    if (stdout_is_terminal() != 0) {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        state.progress = progress_update;
        // Ctrl-C or SIGTERM during a copy erases the indicator and ends the line first.
        progress_write = write_step;
    } else {
        keep_report_for_signals();
    }
    end_report_on_signals();
    int status = run(argc, argv);
    say_flush();
    return status;
}
