#include "front/terminal_windows.hpp"
#include "front/terminal.hpp"

#include "common/display.hpp"
#include "common/names_windows.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <string_view>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// The console standard output showed on, while the relay writes to it; else null.
HANDLE console = nullptr;
HANDLE relay_thread = nullptr;

// Held while a step is printed and its bytes for the key are kept, while the relay is ended, and,
// from the key on, by the handler: the bytes kept always match what was printed.
SRWLOCK step_lock = SRWLOCK_INIT;
// The bytes for the key, with CR LF line ends as the console takes them.
std::string kept_for_key;
// The run's thread, stopped at the key.
HANDLE run_thread = nullptr;

HANDLE stdout_handle() {
    return console != nullptr ? console : reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
}

void show(std::string_view bytes) {
    std::wstring text;
    utf16_from_utf8(bytes, &text);
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        auto part = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 4096));
        if (WriteConsoleW(console, text.data() + done, part, &written, nullptr) == 0 ||
            written == 0) {
            return;
        }
        done += written;
    }
}

// Shows what arrives through the pipe until its writing end closes. A character whose bytes
// arrive in two reads waits for the rest, so that it is shown whole.
DWORD WINAPI relay(void *pipe) {
    auto from = static_cast<HANDLE>(pipe);
    std::string pending;
    char chunk[1024];
    DWORD got = 0;
    while (ReadFile(from, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0) {
        pending.append(chunk, got);
        std::size_t complete = utf8_complete_length(pending);
        show(std::string_view(pending).substr(0, complete));
        pending.erase(0, complete);
    }
    show(pending);
    CloseHandle(from);
    return 0;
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
    return ascii_columns(text);
}

void start_console_text() {
    HANDLE process = GetCurrentProcess();
    HANDLE shown = stdout_handle();
    HANDLE own = nullptr;
    HANDLE from = nullptr;
    HANDLE to = nullptr;
    // A handle of its own: moving the pipe in closes the one standard output had.
    if (DuplicateHandle(process, shown, process, &own, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
        return;
    }
    if (CreatePipe(&from, &to, nullptr, 0) == 0) {
        CloseHandle(own);
        return;
    }
    // Text mode, as the console's was: every "\n" printed arrives as CR LF.
    int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(to), _O_TEXT);
    if (fd < 0) {
        CloseHandle(to);
        CloseHandle(from);
        CloseHandle(own);
        return;
    }
    console = own;
    relay_thread = CreateThread(nullptr, 0, relay, from, 0, nullptr);
    if (relay_thread == nullptr) {
        _close(fd);
        CloseHandle(from);
    } else if (_dup2(fd, _fileno(stdout)) != 0) {
        // The relay sees its pipe close, and ends.
        _close(fd);
        WaitForSingleObject(relay_thread, INFINITE);
        CloseHandle(relay_thread);
        relay_thread = nullptr;
    } else {
        _close(fd);
        return;
    }
    CloseHandle(console);
    console = nullptr;
}

void finish_console_text() {
    AcquireSRWLockExclusive(&step_lock);
    if (relay_thread != nullptr) {
        std::fflush(stdout);
        // The pipe's only writing end: the relay reads to its end, then ends.
        _close(_fileno(stdout));
        WaitForSingleObject(relay_thread, INFINITE);
        CloseHandle(relay_thread);
        relay_thread = nullptr;
        CloseHandle(console);
        console = nullptr;
    }
    ReleaseSRWLockExclusive(&step_lock);
}

namespace {

// Runs on a thread of the system's own. Only system calls once the run's thread is stopped: it
// may hold a lock of the C runtime. The lock is never let go: the process ends here.
BOOL WINAPI end_line_and_leave(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    AcquireSRWLockExclusive(&step_lock);
    if (run_thread != nullptr) {
        SuspendThread(run_thread);
    }
    // Standard output's own handle: the relay's pipe, the console, or a file or pipe elsewhere,
    // where nothing is kept.
    auto out = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
    if (out != INVALID_HANDLE_VALUE && !kept_for_key.empty()) {
        DWORD written = 0;
        WriteFile(out, kept_for_key.data(), static_cast<DWORD>(kept_for_key.size()), &written,
                  nullptr);
    }
    if (relay_thread != nullptr) {
        // The relay shows what the pipe still holds, these bytes last, and ends.
        CloseHandle(out);
        WaitForSingleObject(relay_thread, 5000);
    }
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

} // namespace

void end_line_on_console_break() {
    HANDLE process = GetCurrentProcess();
    if (DuplicateHandle(process, GetCurrentThread(), process, &run_thread, THREAD_SUSPEND_RESUME,
                        FALSE, 0) == 0) {
        run_thread = nullptr;
    }
    SetConsoleCtrlHandler(end_line_and_leave, TRUE);
}

void write_console_step(const char *step, const char *on_signal) {
    AcquireSRWLockExclusive(&step_lock);
    if (step[0] != '\0') {
        std::fputs(step, stdout);
    }
    kept_for_key.clear();
    for (const char *c = on_signal; *c != '\0'; ++c) {
        if (*c == '\n') {
            kept_for_key += '\r';
        }
        kept_for_key += *c;
    }
    ReleaseSRWLockExclusive(&step_lock);
}
