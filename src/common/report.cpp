#include "common/report.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

report_writer writer{};
// A text that could not be formatted is lost: the report is then not whole, as after a failed
// write.
bool lost = false;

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
    int length = std::vsnprintf(small, sizeof small, format, arguments);
    va_end(arguments);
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
