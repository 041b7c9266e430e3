// Linked into QCALLS.EXE, a test build of the tool: every sync of the destination and every
// removal of a source is written to CALLS.LOG in the current folder as it happens, so that the
// host can see that the destination is committed (INT 21h/68h) before each source goes.
#include "transfer/file_access.hpp"

#include "dos/start.hpp"

#include <cstdio>

namespace {

file_access system_calls;

void log_line(const char *what, const char *name) {
    std::FILE *log = std::fopen("CALLS.LOG", "ab");
    if (log != nullptr) {
        std::fputs(what, log);
        std::fputs(name, log);
        std::fputs("\n", log);
        std::fclose(log);
    }
}

int logged_sync(std::FILE *stream) {
    int answer = system_calls.sync(stream);
    log_line(answer == 0 ? "commit" : "commit failed", "");
    return answer;
}

int logged_remove(const char *name) {
    log_line("delete ", name);
    return system_calls.remove(name);
}

} // namespace

// Runs before main, once every static initialiser has filled the table.
void dos_before_main() {
    system_calls = files;
    files.sync = logged_sync;
    files.remove = logged_remove;
}
