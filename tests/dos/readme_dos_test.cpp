// Every example of the DOS package's read-me (doc/dos/README.TXT), typed at the DOS prompt as it
// stands there, with QUENDERL found on the PATH as a user's would be: on files of the kind it
// names, checked byte for byte with the report and the status. A wrong example costs a user's data.
// An example is a line of the read-me indented by four spaces that starts with QUENDERL; one that
// no scenario here runs fails the test, and so does a scenario whose example the read-me lost.
#include "dos_case.hpp"

#include "readme_examples.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <set>

namespace {

// A scenario: the files it lays out, the examples it runs in that order, and its checks of their
// outcomes and the files left.
struct readme_scenario {
    std::string folder;
    std::vector<std::string> examples;
    std::function<void(const dos_case_folder &f)> lay_out;
    std::function<void(const dos_case_folder &f)> check;
};

void expect_run(const dos_outcome &r, int status, const std::string &out, const std::string &what) {
    EXPECT_EQ(r.status, status) << what;
    EXPECT_EQ(dos_text(r.raw), out) << what;
}

// Compares a file's bytes without printing kilobytes of them on a mismatch.
void expect_bytes(const std::string &actual, const std::string &expected, const std::string &what) {
    EXPECT_TRUE(actual == expected)
        << what << ": " << actual.size() << " bytes where " << expected.size() << " were expected";
}

const std::string all_log = "line 1\r\nline 2\r\n";
const std::string today_log = "line 3\r\n\x1a";

// Twelve parts of sizes around the 16,384-byte chunk, the last one short.
std::string game_part(int i) {
    return sample_bytes(i == 12 ? 777 : 16384 + static_cast<std::size_t>((i % 3) * 4000 - 4000),
                        static_cast<unsigned>(200 + i));
}

std::string game_part_name(int i) {
    return std::string("GAME.0") + (i < 10 ? "0" : "") + std::to_string(i);
}

std::string chapter(int i) {
    return "Chapter " + std::to_string(i) + "\r\n" +
           sample_bytes(300 + static_cast<std::size_t>(i), static_cast<unsigned>(230 + i));
}

std::string p_part(const std::string &name) {
    return sample_bytes(name == "P.AC" ? 7000 : 20000, static_cast<unsigned>(name.back()));
}

const std::vector<readme_scenario> &scenarios() {
    static const std::vector<readme_scenario> all = {
        {"RMLOG",
         {"QUENDERL -k ALL.LOG TODAY.LOG"},
         [](const dos_case_folder &f) {
             f.write("ALL.LOG", all_log);
             f.write("TODAY.LOG", today_log);
         },
         [](const dos_case_folder &f) {
             expect_run(f.results[0], 0, opened(true, "ALL.LOG") + copied("TODAY.LOG", "ALL.LOG"),
                        "append a log");
             EXPECT_EQ(f.read("ALL.LOG"), all_log + today_log);
             EXPECT_EQ(f.read("TODAY.LOG"), today_log);
         }},

        // The parts are made last first, so that the folder does not list them in order; then
        // the joined file is read whole into NUL.
        {"RMGAME",
         {"QUENDERL -d GAME.ZIP GAME.0*", "QUENDERL NUL GAME.ZIP"},
         [](const dos_case_folder &f) {
             for (int i = 12; i >= 1; --i) {
                 f.write(game_part_name(i), game_part(i));
             }
             f.write("GAME.TXT", "not a part");
         },
         [](const dos_case_folder &f) {
             std::string expected = opened(false, "GAME.ZIP");
             std::string whole;
             for (int i = 1; i <= 12; ++i) {
                 expected += copied(game_part_name(i), "GAME.ZIP") + removed(game_part_name(i));
                 whole += game_part(i);
             }
             expect_run(f.results[0], 0, expected, "join the parts");
             expect_bytes(f.read("GAME.ZIP"), whole, "GAME.ZIP");
             // The parts and the mark of the join are gone; the file that is no part stays.
             EXPECT_EQ(f.listing(), (std::vector<std::string>{"GAME.TXT", "GAME.ZIP"}));
             expect_run(f.results[1], 0, opened(false, "NUL") + copied("GAME.ZIP", "NUL"),
                        "read into NUL");
             expect_bytes(f.read("GAME.ZIP"), whole, "GAME.ZIP after the read");
         }},

        // CHAP10 to CHAP12 come before CHAP2 in the folder and letter by letter.
        {"RMBOOK",
         {"QUENDERL BOOK.TXT CHAP*.TXT"},
         [](const dos_case_folder &f) {
             for (int i : {10, 2, 12, 1, 11, 3, 4, 5, 6, 7, 8, 9}) {
                 f.write("CHAP" + std::to_string(i) + ".TXT", chapter(i));
             }
             f.write("BOOK.TXT", "an older book, emptied first");
         },
         [](const dos_case_folder &f) {
             std::string expected = opened(false, "BOOK.TXT");
             std::string book;
             for (int i = 1; i <= 12; ++i) {
                 std::string name = "CHAP" + std::to_string(i) + ".TXT";
                 expected += copied(name, "BOOK.TXT");
                 book += chapter(i);
                 EXPECT_EQ(f.read(name), chapter(i)) << name;
             }
             expect_run(f.results[0], 0, expected, "the book");
             expect_bytes(f.read("BOOK.TXT"), book, "BOOK.TXT");
         }},

        // The typo, the refused run without the part already gone, and the retry with -k.
        {"RMRETRY",
         {"QUENDERL -d JOINED.BIN P.AA P.BA P.AC", "QUENDERL -d JOINED.BIN P.AB P.AC",
          "QUENDERL -k -d JOINED.BIN P.AB P.AC"},
         [](const dos_case_folder &f) {
             for (const char *name : {"P.AA", "P.AB", "P.AC"}) {
                 f.write(name, p_part(name));
             }
         },
         [](const dos_case_folder &f) {
             expect_run(f.results[0], 3,
                        opened(false, "JOINED.BIN") + copied("P.AA", "JOINED.BIN") +
                            removed("P.AA") + progress("P.BA", "JOINED.BIN") + copy_failed("P.BA"),
                        "the typo");
             expect_run(f.results[1], 2,
                        banner_text() +
                            "   *** Couldn't open destination 'JOINED.BIN' for output. ***\n"
                            "   *** It holds bytes of sources already removed: -k goes on with "
                            "the join. ***\n",
                        "again without -k");
             expect_run(f.results[2], 0,
                        opened(true, "JOINED.BIN") + copied("P.AB", "JOINED.BIN") +
                            removed("P.AB") + copied("P.AC", "JOINED.BIN") + removed("P.AC"),
                        "again with -k");
             expect_bytes(f.read("JOINED.BIN"), p_part("P.AA") + p_part("P.AB") + p_part("P.AC"),
                          "JOINED.BIN");
             EXPECT_EQ(f.listing(), std::vector<std::string>{"JOINED.BIN"});
         }},
    };
    return all;
}

std::vector<dos_case> readme_cases() {
    std::vector<dos_case> cases;
    for (const readme_scenario &s : scenarios()) {
        cases.push_back({s.folder,
                         [s](dos_case_folder &f) {
                             // QUENDERL as typed is found on the PATH, in the root of drive C:.
                             const std::string path = "set PATH=Z:\\;C:\\";
                             std::vector<std::string> &autoexec = f.session->autoexec;
                             if (std::find(autoexec.begin(), autoexec.end(), path) ==
                                 autoexec.end()) {
                                 autoexec.push_back(path);
                             }
                             s.lay_out(f);
                             for (const std::string &example : s.examples) {
                                 f.run(example);
                             }
                         },
                         [s](const dos_case_folder &f) {
                             ASSERT_EQ(f.results.size(), s.examples.size());
                             s.check(f);
                         }});
    }
    return cases;
}

const bool registered = add_dos_cases(readme_cases());

TEST(dos_readme, every_example_is_run_and_every_run_is_an_example) {
    std::set<std::string> run;
    for (const readme_scenario &s : scenarios()) {
        run.insert(s.examples.begin(), s.examples.end());
    }
    expect_the_examples_run(examples_in(QUENDERLIN_DOS_README, "QUENDERL"), run,
                            QUENDERLIN_DOS_README);
}

} // namespace
