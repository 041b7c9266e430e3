// The built tool on Windows: names in every script, wildcard masks expanded by the tool in natural
// order, long paths, names that ignore case, and a source that Windows refuses to remove. Built
// into the tests on Windows only. Paths are UTF-8 here, as in the tool; the harness starts the
// tool with a UTF-16 command line.
#include "test_support.hpp"

#include <algorithm>
#include <filesystem>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// What a narrow argument would have become: the name through the ANSI code page, with the
// system's best-fit mapping, as the C runtime hands narrow arguments over.
std::string ansi_form(const std::wstring &name) {
    char bytes[256] = {};
    int length = WideCharToMultiByte(CP_ACP, 0, name.c_str(), static_cast<int>(name.size()), bytes,
                                     sizeof bytes, nullptr, nullptr);
    return std::string(bytes, static_cast<std::size_t>(length > 0 ? length : 0));
}

using cli_windows = folder_test;

// The full \\?\ form of a path, through which Windows itself makes and reaches files whose names
// it would otherwise read as devices or trim of their trailing dots and spaces.
std::wstring question_path(const std::string &path) {
    std::wstring full = std::filesystem::absolute(native_path(path)).wstring();
    std::replace(full.begin(), full.end(), L'/', L'\\');
    return L"\\\\?\\" + full;
}

void write_through_question_form(const std::string &path, const std::string &bytes) {
    HANDLE file = CreateFileW(question_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    EXPECT_NE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr),
              0);
    CloseHandle(file);
}

// The text between "Copy from " and " to " of every progress line, in order.
std::vector<std::string> copied_in_order(const std::string &out) {
    std::vector<std::string> names;
    const std::string from = "Copy from ";
    for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + 1)) {
        std::size_t start = at + from.size();
        names.push_back(out.substr(start, out.find(" to ", start) - start));
    }
    return names;
}

// Runs a shell script on the Linux side, where wine runs the tests, in folder: Windows cannot
// give one folder names that differ only in case. Answers false where there is no Linux side.
bool run_on_linux(const std::string &folder, const std::string &script) {
    using unix_name_of = char *(CDECL *)(const wchar_t *);
    auto unix_name = reinterpret_cast<unix_name_of>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unix_name == nullptr) {
        return false;
    }
    write_file(folder + "/make.sh", "cd \"$(dirname \"$0\")\"\n" + script + "\n: > made\n");
    char *unix_script = unix_name(native_path(folder + "/make.sh").c_str());
    if (unix_script == nullptr) {
        return false;
    }
    std::wstring command = L"start.exe /unix /bin/sh ";
    for (const char *c = unix_script; *c != '\0'; ++c) {
        command += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    }
    HeapFree(GetProcessHeap(), 0, unix_script);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &process) == 0) {
        return false;
    }
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // start does not wait for a Unix program: the script's last step shows that it is done.
    for (int tries = 0; tries < 100 && !file_exists(folder + "/made"); ++tries) {
        Sleep(100);
    }
    std::filesystem::remove(native_path(folder + "/made"));
    std::filesystem::remove(native_path(folder + "/make.sh"));
    return true;
}

// Each name in another script, shown as the tool shows it: only a to z are upper-cased.
struct script_name {
    std::string name;
    std::string shown;
};

const std::vector<script_name> script_names = {
    {"café.txt", "CAFé.TXT"}, {"файл.txt", "файл.TXT"},       {"αρχείο.txt", "αρχείο.TXT"},
    {"文件.txt", "文件.TXT"}, {"📦 parts.bin", "📦 PARTS.BIN"},
};

TEST_F(cli_windows, names_in_every_script_as_sources_destinations_and_under_d) {
    unsigned seed = 40;
    for (const script_name &n : script_names) {
        SCOPED_TRACE(n.name);
        remove_tree(dir);
        std::filesystem::create_directory(native_path(dir));
        std::string bytes = sample_bytes(20000, ++seed);
        write_file(at(n.name), bytes);
        // A kept destination in that script, found and appended to, and the source removed.
        const std::string kept = "all " + n.name;
        write_file(at(kept), "old");
        tool_result r = run_tool(dir, {"-k", "-d", kept, n.name});
        EXPECT_EQ(r.out, opened(true, "ALL " + n.shown) + copied(n.shown, "ALL " + n.shown) +
                             removed(n.shown));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(read_file(at(kept)) == "old" + bytes);
        // A new destination in that script, from a source in that script.
        const std::string created = "new " + n.name;
        r = run_tool(dir, {created, kept});
        EXPECT_EQ(r.out,
                  opened(false, "NEW " + n.shown) + copied("ALL " + n.shown, "NEW " + n.shown));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(read_file(at(created)) == "old" + bytes);
        EXPECT_EQ(listing(dir), (std::vector<std::string>{kept, created}));
    }
}

TEST_F(cli_windows, redirected_report_is_utf8) {
    write_file(at("café.txt"), "1");
    write_file(at("файл.txt"), "2");
    const std::string log = make_temp_folder() + "/log.txt";
    tool_result r = run_tool(dir, {"out.bin", "café.txt", "файл.txt"}, {tool_output::to_file, log});
    EXPECT_EQ(r.status, 0);
    // The bytes as written: the names in UTF-8, each line ended by CR LF.
    std::string bytes = read_file(log);
    EXPECT_NE(bytes.find("Copy from CAF\xc3\xa9.TXT to OUT.BIN in progress...Complete!\r\n"),
              std::string::npos)
        << bytes;
    EXPECT_NE(bytes.find("Copy from \xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.TXT to OUT.BIN in "
                         "progress...Complete!\r\n"),
              std::string::npos)
        << bytes;
    remove_tree(log.substr(0, log.size() - 8));
}

TEST_F(cli_windows, look_alikes_reach_only_the_file_named) {
    // Through the ANSI code page (1252) these names become others: the cases below mean
    // something only where it maps them so.
    ASSERT_EQ(ansi_form(L"\xff32"
                        L"eport.bin"),
              "Report.bin")
        << "run the tests where the ANSI code page is 1252 (under wine: LC_ALL=C.UTF-8)";
    ASSERT_EQ(ansi_form(L"\xff0d"
                        L"d"),
              "-d");

    write_file(at("report.bin"), "precious");
    write_file(at("part.txt"), "part");
    // A fullwidth R: a new destination, the existing report.bin untouched.
    tool_result r = run_tool(dir, {"Ｒeport.bin", "part.txt"});
    EXPECT_EQ(r.out, opened(false, "Ｒ"
                                   "EPORT.BIN") +
                         copied("PART.TXT", "Ｒ"
                                            "EPORT.BIN"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(at("Ｒeport.bin")), "part");
    EXPECT_EQ(read_file(at("report.bin")), "precious");

    // A source in fullwidth letters that does not exist is missing; report.bin is neither read
    // nor removed.
    r = run_tool(dir, {"-d", "all.bin", "ｒｅｐｏｒｔ.bin"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, opened(false, "ALL.BIN") + progress("ｒｅｐｏｒｔ.BIN", "ALL.BIN") +
                         copy_failed("ｒｅｐｏｒｔ.BIN"));
    EXPECT_EQ(read_file(at("all.bin")), "");
    EXPECT_EQ(read_file(at("report.bin")), "precious");

    // A file named with a fullwidth hyphen is a file, not the -d switch: nothing is removed.
    write_file(at("－d"), "minus ");
    r = run_tool(dir, {"out.bin", "－d", "part.txt"});
    EXPECT_EQ(r.out,
              opened(false, "OUT.BIN") + copied("－D", "OUT.BIN") + copied("PART.TXT", "OUT.BIN"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(at("out.bin")), "minus part");
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"all.bin", "out.bin", "part.txt",
                                                      "report.bin", "－d", "Ｒeport.bin"}));
}

TEST_F(cli_windows, masks_join_parts_in_natural_order_files_only) {
    // Written out of order, so that neither the folder's order nor the time of writing helps.
    std::vector<std::string> bytes(13);
    for (int i : {7, 12, 1, 10, 3, 11, 2, 9, 5, 4, 8, 6}) {
        bytes[i] = sample_bytes(static_cast<std::size_t>(900 * i), static_cast<unsigned>(i));
        write_file(at("part" + std::to_string(i) + ".bin"), bytes[i]);
    }
    write_file(at("part.txt"), "not matched by part*.bin");
    // A folder and a hidden file that the mask names are left out.
    std::filesystem::create_directory(native_path(at("part13.bin")));
    write_file(at("part14.bin"), "hidden");
    ASSERT_NE(SetFileAttributesW(native_path(at("part14.bin")).c_str(), FILE_ATTRIBUTE_HIDDEN), 0);

    tool_result r = run_tool(dir, {"-d", "joined.bin", "part*.bin"});
    std::string expected = opened(false, "JOINED.BIN");
    std::string joined;
    for (int i = 1; i <= 12; ++i) {
        std::string shown = "PART" + std::to_string(i) + ".BIN";
        expected += copied(shown, "JOINED.BIN") + removed(shown);
        joined += bytes[i];
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(at("joined.bin")) == joined);
    EXPECT_EQ(listing(dir),
              (std::vector<std::string>{"joined.bin", "part.txt", "part13.bin", "part14.bin"}));
}

TEST_F(cli_windows, masks_order_mixed_names_naturally) {
    // Runs of digits by value (leading zeros aside: 011 after 10), letters in either case, accented
    // and other letters among their kin, as Explorer shows them.
    const std::vector<std::string> in_order = {"a9.txt",     "A10.txt",    "a011b.txt",  "b.txt",
                                               "é1.txt",     "É2.txt",     "é10.txt",    "f.txt",
                                               "глава1.txt", "ГЛАВА2.txt", "глава10.txt"};
    std::vector<std::string> written = in_order;
    std::reverse(written.begin(), written.end());
    std::string joined;
    for (const std::string &name : written) {
        write_file(at(name), name + ";");
    }
    tool_result r = run_tool(dir, {"joined.bin", "*.txt"});
    std::string expected = opened(false, "JOINED.BIN");
    for (const std::string &name : in_order) {
        expected += copied(display(name), "JOINED.BIN");
        joined += name + ";";
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(at("joined.bin")), joined);
}

TEST_F(cli_windows, masks_match_whole_long_names_in_every_script) {
    struct row {
        std::string mask;
        std::vector<std::string> joined; // in order
    };
    // x.binary has a short name such as X~1.BIN, which the system's own matching would take for
    // *.bin.
    for (const char *name : {"x.bin", "x.binary", "README", "p📦.dat", "pq.dat", "файл.txt",
                             "αρχείο.txt", "文件.txt", "file.txt"}) {
        write_file(at(name), name);
    }
    const std::vector<row> rows = {
        {"*.bin", {"x.bin"}},
        {"?.BIN", {"x.bin"}},
        {"p?.dat", {"pq.dat", "p📦.dat"}},
        {"ФАЙЛ.*", {"файл.txt"}},
        {"*.txt", {"file.txt", "αρχείο.txt", "файл.txt", "文件.txt"}},
        {"*.*",
         {"file.txt", "pq.dat", "p📦.dat", "README", "x.bin", "x.binary", "αρχείο.txt", "файл.txt",
          "文件.txt"}},
    };
    // The destination is in a folder of its own, which no mask names.
    std::filesystem::create_directory(native_path(at("o")));
    for (const row &w : rows) {
        SCOPED_TRACE(w.mask);
        tool_result r = run_tool(dir, {"o\\out", w.mask});
        std::string expected = opened(false, "O\\OUT");
        std::string joined;
        for (const std::string &name : w.joined) {
            expected += copied(display(name), "O\\OUT");
            joined += name;
        }
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(at("o/out")), joined);
    }
}

TEST_F(cli_windows, masks_drop_the_dots_and_blanks_at_their_end) {
    // As the system's own matching does for a name; *. keeps cmd's meaning, the files without an
    // extension.
    for (const char *name : {"x.bin", "y.bin", "README", "x.binary"}) {
        write_file(at(name), std::string(name) + ";");
    }
    std::filesystem::create_directory(native_path(at("o")));
    struct row {
        std::string mask;
        std::string joined;
        std::vector<std::string> shown;
    };
    const std::vector<row> rows = {
        {"*.bin.", "x.bin;y.bin;", {"X.BIN", "Y.BIN"}},
        {"*.bin ", "x.bin;y.bin;", {"X.BIN", "Y.BIN"}},
        {"?.bin. ", "x.bin;y.bin;", {"X.BIN", "Y.BIN"}},
        {"*.", "README;", {"README"}},
    };
    for (const row &w : rows) {
        SCOPED_TRACE("'" + w.mask + "'");
        tool_result r = run_tool(dir, {"o\\out", w.mask});
        std::string expected = opened(false, "O\\OUT");
        for (const std::string &name : w.shown) {
            expected += copied(name, "O\\OUT");
        }
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(at("o/out")), w.joined);
    }
}

TEST_F(cli_windows, masks_keep_their_folder_part_as_typed) {
    std::filesystem::create_directory(native_path(at("sub")));
    std::filesystem::create_directory(native_path(at("данные")));
    write_file(at("sub/p1.bin"), "1");
    write_file(at("sub/p2.bin"), "2");
    write_file(at("данные/д1.bin"), "д");
    tool_result r = run_tool(dir, {"out", "sub\\p*.bin", "sub/p2.*", "данные\\*"});
    EXPECT_EQ(r.out, opened(false, "OUT") + copied("SUB\\P1.BIN", "OUT") +
                         copied("SUB\\P2.BIN", "OUT") + copied("SUB/P2.BIN", "OUT") +
                         copied("данные\\д1.BIN", "OUT"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(at("out")), "122д");
}

TEST_F(cli_windows, mask_that_matches_nothing_fails_as_a_missing_source) {
    write_file(at("a.txt"), "first");
    write_file(at("c.txt"), "third");
    std::filesystem::create_directory(native_path(at("none1.bin")));
    // Only a folder matches none*.bin, and no folder nosuch exists.
    for (const char *mask : {"none*.bin", "nosuch\\*.bin"}) {
        SCOPED_TRACE(mask);
        tool_result r = run_tool(dir, {"out.bin", "a.txt", mask, "c.txt"});
        EXPECT_EQ(r.out, opened(false, "OUT.BIN") + copied("A.TXT", "OUT.BIN") +
                             progress(display(mask), "OUT.BIN") + copy_failed(display(mask)));
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(read_file(at("out.bin")), "first");
    }
}

TEST_F(cli_windows, destination_is_never_taken_from_a_mask) {
    write_file(at("x.bin"), "precious");
    write_file(at("a.txt"), "a");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"*.bin", "a.txt"}, {"-d", "x?bin", "a.txt"}}) {
        SCOPED_TRACE(args[0]);
        tool_result r = run_tool(dir, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(read_file(at("x.bin")), "precious");
        EXPECT_EQ(listing(dir), (std::vector<std::string>{"a.txt", "x.bin"}));
    }
}

TEST_F(cli_windows, mask_that_matches_the_destination_stops_at_it) {
    // Joining *.bin into a .bin file names the destination among the sources. Without -k it
    // would be emptied first: it is refused untouched.
    write_file(at("z.bin"), "old");
    write_file(at("p1.bin"), "one");
    write_file(at("p2.bin"), "two");
    tool_result r = run_tool(dir, {"-d", "z.bin", "*.bin"});
    EXPECT_EQ(r.out, banner_text() + "   *** Couldn't open destination 'z.bin' for output. ***\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(at("z.bin")), "old");
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"p1.bin", "p2.bin", "z.bin"}));
    // With -k the parts before it in natural order are joined and removed, then it is refused
    // and the run ends.
    r = run_tool(dir, {"-k", "-d", "z.bin", "*.bin"});
    EXPECT_EQ(r.out, opened(true, "Z.BIN") + copied("P1.BIN", "Z.BIN") + removed("P1.BIN") +
                         copied("P2.BIN", "Z.BIN") + removed("P2.BIN") +
                         progress("Z.BIN", "Z.BIN") + copy_failed("Z.BIN"));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(read_file(at("z.bin")), "oldonetwo");
    // The join's mark stays with it, in a stream, or beside it where none can be made.
    std::vector<std::string> left = {"z.bin"};
    if (!folder_keeps_marks(dir)) {
        left.insert(left.begin(), ".z.bin.quenderlin");
    }
    EXPECT_EQ(listing(dir), left);
}

TEST_F(cli_windows, paths_over_260_characters_are_reached) {
    // Three folders of 100 characters: every name below is over 300 characters long, before the
    // test's own folder is put in front.
    std::string deep =
        std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(100, 'c') + "/";
    std::filesystem::create_directories(native_path(at(deep)));
    std::string one = sample_bytes(30000, 61);
    std::string two = sample_bytes(100, 62);
    write_file(at(deep + "part1.bin"), one);
    write_file(at(deep + "part2.bin"), two);
    write_file(at(deep + "joined.bin"), "old ");
    ASSERT_GT(at(deep + "part1.bin").size(), 320u);
    // Given in full, as a path from the current folder, and through a mask.
    tool_result r =
        run_tool(dir, {"-k", "-d", at(deep + "joined.bin"), deep + "part1.bin", deep + "p*2.bin"});
    std::string shown_dest = display(at(deep + "joined.bin"));
    EXPECT_EQ(r.out, opened(true, shown_dest) + copied(display(deep + "part1.bin"), shown_dest) +
                         removed(display(deep + "part1.bin")) +
                         copied(display(deep + "part2.bin"), shown_dest) +
                         removed(display(deep + "part2.bin")));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(at(deep + "joined.bin")) == "old " + one + two);
    EXPECT_FALSE(file_exists(at(deep + "part1.bin")));
    EXPECT_FALSE(file_exists(at(deep + "part2.bin")));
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

TEST_F(cli_windows, found_names_that_read_as_devices_reach_the_files_listed) {
    // nul.txt would be the null device: its 7 bytes were reported joined and went nowhere.
    write_file(at("a.txt"), "first;");
    write_through_question_form(at("nul.txt"), "NUL.TXT");
    write_file(at("z.txt"), ";last");
    tool_result r = run_tool(dir, {"out.bin", "*.txt"});
    EXPECT_EQ(r.out, opened(false, "OUT.BIN") + copied("A.TXT", "OUT.BIN") +
                         copied("NUL.TXT", "OUT.BIN") + copied("Z.TXT", "OUT.BIN"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(at("out.bin")), "first;NUL.TXT;last");
    // The folder's removal goes by names, which would reach the device.
    EXPECT_NE(DeleteFileW(question_path(at("nul.txt")).c_str()), 0);
}

TEST_F(cli_windows, typed_names_mean_the_same_whatever_masks_find) {
    // A file named nul.txt beside the sources: a mask finds it, but a typed nul.txt is the null
    // device, with one mask on the line or two, and whichever of them finds the file.
    write_file(at("a1.txt"), "a1;");
    write_through_question_form(at("nul.txt"), "the file nul.txt;");
    struct row {
        std::vector<std::string> args;
        std::string out;
        std::string joined; // of out.bin, or "" where the join went to the null device
    };
    const std::vector<row> rows = {
        {{"nul.txt", "a*.txt"}, opened(false, "NUL.TXT") + copied("A1.TXT", "NUL.TXT"), ""},
        {{"nul.txt", "a*.txt", "n*.txt"},
         opened(false, "NUL.TXT") + copied("A1.TXT", "NUL.TXT") + copied("NUL.TXT", "NUL.TXT"),
         ""},
        // Typed, the null device: empty; found, the file.
        {{"out.bin", "nul.txt", "n*.txt"},
         opened(false, "OUT.BIN") + copied("NUL.TXT", "OUT.BIN") + copied("NUL.TXT", "OUT.BIN"),
         "the file nul.txt;"},
        {{"out.bin", "n*.txt", "nul.txt"},
         opened(false, "OUT.BIN") + copied("NUL.TXT", "OUT.BIN") + copied("NUL.TXT", "OUT.BIN"),
         "the file nul.txt;"},
    };
    for (const row &w : rows) {
        SCOPED_TRACE(w.args[1] + " " + w.args.back());
        tool_result r = run_tool(dir, w.args);
        EXPECT_EQ(r.out, w.out);
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> left = {"a1.txt", "nul.txt"};
        if (!w.joined.empty()) {
            EXPECT_EQ(read_file(at("out.bin")), w.joined);
            left.push_back("out.bin");
        }
        EXPECT_EQ(listing(dir), left);
        std::filesystem::remove(native_path(at("out.bin")));
    }
    // The file itself is untouched, and the join went nowhere else.
    HANDLE file = CreateFileW(question_path(at("nul.txt")).c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char bytes[32] = {};
    DWORD got = 0;
    EXPECT_NE(ReadFile(file, bytes, sizeof bytes, &got, nullptr), 0);
    CloseHandle(file);
    EXPECT_EQ(std::string(bytes, got), "the file nul.txt;");
    EXPECT_NE(DeleteFileW(question_path(at("nul.txt")).c_str()), 0);
}

TEST_F(cli_windows, every_found_file_is_joined_and_removed_as_listed) {
    // Devices (aux.bin would wait on a serial port, con.bin on the keyboard), trailing dots and
    // spaces (a.txt. and "a.txt " would be a.txt): each file holds its own name, so that the join
    // shows which file each turn read, and the removals which it removed.
    const std::vector<std::string> names = {"a.txt",  "nul.txt", "aux.bin", "con.bin",
                                            "a.txt.", "a.txt ",  "z.txt"};
    for (const std::string &name : names) {
        write_through_question_form(at(name), "<" + name + ">");
    }
    for (bool remove : {false, true}) {
        SCOPED_TRACE(remove);
        std::vector<std::string> args = {"all.out", "*"};
        if (remove) {
            args.insert(args.begin(), "-d");
        }
        tool_result r = run_tool(dir, args);
        EXPECT_EQ(r.status, 0) << r.out;
        std::vector<std::string> order = copied_in_order(r.out);
        std::vector<std::string> shown;
        std::string expected = opened(false, "ALL.OUT");
        std::string joined;
        for (const std::string &name : names) {
            shown.push_back(display(name));
        }
        // In the tool's own order, every file once; each turn reads the file it names.
        ASSERT_TRUE(std::is_permutation(order.begin(), order.end(), shown.begin(), shown.end()))
            << r.out;
        for (const std::string &name : order) {
            std::string listed = names[static_cast<std::size_t>(
                std::find(shown.begin(), shown.end(), name) - shown.begin())];
            expected += copied(name, "ALL.OUT") + (remove ? removed(name) : "");
            joined += "<" + listed + ">";
        }
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(read_file(at("all.out")), joined);
        std::vector<std::string> left = remove ? std::vector<std::string>{} : names;
        left.push_back("all.out");
        std::sort(left.begin(), left.end());
        EXPECT_EQ(listing(dir), left);
        std::filesystem::remove(native_path(at("all.out")));
    }
    // All were removed by the run, so that the folder's removal, which goes by names, never
    // meets them.
    ASSERT_EQ(listing(dir), std::vector<std::string>{});
}

TEST_F(cli_windows, typed_question_form_is_never_a_mask) {
    // Three files whose names differ only in case, made on the Linux side, where wine's folder
    // tells case apart: the ? of \\?\ once took the typed name for a mask naming all three.
    if (!run_on_linux(dir, "printf lower > part.bin; printf UPPER > PART.BIN; "
                           "printf Mixed > Part.bin")) {
        GTEST_SKIP() << "no Linux side to make names that differ only in case";
    }
    ASSERT_EQ(listing(dir), (std::vector<std::string>{"PART.BIN", "Part.bin", "part.bin"}));
    std::wstring wide = question_path(at("Part.bin"));
    std::string typed = utf8_path(std::filesystem::path(wide));
    tool_result r = run_tool(dir, {"-d", "out.bin", typed});
    EXPECT_EQ(r.out, opened(false, "OUT.BIN") + copied(display(typed), "OUT.BIN") +
                         removed(display(typed)));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(at("out.bin")), "Mixed");
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"PART.BIN", "out.bin", "part.bin"}));
    // A \\.\ name is taken as typed too: one that names nothing fails as a missing source.
    std::string device_form = "\\\\.\\" + typed.substr(4, typed.size() - 12) + "P?rt.bin";
    r = run_tool(dir, {"out2.bin", device_form});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, opened(false, "OUT2.BIN") + progress(display(device_form), "OUT2.BIN") +
                         copy_failed(display(device_form)));
}

TEST_F(cli_windows, delete_refuses_destinations_that_windows_reads_as_devices) {
    // In any folder, any case and with any extension, these names are devices, which keep no
    // bytes: what -d removed would be nowhere. Refused before any source is read.
    for (const char *dest : {"nul.txt", "nul .bin", "Nul.tar.gz", "aux.log", "NUL", "CON"}) {
        expect_delete_refuses(dir, dest, "a.txt", "b.txt");
        // Nothing was made under the typed name.
        EXPECT_EQ(listing(dir), (std::vector<std::string>{"a.txt", "b.txt"})) << dest;
    }
    // A file of that name beside them changes nothing: the typed name is still the device, and
    // the file is left as it was.
    write_through_question_form(at("nul.txt"), "a file");
    tool_result r = run_tool(dir, {"-d", "nul.txt", "a.txt", "b.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(at("a.txt")), "first");
    EXPECT_EQ(read_file(at("b.txt")), "second");
    HANDLE file = CreateFileW(question_path(at("nul.txt")).c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char bytes[16] = {};
    DWORD got = 0;
    EXPECT_NE(ReadFile(file, bytes, sizeof bytes, &got, nullptr), 0);
    CloseHandle(file);
    EXPECT_EQ(std::string(bytes, got), "a file");
    EXPECT_NE(DeleteFileW(question_path(at("nul.txt")).c_str()), 0);
}

TEST_F(cli_windows, report_sent_into_the_destination_leaves_it_as_it_was) {
    // As cmd's >> and 1<> open it: the run is refused, and not even its banner lands there.
    write_file(at("a.bin"), "new bytes");
    for (tool_output how : {tool_output::appended, tool_output::in_place}) {
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"-k", "out.bin", "a.bin"},
              std::vector<std::string>{"out.bin", "a.bin"}}) {
            SCOPED_TRACE(args.size());
            write_file(at("out.bin"), "old bytes of out.bin");
            tool_result r = run_tool(dir, args, {how, at("out.bin")});
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(read_file(at("out.bin")), "old bytes of out.bin");
            EXPECT_EQ(read_file(at("a.bin")), "new bytes");
        }
    }
}

TEST_F(cli_windows, where_no_stream_can_be_made_a_hidden_file_keeps_the_mark) {
    // Wine's drives keep no alternate data streams: the mark of a -d run cut short by a typo is
    // the hidden file ".out.bin.quenderlin" beside the destination. A mask passes it by; it is
    // never a destination; the retry with -k finishes the join and takes it away.
    write_file(at("out.bin"), "old;");
    write_file(at("p1"), "one;");
    write_file(at("p2"), "two");
    tool_result r = run_tool(dir, {"-k", "-d", "out.bin", "p1", "p9", "p2"});
    EXPECT_EQ(r.status, 3);
    const std::string mark = at(".out.bin.quenderlin");
    ASSERT_TRUE(file_exists(mark));
    std::wstring wide = native_path(mark).wstring();
    DWORD attributes = GetFileAttributesW(wide.c_str());
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    // The marks one after the other: the join begun after the 4 bytes there, then before the first
    // removal, each followed by the destination's full name.
    std::string text = read_file(mark);
    EXPECT_EQ(text.rfind("join begun 4\n", 0), 0u) << text;
    EXPECT_NE(text.find("\njoin removed 8 "), std::string::npos) << text;
    r = run_tool(dir, {"-k", "-d", "out.bin", "*.quenderlin"});
    EXPECT_EQ(r.status, 3) << "the mask named the hidden mark";
    r = run_tool(dir, {".out.bin.quenderlin", "p2"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(mark), text);
    r = run_tool(dir, {"-d", "out.bin", "p2"});
    EXPECT_EQ(r.status, 2);
    r = run_tool(dir, {"-k", "-d", "out.bin", "p2"});
    EXPECT_EQ(r.out, opened(true, "OUT.BIN") + copied("P2", "OUT.BIN") + removed("P2"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(at("out.bin")), "old;one;two");
    EXPECT_EQ(listing(dir), std::vector<std::string>{"out.bin"});
}

} // namespace
