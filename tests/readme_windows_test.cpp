// Every example of the Windows package's read-me (doc/windows/README.TXT), run as a user runs it:
// the line as it stands there, handed to cmd /c in the folder of files of the kind it names, with
// quenderlin found on the PATH. The files, the report and the status are checked: a wrong example
// costs a user's data. An example is a line of the read-me indented by four spaces that starts
// with quenderlin; one that no scenario here runs fails the test, and so does a scenario whose
// example the read-me lost. Built into the tests on Windows only.
#include "readme_examples.hpp"
#include "test_process.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// The folder of the built quenderlin.exe, put in front of the PATH that cmd searches, so that
// quenderlin as typed is the build's.
void put_tool_on_path() {
    std::wstring binary = native_path(QUENDERLIN_BINARY).wstring();
    wchar_t full[MAX_PATH] = {};
    wchar_t *name = nullptr;
    ASSERT_NE(GetFullPathNameW(binary.c_str(), MAX_PATH, full, &name), 0u);
    ASSERT_NE(name, nullptr);
    std::wstring folder(full, static_cast<std::size_t>(name - full));
    wchar_t old[32767] = {};
    GetEnvironmentVariableW(L"PATH", old, 32767);
    ASSERT_NE(SetEnvironmentVariableW(L"PATH", (folder + L";" + old).c_str()), 0);
}

struct cmd_result {
    int status;      // cmd's exit status, the last command's; tool_timed_out when it did not end
    std::string out; // standard output, its CR LF line ends as "\n"
};

// Runs `cmd /c line` in folder, its standard output into a file beside the folder, and waits up
// to 20 seconds for it.
cmd_result run_in_cmd(const std::string &folder, const std::string &line) {
    std::string report = folder + ".report";
    int status = finish_tool(spawn_in_cmd(folder, line, report.c_str()), std::chrono::seconds(20),
                             line, nullptr);
    cmd_result result{status, console_text(read_file(report), "standard output")};
    std::filesystem::remove(native_path(report));
    return result;
}

// Compares a file's bytes without printing kilobytes of them on a mismatch.
void expect_bytes(const std::string &actual, const std::string &expected, const std::string &what) {
    EXPECT_TRUE(actual == expected)
        << what << ": " << actual.size() << " bytes where " << expected.size() << " were expected";
}

void expect_run(const cmd_result &r, int status, const std::string &out, const std::string &what) {
    EXPECT_EQ(r.status, status) << what;
    EXPECT_EQ(r.out, out) << what;
}

// A scenario: the files it lays out in its folder, the examples it runs there in that order,
// and its checks of their outcomes and the files left.
struct readme_scenario {
    std::string name;
    std::vector<std::string> examples;
    std::function<void(const std::string &folder)> lay_out;
    std::function<void(const std::string &folder, const std::vector<cmd_result> &results)> check;
};

const std::string all_log = "line 1\r\nline 2\r\n";
const std::string today_log = "line 3\r\n\x1a";

std::string movie_part(int i) {
    return sample_bytes(i == 12 ? 999 : 16384 + static_cast<std::size_t>((i % 3) * 5000),
                        static_cast<unsigned>(300 + i));
}

std::string chapter(int i) {
    return "Chapter " + std::to_string(i) + "\r\n" +
           sample_bytes(500 + static_cast<std::size_t>(i), static_cast<unsigned>(330 + i));
}

std::string p_part(const std::string &name) {
    return sample_bytes(name == "p.ac" ? 7000 : 30000, static_cast<unsigned>(name.back()));
}

const std::vector<readme_scenario> &scenarios() {
    static const std::vector<readme_scenario> all = {
        {"log",
         {"quenderlin -k all.log today.log"},
         [](const std::string &f) {
             write_file(f + "/all.log", all_log);
             write_file(f + "/today.log", today_log);
         },
         [](const std::string &f, const std::vector<cmd_result> &r) {
             expect_run(r[0], 0, opened(true, "ALL.LOG") + copied("TODAY.LOG", "ALL.LOG"),
                        "append a log");
             EXPECT_EQ(read_file(f + "/all.log"), all_log + today_log);
             EXPECT_EQ(read_file(f + "/today.log"), today_log);
         }},

        // The parts are made last first, and part10 to part12 come before part2 letter by letter.
        {"movie",
         {"quenderlin -d movie.mkv movie.mkv.part*"},
         [](const std::string &f) {
             for (int i = 12; i >= 1; --i) {
                 write_file(f + "/movie.mkv.part" + std::to_string(i), movie_part(i));
             }
         },
         [](const std::string &f, const std::vector<cmd_result> &r) {
             std::string expected = opened(false, "MOVIE.MKV");
             std::string whole;
             for (int i = 1; i <= 12; ++i) {
                 std::string part = "MOVIE.MKV.PART" + std::to_string(i);
                 expected += copied(part, "MOVIE.MKV") + removed(part);
                 whole += movie_part(i);
             }
             expect_run(r[0], 0, expected, "join the parts");
             expect_bytes(read_file(f + "/movie.mkv"), whole, "movie.mkv");
             // The parts and the mark of the join are gone.
             EXPECT_EQ(listing(f), std::vector<std::string>{"movie.mkv"});
         }},

        // Names with blanks, quoted; an older book is emptied first.
        {"book",
         {"quenderlin \"My Book.txt\" \"chapter *.txt\""},
         [](const std::string &f) {
             for (int i : {10, 2, 1, 3, 4, 5, 6, 7, 8, 9}) {
                 write_file(f + "/chapter " + std::to_string(i) + ".txt", chapter(i));
             }
             write_file(f + "/My Book.txt", "an older book");
         },
         [](const std::string &f, const std::vector<cmd_result> &r) {
             std::string expected = opened(false, "MY BOOK.TXT");
             std::string book;
             for (int i = 1; i <= 10; ++i) {
                 std::string name = "chapter " + std::to_string(i) + ".txt";
                 expected += copied(display(name), "MY BOOK.TXT");
                 book += chapter(i);
                 EXPECT_EQ(read_file(f + "/" + name), chapter(i)) << name;
             }
             expect_run(r[0], 0, expected, "the book");
             expect_bytes(read_file(f + "/My Book.txt"), book, "My Book.txt");
         }},

        // Explorer's order: numbers by value, letters in either case. A folder and a hidden file
        // that the mask names are left out.
        {"csv",
         {"quenderlin all.csv data\\*.csv"},
         [](const std::string &f) {
             std::filesystem::create_directory(native_path(f + "/data"));
             write_file(f + "/data/day10.csv", "10\r\n");
             write_file(f + "/data/Day1.csv", "1\r\n");
             write_file(f + "/data/day2.csv", "2\r\n");
             write_file(f + "/data/hidden.csv", "hidden\r\n");
             SetFileAttributesW(native_path(f + "/data/hidden.csv").c_str(), FILE_ATTRIBUTE_HIDDEN);
             std::filesystem::create_directory(native_path(f + "/data/old.csv"));
         },
         [](const std::string &f, const std::vector<cmd_result> &r) {
             expect_run(r[0], 0,
                        opened(false, "ALL.CSV") + copied("DATA\\DAY1.CSV", "ALL.CSV") +
                            copied("DATA\\DAY2.CSV", "ALL.CSV") +
                            copied("DATA\\DAY10.CSV", "ALL.CSV"),
                        "the csv files");
             EXPECT_EQ(read_file(f + "/all.csv"), "1\r\n2\r\n10\r\n");
             EXPECT_EQ(read_file(f + "/data/hidden.csv"), "hidden\r\n");
         }},

        // The typo, the refused run without the part already gone, and the retry with -k.
        {"retry",
         {"quenderlin -d joined.bin p.aa p.ba p.ac", "quenderlin -d joined.bin p.ab p.ac",
          "quenderlin -k -d joined.bin p.ab p.ac"},
         [](const std::string &f) {
             for (const char *name : {"p.aa", "p.ab", "p.ac"}) {
                 write_file(f + "/" + name, p_part(name));
             }
         },
         [](const std::string &f, const std::vector<cmd_result> &r) {
             expect_run(r[0], 3,
                        opened(false, "JOINED.BIN") + copied("P.AA", "JOINED.BIN") +
                            removed("P.AA") + progress("P.BA", "JOINED.BIN") + copy_failed("P.BA"),
                        "the typo");
             expect_run(r[1], 2,
                        banner_text() +
                            "   *** Couldn't open destination 'joined.bin' for output. ***\n"
                            "   *** It holds bytes of sources already removed: -k goes on with "
                            "the join. ***\n",
                        "again without -k");
             expect_run(r[2], 0,
                        opened(true, "JOINED.BIN") + copied("P.AB", "JOINED.BIN") +
                            removed("P.AB") + copied("P.AC", "JOINED.BIN") + removed("P.AC"),
                        "again with -k");
             expect_bytes(read_file(f + "/joined.bin"),
                          p_part("p.aa") + p_part("p.ab") + p_part("p.ac"), "joined.bin");
             EXPECT_EQ(listing(f), std::vector<std::string>{"joined.bin"});
         }},
    };
    return all;
}

using readme_windows = folder_test;

TEST_F(readme_windows, every_example_runs_in_cmd_as_written) {
    put_tool_on_path();
    for (const readme_scenario &s : scenarios()) {
        SCOPED_TRACE(s.name);
        std::string folder = at(s.name);
        std::filesystem::create_directories(native_path(folder));
        s.lay_out(folder);
        std::vector<cmd_result> results;
        for (const std::string &example : s.examples) {
            results.push_back(run_in_cmd(folder, example));
        }
        s.check(folder, results);
    }
}

TEST(readme_windows_examples, every_example_is_run_and_every_run_is_an_example) {
    std::set<std::string> run;
    for (const readme_scenario &s : scenarios()) {
        run.insert(s.examples.begin(), s.examples.end());
    }
    expect_the_examples_run(examples_in(QUENDERLIN_WINDOWS_README, "quenderlin"), run,
                            QUENDERLIN_WINDOWS_README);
}

} // namespace
