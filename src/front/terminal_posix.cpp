#include "front/terminal.hpp"

#include "common/report.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <initializer_list>
#include <locale.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <wchar.h>

void open_missing_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // Lands on fd, the lowest free number; nothing else can be done before any output.
            open("/dev/null", O_RDWR);
        }
    }
}

std::int16_t stdout_is_terminal() {
    return isatty(fileno(stdout)) != 0 ? 1 : 0;
}

int terminal_columns() {
    struct winsize size {};
    if (ioctl(fileno(stdout), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    // A terminal that does not tell (a serial line) is taken to be the classic width.
    return 80;
}

// The text is read in the user's character set. That locale is used for this thread and this call
// alone, so nothing else the tool does changes with it.
int text_columns(const char *text) {
    locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (user == static_cast<locale_t>(0)) {
        user = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }
    if (user == static_cast<locale_t>(0)) {
        return -1;
    }
    locale_t before = uselocale(user);
    std::mbstate_t shift{};
    const char *p = text;
    std::size_t left = std::strlen(text);
    int columns = 0;
    while (left > 0) {
        wchar_t c = 0;
        std::size_t n = std::mbrtowc(&c, p, left, &shift);
        int width = n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)
                        ? -1
                        : wcwidth(c);
        if (width < 0) {
            columns = -1;
            break;
        }
        columns += width;
        p += n;
        left -= n;
    }
    uselocale(before);
    freelocale(user);
    return columns;
}

namespace {

// The bytes for a signal, in two slots: the next is filled while the handler may still read the
// current one, then made current with one store.
struct signal_text {
    char bytes[256];
    std::size_t length;
};
signal_text signal_texts[2];
volatile std::sig_atomic_t current_text = 0;

// The report said and not yet handed to the system, where standard output is no terminal: kept
// here rather than in the C library's stream, so that a signal that ends the process still writes
// it out. Its length grows only once its bytes are in place, and it is handed over with the
// signals held off, so that the handler never writes a byte twice or one not yet said.
struct kept_report {
    char bytes[16384];
    volatile std::size_t length;
    bool failed;
};
kept_report kept;

bool write_all(const char *bytes, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = write(STDOUT_FILENO, bytes + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void hold_signals(sigset_t *before) {
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGINT);
    sigaddset(&both, SIGTERM);
    sigprocmask(SIG_BLOCK, &both, before);
}

// Once a write has failed, the rest of the report is dropped, as the stream's error flag would
// have it.
int flush_kept() {
    sigset_t before;
    hold_signals(&before);
    kept.failed = kept.failed || !write_all(kept.bytes, kept.length);
    kept.length = 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return kept.failed ? -1 : 0;
}

void keep_text(const char *bytes, std::size_t length) {
    if (kept.length + length > sizeof kept.bytes) {
        flush_kept();
    }
    if (length > sizeof kept.bytes) {
        sigset_t before;
        hold_signals(&before);
        kept.failed = kept.failed || !write_all(bytes, length);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return;
    }
    std::size_t at = kept.length;
    std::memcpy(kept.bytes + at, bytes, length);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    kept.length = at + length;
}

// Only async-signal-safe calls: the bytes were prepared beforehand. The signal is blocked while
// its handler runs, so the raise is delivered, with the default action now, once it returns.
void end_report_and_leave(int number) {
    int saved = errno;
    write_all(kept.bytes, kept.length);
    const signal_text &text = signal_texts[current_text];
    write_all(text.bytes, text.length);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(number, &plain, nullptr);
    raise(number);
    errno = saved;
}

void keep_for_signal(const char *on_signal) {
    int next = current_text == 0 ? 1 : 0;
    signal_text &text = signal_texts[next];
    std::size_t length = std::strlen(on_signal);
    // Too long a text is dropped whole: a part of the erasure would leave a part of the figures.
    if (length > sizeof text.bytes) {
        length = 0;
    }
    std::memcpy(text.bytes, on_signal, length);
    text.length = length;
    // The slot is whole before the handler may take it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    current_text = next;
}

} // namespace

void keep_report_for_signals() {
    report_to({keep_text, flush_kept});
}

void end_report_on_signals() {
    for (int number : {SIGINT, SIGTERM}) {
        struct sigaction before {};
        if (sigaction(number, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction handler {};
        handler.sa_handler = end_report_and_leave;
        sigemptyset(&handler.sa_mask);
        // Either signal waits while the handler of the other runs: the report is ended once.
        sigaddset(&handler.sa_mask, SIGINT);
        sigaddset(&handler.sa_mask, SIGTERM);
        handler.sa_flags = SA_RESTART;
        sigaction(number, &handler, nullptr);
    }
    // A write past the file-size limit then fails as a write to a full disk does, with the line
    // of the copy that failed, rather than ending the process unreported.
    signal(SIGXFSZ, SIG_IGN);
}

void write_step(const char *step, const char *on_signal) {
    if (step[0] == '\0') {
        keep_for_signal(on_signal);
        return;
    }
    // Held off, so that the bytes kept always match what the terminal shows.
    sigset_t before;
    hold_signals(&before);
    std::fputs(step, stdout);
    keep_for_signal(on_signal);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}
