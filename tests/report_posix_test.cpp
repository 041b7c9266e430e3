// The report handed to a writer of its own: every text arrives whole, in one piece, as printf
// would format it, whether it holds only names (put together without the C library's formatting)
// or other conversions, and however long it is.
#include "common/report.hpp"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> pieces;

void keep(const char *bytes, std::size_t length) {
    pieces.emplace_back(bytes, length);
}

int nothing_to_flush() {
    return 0;
}

class report_test : public ::testing::Test {
  protected:
    void SetUp() override {
        pieces.clear();
        report_to({keep, nothing_to_flush});
    }
    void TearDown() override {
        report_to({});
    }
};

// What printf makes of a text, for the same format and arguments.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string
printed(const char *format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

// Says the text and keeps what printf makes of it, with one list of arguments for both.
#define SAID(...)                                                                                  \
    do {                                                                                           \
        say(__VA_ARGS__);                                                                          \
        expected.push_back(printed(__VA_ARGS__));                                                  \
    } while (false)

TEST_F(report_test, every_text_arrives_whole_as_printf_formats_it) {
    const std::string long_name(700, 'n');
    const std::string just_fits(511, 'f');
    const std::string just_too_long(512, 'g');
    std::vector<std::string> expected;
    SAID("Copy from %s to %s in progress...", "PART.1", "OUT");
    SAID("Complete!\n");
    SAID("%s", "");
    SAID("%s", long_name.c_str());
    SAID("%s", just_fits.c_str());
    SAID("%s", just_too_long.c_str());
    SAID("Copy from %s to %s in progress...", long_name.c_str(), "OUT");
    SAID("Cut off %lld bytes of an unfinished copy at its end.\n", 12345LL);
    SAID("%s: 100%% of %s\n", "A", "B");

    EXPECT_EQ(pieces, expected);
    EXPECT_EQ(expected[0], "Copy from PART.1 to OUT in progress...");
}

} // namespace
