#include "front/terminal.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <locale.h>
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
