// Natural order and the expansion of wildcard masks, with a matcher that stands in for the
// system's listing.
#include "front/masks.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(masks, natural_order) {
    // Each row: a before b.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"PART2.BIN", "PART10.BIN"},
        {"part9", "PART10"},
        {"A1B2", "a1b10"},
        {"X.BIN", "x1.bin"},
        {"PART1.BIN", "PART1A.BIN"},
        {"P007", "P8"},
        {"a2", "B"},
        {"LOG99", "LOG100X"},
        {"abc", "ABD"},
        {"2", "10"},
        {"FILE.1", "FILE.01A"},
        {"", "a"},
    };
    for (const auto &[a, b] : rows) {
        SCOPED_TRACE(a + " < " + b);
        EXPECT_LT(natural_compare(a, b), 0);
        EXPECT_GT(natural_compare(b, a), 0);
    }
    // Equal in value and in letters, different in bytes: still a strict order, one way round.
    for (const auto &[a, b] :
         std::vector<std::pair<std::string, std::string>>{{"P01", "P1"}, {"ABC", "abc"}}) {
        EXPECT_NE(natural_compare(a, b), 0);
        EXPECT_EQ(natural_compare(a, b) < 0, natural_compare(b, a) > 0);
    }
    EXPECT_EQ(natural_compare("SAME10", "SAME10"), 0);
}

TEST(masks, sorting_twelve_parts) {
    std::vector<std::string> names;
    for (int i = 12; i >= 1; --i) {
        names.push_back("PART" + std::to_string(i) + ".BIN");
    }
    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) { return natural_compare(a, b) < 0; });
    for (int i = 1; i <= 12; ++i) {
        EXPECT_EQ(names[i - 1], "PART" + std::to_string(i) + ".BIN");
    }
}

std::int16_t listing(const char *mask, std::string *names) {
    std::string m = mask;
    if (m == "P*" || m == "sub\\P*") {
        names->append("P10\0p2\0P1\0", 10);
    } else if (m == "S*") {
        names->append("-d\0s1\0-K\0", 9);
    } else if (m == "FAIL*") {
        return 0;
    } else if (m == ".*") {
        // The file that keeps the join's mark of OUT, on a drive that keeps no hidden attribute.
        names->append(".OUT.quenderlin\0.profile\0", 25);
    } else if (m == ".O*") {
        names->append(".OUT.quenderlin\0", 16);
    }
    return 1;
}

TEST(masks, expansion_replaces_masks_in_place) {
    struct row {
        std::vector<std::string> args;
        std::vector<std::string> expected;
    };
    const std::vector<row> rows = {
        {{"prog", "-k", "OUT", "P*", "last"}, {"prog", "-k", "OUT", "P1", "p2", "P10", "last"}},
        // Nothing matched, or no listing: the mask stays as typed.
        {{"prog", "OUT", "NONE?", "FAIL*"}, {"prog", "OUT", "NONE?", "FAIL*"}},
        // The program's name is never expanded; arguments without masks are left alone.
        {{"P*", "a", "b"}, {"P*", "a", "b"}},
        // Nor is the destination, wherever the switches stand.
        {{"prog", "-d", "P*", "P*"}, {"prog", "-d", "P*", "P1", "p2", "P10"}},
        {{"prog", "-k", "-k", "P*"}, {"prog", "-k", "-k", "P1", "p2", "P10"}},
        // The folder part as typed in front of each name.
        {{"prog", "OUT", "sub\\P*"}, {"prog", "OUT", "sub\\P1", "sub\\p2", "sub\\P10"}},
        // Files named like switches stay files.
        {{"prog", "OUT", "S*", "-d"}, {"prog", "OUT", ".\\-d", ".\\-K", "s1", "-d"}},
        // The file that keeps a join's mark is never a source; a mask that names only it names
        // nothing, and stays as typed.
        {{"prog", "OUT", ".*"}, {"prog", "OUT", ".profile"}},
        {{"prog", "OUT", ".O*"}, {"prog", "OUT", ".O*"}},
    };
    for (const row &r : rows) {
        std::vector<std::string> copies = r.args;
        std::vector<char *> argv;
        for (std::string &arg : copies) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        int count = static_cast<int>(r.args.size());
        char **vector = argv.data();
        expand_masks(&count, &vector, listing);
        std::vector<std::string> got(vector, vector + count);
        EXPECT_EQ(got, r.expected);
        EXPECT_EQ(vector[count], nullptr);
    }
}

} // namespace
