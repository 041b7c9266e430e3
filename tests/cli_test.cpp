// The built tool run as a user runs it: standard output byte for byte, the exit status and the
// files it leaves.
#include "test_support.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

const std::string not_enough = "\n   *** Not enough arguments passed. ***\n";

using cli = folder_test;

TEST_F(cli, program_name_alone_shows_usage) {
    tool_result r = run_tool(dir, {});
    EXPECT_EQ(r.out, usage_text());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

TEST_F(cli, too_few_arguments_show_usage_and_touch_nothing) {
    const std::vector<std::vector<std::string>> cases = {
        {"out.txt"},
        {"-k", "out.txt"},
        {"out.txt", "-D"},
        {"-k", "-d", "out"},
        {"-d", "out.txt", "-K"},
        {"-k", "-k"},
        {"-d", "-D"},
        {"-K"},
    };
    for (const auto &args : cases) {
        tool_result r = run_tool(dir, args);
        EXPECT_EQ(r.out, usage_text() + not_enough) << args[0];
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_TRUE(std::filesystem::is_empty(dir)) << args[0];
    }
}

TEST_F(cli, joins_sources_in_order_byte_for_byte) {
    // Sizes around the 16,384-byte chunk, an empty source and one byte.
    const std::vector<std::pair<std::string, std::size_t>> sources = {
        {"a.bin", 16384}, {"b.bin", 16385}, {"c.bin", 0},
        {"d.bin", 1},     {"e.bin", 16383}, {"f.bin", 3 * 16384 + 7},
    };
    std::vector<std::string> args = {"out.bin"};
    std::string joined;
    std::string expected = opened(false, "OUT.BIN");
    unsigned seed = 1;
    for (const auto &[name, size] : sources) {
        std::string bytes = sample_bytes(size, seed++);
        write_file(at(name), bytes);
        joined += bytes;
        args.push_back(name);
        expected += copied(display(name), "OUT.BIN");
    }
    write_file(at("out.bin"), "old contents that must go");
    tool_result r = run_tool(dir, args);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(at("out.bin")), joined);
    EXPECT_TRUE(file_exists(at("a.bin")));
}

TEST_F(cli, keep_appends_to_existing_or_creates) {
    std::string a = sample_bytes(20000, 3);
    write_file(at("a.txt"), a);
    write_file(at("old.txt"), "\r\nold\x1a");
    for (const char *spelling : {"-k", "-K"}) {
        tool_result r = run_tool(dir, {spelling, "old.txt", "a.txt"});
        EXPECT_EQ(r.out, opened(true, "OLD.TXT") + copied("A.TXT", "OLD.TXT"));
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(read_file(at("old.txt")), "\r\nold\x1a" + a + a);

    tool_result r = run_tool(dir, {"new.txt", "a.txt", "-k"});
    EXPECT_EQ(r.out, opened(true, "NEW.TXT") + copied("A.TXT", "NEW.TXT"));
    EXPECT_EQ(read_file(at("new.txt")), a);
}

TEST_F(cli, switch_positions_and_look_alikes) {
    struct case_row {
        std::vector<std::string> args;
        std::string dest;              // file that receives the join
        std::vector<std::string> srcs; // sources that exist and are joined, in order
        bool keep;
        bool remove;
    };
    const std::vector<case_row> cases = {
        {{"a.txt", "-k", "b.txt"}, "a.txt", {"b.txt"}, true, false},
        {{"out", "a.txt", "-D", "b.txt"}, "out", {"a.txt", "b.txt"}, false, true},
        {{"-d", "out", "a.txt", "-K"}, "out", {"a.txt"}, true, true},
        // A repeated switch is skipped only where it stands last; before that it is a name.
        {{"-k", "out", "-k", "a.txt"}, "-k", {"out", "a.txt"}, true, false},
        {{"-d", "-d", "a.txt"}, "-d", {"a.txt"}, false, true},
        // Look-alikes are file names.
        {{"-kd", "a.txt"}, "-kd", {"a.txt"}, false, false},
        {{"-keep", "a.txt"}, "-keep", {"a.txt"}, false, false},
    };
    for (const case_row &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        remove_tree(dir);
        std::filesystem::create_directory(dir);
        std::string joined;
        unsigned seed = 7;
        for (const char *name : {"a.txt", "b.txt", "out"}) {
            write_file(at(name), sample_bytes(100 + seed, seed));
            ++seed;
        }
        std::string old_dest = file_exists(at(c.dest)) ? read_file(at(c.dest)) : "";
        std::string expected = opened(c.keep, display(c.dest));
        for (const std::string &src : c.srcs) {
            joined += read_file(at(src));
            expected += copied(display(src), display(c.dest));
            if (c.remove) {
                expected += removed(display(src));
            }
        }
        tool_result r = run_tool(dir, c.args);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(at(c.dest)), (c.keep ? old_dest : "") + joined);
        for (const std::string &src : c.srcs) {
            EXPECT_EQ(file_exists(at(src)), !c.remove) << src;
        }
    }
}

TEST_F(cli, names_are_used_as_typed_and_shown_upper_cased) {
    write_file(at("MiXed.txt"), "mixed");
    tool_result r = run_tool(dir, {"out.txt", "MiXed.txt"});
    EXPECT_EQ(r.out, opened(false, "OUT.TXT") + copied("MIXED.TXT", "OUT.TXT"));
    EXPECT_EQ(read_file(at("out.txt")), "mixed");
    if (folder_tells_case_apart(dir)) {
        EXPECT_FALSE(file_exists(at("OUT.TXT")));
        EXPECT_FALSE(file_exists(at("MIXED.TXT")));
    }
    // Where names ignore case, the folder still lists them as typed.
    std::vector<std::string> listed;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        listed.push_back(entry.path().filename().string());
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"MiXed.txt", "out.txt"}));
}

TEST_F(cli, long_destination_name_is_used_and_shown_whole) {
    std::string name(200, 'n');
    write_file(at("a"), "abc");
    tool_result r = run_tool(dir, {name, "a"});
    EXPECT_EQ(r.out, opened(false, std::string(200, 'N')) + copied("A", std::string(200, 'N')));
    EXPECT_EQ(read_file(at(name)), "abc");
}

TEST_F(cli, source_that_cannot_be_copied_stops_the_run) {
    // A missing file, a folder, and look-alikes of the switches, which are file names: each fails
    // at its turn with nothing of it appended, and the sources after it are not touched.
    std::filesystem::create_directory(at("sub"));
    for (const char *failing : {"b.txt", "sub", "-kk", "/d", "-delete"}) {
        SCOPED_TRACE(failing);
        // A new destination each time: the last one holds a removed source, and is refused.
        std::filesystem::remove(at("out"));
        write_file(at("a.txt"), "first");
        write_file(at("c.txt"), "third");
        tool_result r = run_tool(dir, {"-d", "out", "a.txt", failing, "c.txt"});
        EXPECT_EQ(r.out, opened(false, "OUT") + copied("A.TXT", "OUT") + removed("A.TXT") +
                             progress(display(failing), "OUT") + copy_failed(display(failing)));
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(read_file(at("out")), "first");
        EXPECT_FALSE(file_exists(at("a.txt")));
        EXPECT_EQ(read_file(at("c.txt")), "third");
    }
    EXPECT_TRUE(std::filesystem::is_directory(at("sub")));
}

TEST_F(cli, a_first_source_that_cannot_be_opened_leaves_the_destination_as_it_was) {
    // The same command again after the parts were removed, a typo, a switch mistaken for a name,
    // a folder: the destination is emptied only once its first source is open, so nothing of it
    // is lost. The lines and the status are those of any failed source.
    std::filesystem::create_directory(at("folder"));
    write_file(at("b"), "b");
    const std::string old = sample_bytes(5000, 9);
    for (const char *first : {"gone", "-", "--help", "folder"}) {
        for (bool remove : {false, true}) {
            SCOPED_TRACE(std::string(first) + (remove ? " -d" : ""));
            write_file(at("out"), old);
            std::vector<std::string> args = {"out", first, "b"};
            if (remove) {
                args.insert(args.begin(), "-d");
            }
            tool_result r = run_tool(dir, args);
            EXPECT_EQ(r.out, opened(false, "OUT") + progress(display(first), "OUT") +
                                 copy_failed(display(first)));
            EXPECT_EQ(r.status, 3);
            EXPECT_TRUE(read_file(at("out")) == old);
            EXPECT_EQ(read_file(at("b")), "b");
        }
    }
}

TEST_F(cli, destination_that_cannot_be_opened) {
    write_file(at("a.txt"), "a");
    for (const char *keep : {"-x", "-k"}) {
        std::vector<std::string> args = {"no/such/Out.txt", "a.txt", "-d"};
        if (std::string(keep) == "-k") {
            args.push_back(keep);
        }
        tool_result r = run_tool(dir, args);
        // Shown as typed, and no line about the mode.
        EXPECT_EQ(r.out, banner_text() + "   *** Couldn't open destination 'no/such/Out.txt' for "
                                         "output. ***\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(read_file(at("a.txt")), "a");
    }
}

TEST_F(cli, removes_each_source_right_after_its_copy) {
    write_file(at("a"), "1");
    write_file(at("b"), "22");
    tool_result r = run_tool(dir, {"-D", "out", "a", "b"});
    EXPECT_EQ(r.out, opened(false, "OUT") + copied("A", "OUT") + removed("A") + copied("B", "OUT") +
                         removed("B"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(at("out")), "122");
    EXPECT_FALSE(file_exists(at("a")));
    EXPECT_FALSE(file_exists(at("b")));
}

TEST_F(cli, destination_named_as_source_is_refused) {
    std::string old = sample_bytes(5000, 9);
    std::string a = sample_bytes(3000, 10);
    write_file(at("a"), a);
    for (const name_of_out &again : names_of_out) {
        SCOPED_TRACE(again.name);
        if (!name_out_again(dir, again, old)) {
            continue;
        }
        tool_result r = run_tool(dir, {"-k", "out", "a", again.name, "a"});
        EXPECT_EQ(r.out, opened(true, "OUT") + copied("A", "OUT") +
                             progress(display(again.name), "OUT") +
                             copy_failed(display(again.name)));
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(read_file(at("out")), old + a);
    }
}

TEST_F(cli, retry_after_a_failed_delete_run_never_empties_the_only_copy) {
    // A typo stops a -d run after its first source was removed; the natural retry names the
    // destination again without -k. It is refused untouched, and -k finishes the join. Where the
    // file system keeps no marks with the file (wine's drives), the file beside it does.
    const std::string aa = sample_bytes(30000, 1);
    const std::string ab = sample_bytes(20000, 2);
    const std::string ac = sample_bytes(10, 3);
    write_file(at("p.aa"), aa);
    write_file(at("p.ab"), ab);
    write_file(at("p.ac"), ac);
    tool_result r = run_tool(dir, {"-d", "out", "p.aa", "p.ba", "p.ac"});
    ASSERT_EQ(r.status, 3);
    ASSERT_FALSE(file_exists(at("p.aa")));
    ASSERT_TRUE(read_file(at("out")) == aa);

    for (const std::vector<std::string> &retry :
         {std::vector<std::string>{"-d", "out", "p.ab"},
          std::vector<std::string>{"out", "p.ab", "p.ac"}}) {
        r = run_tool(dir, retry);
        EXPECT_EQ(r.out, banner_text() +
                             "   *** Couldn't open destination 'out' for output. ***\n" +
                             "   *** It holds bytes of sources already removed: -k goes on with "
                             "the join. ***\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(read_file(at("out")) == aa);
        EXPECT_TRUE(file_exists(at("p.ab")));
    }

    r = run_tool(dir, {"-k", "-d", "out", "p.ab", "p.ac"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(at("out")) == aa + ab + ac);
    EXPECT_FALSE(file_exists(at(".out.quenderlin"))) << "the mark outlived the join";
    // The join is whole: the destination may be overwritten again.
    write_file(at("x"), "x");
    r = run_tool(dir, {"out", "x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(at("out")), "x");
}

TEST_F(cli, delete_never_removes_the_destination_named_as_source) {
    write_file(at("a"), "abc");
    tool_result r = run_tool(dir, {"-d", "out", "a", "out"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(read_file(at("out")), "abc");
    EXPECT_FALSE(file_exists(at("a")));
}

TEST_F(cli, character_devices_as_source_and_destination) {
    // /dev/null as a destination takes everything and cannot be synced (-d refuses it).
    write_file(at("a"), "abc");
    tool_result r = run_tool(dir, {null_device, "a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(file_exists(at("a")));
}

} // namespace
