// The report handed to a writer of its own: every text arrives whole, in one piece, as printf
// would format it, whether it holds only names (put together without the C library's formatting)
// or other conversions, and however long it is.
#include "common/report.hpp"

#include <gtest/gtest.h>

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

TEST_F(report_test, every_text_arrives_whole_as_printf_formats_it) {
    const std::string long_name(700, 'n');
    const std::string just_fits(511, 'f');
    const std::string just_too_long(512, 'g');
    say("Copy from %s to %s in progress...", "PART.1", "OUT");
    say("Complete!\n");
    say("%s", "");
    say("%s", long_name.c_str());
    say("%s", just_fits.c_str());
    say("%s", just_too_long.c_str());
    say("Copy from %s to %s in progress...", long_name.c_str(), "OUT");
    say("Cut off %lld bytes of an unfinished copy at its end.\n", 12345LL);
    say("%s: 100%% of %s\n", "A", "B");

    const std::vector<std::string> expected = {
        "Copy from PART.1 to OUT in progress...",
        "Complete!\n",
        "",
        long_name,
        just_fits,
        just_too_long,
        "Copy from " + long_name + " to OUT in progress...",
        "Cut off 12345 bytes of an unfinished copy at its end.\n",
        "A: 100% of B\n",
    };
    EXPECT_EQ(pieces, expected);
}

} // namespace
