// The built tool on Windows: wildcard masks expanded by the C runtime, names that ignore case, and
// a source that Windows refuses to remove. Built into the tests on Windows only.
#include "test_support.hpp"

#include <algorithm>
#include <filesystem>

namespace {

std::vector<std::string> listing(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

using cli_windows = folder_test;

TEST_F(cli_windows, masks_expand_to_every_matching_file) {
    struct part {
        std::string shown;
        std::string bytes;
    };
    const std::vector<part> parts = {
        {"PART1.BIN", sample_bytes(17000, 21)},
        {"PART2.BIN", sample_bytes(16384, 22)},
        {"PART3.BIN", sample_bytes(5, 23)},
    };
    write_file(at("part1.bin"), parts[0].bytes);
    write_file(at("part2.bin"), parts[1].bytes);
    write_file(at("part3.bin"), parts[2].bytes);
    write_file(at("x1.txt"), "x one");
    write_file(at("xx1.txt"), "not matched by x?.txt");
    write_file(at("part.txt"), "not matched by part*.bin");

    tool_result r = run_tool(dir, {"-d", "joined.bin", "part*.bin", "x?.txt"});

    // The runtime lists the matches in the order the file system gives them; the join must follow
    // the order in which the tool reports them.
    std::vector<std::pair<std::size_t, const part *>> reported;
    for (const part &p : parts) {
        std::size_t position = r.out.find(progress(p.shown, "JOINED.BIN"));
        ASSERT_NE(position, std::string::npos) << p.shown << " was not joined:\n" << r.out;
        reported.emplace_back(position, &p);
    }
    std::sort(reported.begin(), reported.end());
    std::string expected = opened(false, "JOINED.BIN");
    std::string joined;
    for (const auto &[position, p] : reported) {
        expected += copied(p->shown, "JOINED.BIN") + removed(p->shown);
        joined += p->bytes;
    }
    expected += copied("X1.TXT", "JOINED.BIN") + removed("X1.TXT");
    joined += "x one";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(at("joined.bin")), joined);
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"joined.bin", "part.txt", "xx1.txt"}));
}

TEST_F(cli_windows, mask_that_matches_nothing_fails_as_a_missing_source) {
    write_file(at("a.txt"), "first");
    write_file(at("c.txt"), "third");
    tool_result r = run_tool(dir, {"out.bin", "a.txt", "none*.bin", "c.txt"});
    EXPECT_EQ(r.out, opened(false, "OUT.BIN") + copied("A.TXT", "OUT.BIN") +
                         progress("NONE*.BIN", "OUT.BIN") + copy_failed("NONE*.BIN"));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(read_file(at("out.bin")), "first");
}

TEST_F(cli_windows, mask_that_matches_the_destination_stops_at_it) {
    // Joining *.bin into a .bin file names the destination among the sources: it is refused when
    // its turn comes, and the parts after it are left alone.
    write_file(at("all.bin"), "old");
    write_file(at("p1.bin"), "one");
    write_file(at("p2.bin"), "two");
    tool_result r = run_tool(dir, {"-k", "-d", "all.bin", "*.bin"});
    EXPECT_EQ(r.status, 3);
    std::string refused = progress("ALL.BIN", "ALL.BIN") + copy_failed("ALL.BIN");
    ASSERT_GE(r.out.size(), refused.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - refused.size()), refused);
    // The parts reported before it are in the destination, in that order, and removed.
    std::vector<std::pair<std::size_t, std::string>> reported;
    for (const char *name : {"p1.bin", "p2.bin"}) {
        std::string shown = display(name);
        std::size_t position = r.out.find(copied(shown, "ALL.BIN") + removed(shown));
        if (position == std::string::npos) {
            EXPECT_TRUE(file_exists(at(name))) << name;
        } else {
            EXPECT_FALSE(file_exists(at(name))) << name;
            reported.emplace_back(position, name);
        }
    }
    std::sort(reported.begin(), reported.end());
    std::string expected = "old";
    for (const auto &[position, name] : reported) {
        expected += name == "p1.bin" ? "one" : "two";
    }
    EXPECT_EQ(read_file(at("all.bin")), expected);
}

TEST_F(cli_windows, names_in_another_case_name_the_same_files) {
    std::string bytes = sample_bytes(30000, 31);
    write_file(at("Part.Bin"), bytes);
    write_file(at("out.txt"), "old");
    tool_result r = run_tool(dir, {"-d", "-k", "OUT.TXT", "pART.bIN"});
    EXPECT_EQ(r.out, opened(true, "OUT.TXT") + copied("PART.BIN", "OUT.TXT") + removed("PART.BIN"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(at("out.txt")), "old" + bytes);
    // The destination keeps the name it had; nothing new appears beside it.
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"out.txt"}));
}

TEST_F(cli_windows, destination_named_in_another_case_is_refused_as_source) {
    write_file(at("a"), "abc");
    write_file(at("Out.txt"), "old");
    tool_result r = run_tool(dir, {"-k", "-d", "Out.txt", "a", "oUT.TXT"});
    EXPECT_EQ(r.out, opened(true, "OUT.TXT") + copied("A", "OUT.TXT") + removed("A") +
                         progress("OUT.TXT", "OUT.TXT") + copy_failed("OUT.TXT"));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(read_file(at("Out.txt")), "oldabc");
}

TEST_F(cli_windows, read_only_source_cannot_be_removed) {
    // Windows refuses to remove a read-only file, whoever asks.
    write_file(at("a"), "a");
    write_file(at("b"), "b");
    std::filesystem::permissions(at("a"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    tool_result r = run_tool(dir, {"-d", "out", "a", "b"});
    EXPECT_EQ(r.out, opened(false, "OUT") + copied("A", "OUT") +
                         "Now trying to delete source file A..."
                         "\nCould not delete source file A.\n");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(read_file(at("out")), "a");
    EXPECT_EQ(read_file(at("a")), "a");
    EXPECT_EQ(read_file(at("b")), "b");
    std::filesystem::permissions(at("a"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

} // namespace
