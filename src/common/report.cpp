#include "common/report.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

report_writer writer{};
// A text that could not be formatted is lost: the report is then not whole, as after a failed
// write.
bool lost = false;

// The texts said for every source hold no conversion but %s. They are put together here, in
// room, where the C library's formatting would copy each name a byte at a time; answers the
// length, or -1 for a text with other conversions or one that does not fit, which is formatted
// as printf does.
int put_together(char *room, std::size_t size, const char *format, std::va_list arguments) {
    std::size_t length = 0;
    for (const char *p = format; *p != '\0';) {
        const char *piece = p;
        const char *percent = std::strchr(p, '%');
        std::size_t piece_length =
            percent != nullptr ? static_cast<std::size_t>(percent - p) : std::strlen(p);
        p += piece_length;
        if (piece_length == 0) {
            if (p[1] != 's') {
                return -1;
            }
            piece = va_arg(arguments, const char *);
            piece_length = std::strlen(piece);
            p += 2;
        }
        if (piece_length >= size - length) {
            return -1;
        }
        std::memcpy(room + length, piece, piece_length);
        length += piece_length;
    }
    return static_cast<int>(length);
}

} // namespace

void report_to(report_writer given) {
    std::fflush(stdout);
    writer = given;
}

// The text is formatted whole and handed over in one piece; a long one takes room of its own.
void say(const char *format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    if (writer.text == nullptr) {
        lost = std::vfprintf(stdout, format, arguments) < 0 || lost;
        va_end(arguments);
        return;
    }
    char small[512];
    std::va_list again;
    va_copy(again, arguments);
    int length = put_together(small, sizeof small, format, arguments);
    va_end(arguments);
    if (length < 0) {
        va_copy(arguments, again);
        length = std::vsnprintf(small, sizeof small, format, arguments);
        va_end(arguments);
    }
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
        writer.text(small, static_cast<std::size_t>(length));
    } else {
        auto size = static_cast<std::size_t>(length < 0 ? 0 : length) + 1;
        auto *large = length < 0 ? nullptr : static_cast<char *>(std::malloc(size));
        if (large != nullptr) {
            std::vsnprintf(large, size, format, again);
            writer.text(large, size - 1);
            std::free(large);
        }
        lost = lost || large == nullptr;
    }
    va_end(again);
}

int say_flush() {
    int flushed = writer.flush != nullptr                                ? writer.flush()
                  : std::fflush(stdout) != 0 || std::ferror(stdout) != 0 ? -1
                                                                         : 0;
    return lost ? -1 : flushed;
}
