// The built tool under DOS (DOSBox), as a user runs it: standard output byte for byte with CR LF
// line ends, the exit status and the files it leaves, with the expected texts of the other
// systems' tests. DOS upper-cases every name it creates, so files appear on the host in capitals.
#include "dos_case.hpp"

#include "test_support.hpp"

#include <filesystem>
#include <map>

namespace {

const std::string not_enough = "\n   *** Not enough arguments passed. ***\n";

std::string run_of(const std::string &arguments) {
    return std::string(tool) + (arguments.empty() ? "" : " " + arguments);
}

void expect_run(const dos_outcome &r, int status, const std::string &out, const std::string &what) {
    EXPECT_EQ(r.status, status) << what;
    EXPECT_EQ(dos_text(r.raw), out) << what;
}

// Sizes around the 16,384-byte chunk, an empty source and one byte; sample_bytes holds 10, 13,
// 26, 0 and 255 throughout.
const std::vector<std::pair<std::string, std::size_t>> join_sources = {
    {"A.BIN", 16384}, {"B.BIN", 16385}, {"C.BIN", 0},
    {"D.BIN", 1},     {"E.BIN", 16383}, {"F.BIN", 3 * 16384 + 7},
};

struct switch_row {
    std::string name; // the case's folder
    std::string args;
    std::string dest;              // the file that receives the join
    std::vector<std::string> srcs; // the sources joined, in order
    bool keep;
    bool remove;
};

// Switches in either case, anywhere; a repeated switch counts at its last place, and look-alikes
// are file names.
const std::vector<switch_row> switch_rows = {
    {"SW1", "a.txt -k b.txt", "A.TXT", {"B.TXT"}, true, false},
    {"SW2", "out a.txt -D b.txt", "OUT", {"A.TXT", "B.TXT"}, false, true},
    {"SW3", "-d out a.txt -K", "OUT", {"A.TXT"}, true, true},
    {"SW4", "-k out -k a.txt", "-K", {"OUT", "A.TXT"}, true, false},
    {"SW5", "-D -d a.txt", "-D", {"A.TXT"}, false, true},
    {"SW6", "-kd a.txt", "-KD", {"A.TXT"}, false, false},
};

std::vector<dos_case> switch_cases() {
    std::vector<dos_case> cases;
    for (const switch_row &row : switch_rows) {
        cases.push_back({row.name,
                         [row](dos_case_folder &f) {
                             unsigned seed = 7;
                             for (const char *name : {"A.TXT", "B.TXT", "OUT"}) {
                                 f.write(name, sample_bytes(100 + seed, seed));
                                 ++seed;
                             }
                             f.run(run_of(row.args));
                         },
                         [row](const dos_case_folder &f) {
                             unsigned seed = 7;
                             std::map<std::string, std::string> before;
                             for (const char *name : {"A.TXT", "B.TXT", "OUT"}) {
                                 before[name] = sample_bytes(100 + seed, seed);
                                 ++seed;
                             }
                             std::string expected = opened(row.keep, row.dest);
                             std::string joined = row.keep ? before[row.dest] : "";
                             for (const std::string &src : row.srcs) {
                                 joined += before[src];
                                 expected += copied(src, row.dest);
                                 if (row.remove) {
                                     expected += removed(src);
                                 }
                             }
                             expect_run(f.results[0], 0, expected, row.args);
                             EXPECT_EQ(f.read(row.dest), joined);
                             for (const std::string &src : row.srcs) {
                                 EXPECT_EQ(f.exists(src), !row.remove) << src;
                             }
                         }});
    }
    return cases;
}

const bool registered_switches = add_dos_cases(switch_cases());

std::string part_bytes(int i) {
    return sample_bytes(static_cast<std::size_t>(i * 1500 + (i % 3) * 16384), 100 + i);
}

const bool registered = add_dos_cases({
    {"USAGE",
     [](dos_case_folder &f) {
         f.run(run_of(""));
         for (const char *args : {"out.txt", "-k out.txt", "out.txt -D", "-k -d out", "-K"}) {
             f.run(run_of(args));
         }
     },
     [](const dos_case_folder &f) {
         expect_run(f.results[0], 1, usage_text(), "no arguments");
         for (std::size_t i = 1; i < f.results.size(); ++i) {
             expect_run(f.results[i], 1, usage_text() + not_enough, "run " + std::to_string(i));
         }
         EXPECT_TRUE(f.listing().empty());
     }},

    {"JOIN",
     [](dos_case_folder &f) {
         std::string args = "out.bin";
         unsigned seed = 1;
         for (const auto &[name, size] : join_sources) {
             f.write(name, sample_bytes(size, seed++));
             args += " " + name;
         }
         f.write("OUT.BIN", "old contents that must go");
         f.run(run_of(args));
     },
     [](const dos_case_folder &f) {
         std::string joined;
         std::string expected = opened(false, "OUT.BIN");
         unsigned seed = 1;
         for (const auto &[name, size] : join_sources) {
             joined += sample_bytes(size, seed++);
             expected += copied(name, "OUT.BIN");
         }
         expect_run(f.results[0], 0, expected, "join");
         EXPECT_EQ(f.read("OUT.BIN"), joined);
         EXPECT_TRUE(f.exists("A.BIN"));
     }},

    {"KEEP",
     [](dos_case_folder &f) {
         f.write("A.TXT", sample_bytes(20000, 3));
         f.write("OLD.TXT", "\r\nold\x1a");
         f.run(run_of("-k old.txt a.txt"));
         f.run(run_of("-K OLD.TXT A.TXT"));
         f.run(run_of("new.txt a.txt -k"));
     },
     [](const dos_case_folder &f) {
         std::string a = sample_bytes(20000, 3);
         for (std::size_t i = 0; i < 2; ++i) {
             expect_run(f.results[i], 0, opened(true, "OLD.TXT") + copied("A.TXT", "OLD.TXT"),
                        "keep");
         }
         EXPECT_EQ(f.read("OLD.TXT"), "\r\nold\x1a" + a + a);
         expect_run(f.results[2], 0, opened(true, "NEW.TXT") + copied("A.TXT", "NEW.TXT"),
                    "keep, new");
         EXPECT_EQ(f.read("NEW.TXT"), a);
     }},

    {"DELETE",
     [](dos_case_folder &f) {
         f.write("A", "1");
         f.write("B", std::string(40000, '\x1a'));
         f.run(run_of("-D out a b"));
     },
     [](const dos_case_folder &f) {
         expect_run(f.results[0], 0,
                    opened(false, "OUT") + copied("A", "OUT") + removed("A") + copied("B", "OUT") +
                        removed("B"),
                    "delete");
         EXPECT_EQ(f.read("OUT"), "1" + std::string(40000, '\x1a'));
         EXPECT_EQ(f.listing(), std::vector<std::string>{"OUT"});
     }},

    {"MISSING",
     [](dos_case_folder &f) {
         f.write("A.TXT", "first");
         f.write("C.TXT", "third");
         f.run(run_of("-d out a.txt b.txt c.txt"));
         f.write("OLD", "old");
         f.run(run_of("old gone"));
     },
     [](const dos_case_folder &f) {
         expect_run(f.results[0], 3,
                    opened(false, "OUT") + copied("A.TXT", "OUT") + removed("A.TXT") +
                        progress("B.TXT", "OUT") + copy_failed("B.TXT"),
                    "missing");
         EXPECT_EQ(f.read("OUT"), "first");
         EXPECT_FALSE(f.exists("A.TXT"));
         EXPECT_EQ(f.read("C.TXT"), "third");
         // The destination is emptied only once its first source is open.
         EXPECT_EQ(f.results[1].status, 3);
         EXPECT_EQ(f.read("OLD"), "old");
     }},

    {"DESTFAIL",
     [](dos_case_folder &f) {
         f.write("A.TXT", "a");
         f.run(run_of("no\\such\\Out.txt a.txt -d"));
         f.run(run_of("no\\such\\Out.txt a.txt -d -k"));
         // A CD-ROM drive takes no new file and no write.
         f.run(run_of("D:\\new.bin a.txt -d"));
         f.run(run_of("-k D:\\RO.BIN a.txt -d"));
         f.write("D:\\RO.BIN", "read-only");
     },
     [](const dos_case_folder &f) {
         const char *typed[] = {"no\\such\\Out.txt", "no\\such\\Out.txt", "D:\\new.bin",
                                "D:\\RO.BIN"};
         for (std::size_t i = 0; i < 4; ++i) {
             expect_run(f.results[i], 2,
                        banner_text() + "   *** Couldn't open destination '" + typed[i] +
                            "' for output. ***\n",
                        typed[i]);
         }
         EXPECT_EQ(f.read("A.TXT"), "a");
         EXPECT_EQ(read_file(host_path(*f.session, "D:\\RO.BIN")), "read-only");
     }},

    {"NODEL",
     [](dos_case_folder &f) {
         f.write("D:\\PART.BIN", sample_bytes(30000, 5));
         f.write("B", "b");
         f.run(run_of("-d out D:\\part.bin b"));
     },
     [](const dos_case_folder &f) {
         expect_run(f.results[0], 4,
                    opened(false, "OUT") + copied("D:\\PART.BIN", "OUT") +
                        "Now trying to delete source file D:\\PART.BIN..."
                        "\nCould not delete source file D:\\PART.BIN.\n",
                    "cannot remove");
         EXPECT_EQ(f.read("OUT"), sample_bytes(30000, 5));
         EXPECT_EQ(read_file(host_path(*f.session, "D:\\PART.BIN")), sample_bytes(30000, 5));
         EXPECT_EQ(f.read("B"), "b");
     }},

    {"FOLDER",
     [](dos_case_folder &f) {
         std::filesystem::create_directory(f.at("SUB"));
         f.write("A", "a");
         f.run(run_of("-d out a sub a"));
     },
     [](const dos_case_folder &f) {
         expect_run(f.results[0], 3,
                    opened(false, "OUT") + copied("A", "OUT") + removed("A") +
                        progress("SUB", "OUT") + copy_failed("SUB"),
                    "folder");
         EXPECT_EQ(f.read("OUT"), "a");
         EXPECT_TRUE(std::filesystem::is_directory(f.at("SUB")));
     }},

    {"SELF",
     [](dos_case_folder &f) {
         std::filesystem::create_directory(f.at("SUB"));
         f.write("A", sample_bytes(3000, 10));
         for (const char *name : {"out", ".\\OUT", "sub\\..\\out", "C:out", "\\SELF\\Out"}) {
             f.run(run_of(std::string("-k out a ") + name + " a"));
         }
         f.run(run_of("-d out a out"));
         f.write("OUT", "old");
     },
     [](const dos_case_folder &f) {
         std::string a = sample_bytes(3000, 10);
         const char *names[] = {"OUT", ".\\OUT", "SUB\\..\\OUT", "C:OUT", "\\SELF\\OUT"};
         for (std::size_t i = 0; i < 5; ++i) {
             expect_run(f.results[i], 3,
                        opened(true, "OUT") + copied("A", "OUT") + progress(names[i], "OUT") +
                            copy_failed(names[i]),
                        names[i]);
         }
         // Without -k an existing destination named again among its sources is refused before
         // it is emptied: the five joins of a stay, and so does a.
         expect_run(f.results[5], 2,
                    banner_text() + "   *** Couldn't open destination 'out' for output. ***\n",
                    "-d out a out");
         EXPECT_EQ(f.read("OUT"), "old" + a + a + a + a + a);
         EXPECT_TRUE(f.exists("A"));
     }},

    // NUL takes the join; under -d it is refused, since the sources' bytes would be nowhere.
    {"NULDEV",
     [](dos_case_folder &f) {
         f.write("A", "abc");
         f.run(run_of("nul a"));
         f.run(run_of("-d NUL a"));
     },
     [](const dos_case_folder &f) {
         expect_run(f.results[0], 0, opened(false, "NUL") + copied("A", "NUL"), "nul");
         expect_run(f.results[1], 2,
                    banner_text() + "   *** Couldn't open destination 'NUL' for output. ***\n",
                    "nul, -d");
         EXPECT_EQ(f.read("A"), "abc");
     }},

    // Where the heap has no room for 16,384 bytes beside the names, the copy goes in chunks of
    // what fits (4,096 bytes here, in QSHORT's 8 KiB heap).
    {"SHORT",
     [](dos_case_folder &f) {
         f.write("A", sample_bytes(20000, 12));
         f.write("OUT", "old");
         f.run(std::string(short_heap_tool) + " -d out a");
     },
     [](const dos_case_folder &f) {
         expect_run(f.results[0], 0, opened(false, "OUT") + copied("A", "OUT") + removed("A"),
                    "short heap");
         EXPECT_EQ(f.read("OUT"), sample_bytes(20000, 12));
         EXPECT_FALSE(f.exists("A"));
     }},

    // Where not even 128 bytes fit, the run says so before any file is touched.
    {"TINY",
     [](dos_case_folder &f) {
         f.write("A", "abc");
         f.write("OUT", "old");
         f.run(std::string(tiny_heap_tool) + " -d out a");
     },
     [](const dos_case_folder &f) {
         expect_run(f.results[0], 3, "\n   *** Not enough memory. ***\n", "tiny heap");
         EXPECT_EQ(f.read("OUT"), "old");
         EXPECT_EQ(f.read("A"), "abc");
     }},

    // A full disk and a read error end the copy as a failure, and -d keeps the source.
    {"FAULTS",
     [](dos_case_folder &f) {
         f.write("A", sample_bytes(40000, 41));
         f.write("B", "b");
         f.run(std::string(full_disk_tool) + " -d out a b");
         f.run(std::string(full_disk_tool) + " -d -k keep a b");
         f.run(std::string(read_error_tool) + " -d out2 a b");
     },
     [](const dos_case_folder &f) {
         std::string a = sample_bytes(40000, 41);
         for (std::size_t i = 0; i < 3; ++i) {
             const char *dest[] = {"OUT", "KEEP", "OUT2"};
             expect_run(f.results[i], 3,
                        opened(i == 1, dest[i]) + progress("A", dest[i]) + copy_failed("A"),
                        dest[i]);
             // What reached the disk before the failure stays, and nothing past it: the disk
             // took 20,000 bytes, the mark of the join beside the destination among them, or
             // 20,000 bytes were read before the error.
             std::string kept = f.read(dest[i]);
             std::string mark = f.read(std::string(dest[i]) + ".QJ~");
             EXPECT_EQ(mark.rfind("join begun 0\n", 0), 0u) << dest[i];
             EXPECT_EQ(kept.size(), i < 2 ? 20000u - mark.size() : 20000u) << dest[i];
             EXPECT_TRUE(kept == a.substr(0, kept.size())) << dest[i];
         }
         EXPECT_EQ(f.read("A"), a);
         EXPECT_EQ(f.read("B"), "b");
     }},

    // Masks are expanded by the tool in natural order, files only; the folder PART13.BIN stays.
    {"MASKS",
     [](dos_case_folder &f) {
         for (int i = 12; i >= 1; --i) {
             f.write("PART" + std::to_string(i) + ".BIN", part_bytes(i));
         }
         std::filesystem::create_directory(f.at("PART13.BIN"));
         f.write("X1.TXT", "x one");
         f.write("XX1.TXT", "not matched by x?.txt");
         f.write("PART.TXT", "not matched by part*.bin");
         f.run(run_of("-d joined.bin part*.bin x?.txt"));
     },
     [](const dos_case_folder &f) {
         std::string expected = opened(false, "JOINED.BIN");
         std::string joined;
         for (int i = 1; i <= 12; ++i) {
             std::string name = "PART" + std::to_string(i) + ".BIN";
             expected += copied(name, "JOINED.BIN") + removed(name);
             joined += part_bytes(i);
         }
         expected += copied("X1.TXT", "JOINED.BIN") + removed("X1.TXT");
         expect_run(f.results[0], 0, expected, "masks");
         EXPECT_EQ(f.read("JOINED.BIN"), joined + "x one");
         EXPECT_EQ(f.listing(),
                   (std::vector<std::string>{"JOINED.BIN", "PART.TXT", "PART13.BIN", "XX1.TXT"}));
     }},

    // Under -d the destination, and the mark of its join in the file beside it, are committed
    // before each source goes; the mark goes once the join is whole.
    {"COMMIT",
     [](dos_case_folder &f) {
         f.write("A", "aa");
         f.write("B", "bb");
         f.write("C", "cc");
         f.run(std::string(call_log_tool) + " -d out a b c");
         f.run(std::string(call_log_tool) + " out2 out");
     },
     [](const dos_case_folder &f) {
         EXPECT_EQ(f.results[0].status, 0);
         EXPECT_EQ(f.results[1].status, 0);
         EXPECT_EQ(f.read("OUT"), "aabbcc");
         // The mark of the join begun, then for each source its bytes and the mark that it goes;
         // nothing is committed or removed without -d. The log is a file: binary, "\n" alone.
         EXPECT_EQ(f.read("CALLS.LOG"),
                   "commit\ncommit\ncommit\ndelete a\ncommit\ncommit\ndelete "
                   "b\ncommit\ncommit\ndelete c\ndelete C:\\COMMIT\\OUT.QJ~\n");
     }},

    // Four hundred matches fit beside the copy buffer in the program's 64 KiB.
    {"MANY",
     [](dos_case_folder &f) {
         for (int i = 1; i <= 400; ++i) {
             f.write("M" + std::to_string(i) + ".BIN", std::to_string(i % 10));
         }
         f.run(run_of("out m*.bin"));
         // Three thousand do not: the run says so and stops before anything is opened.
         std::filesystem::create_directory(f.at("LOTS"));
         for (int i = 1; i <= 3000; ++i) {
             f.write("LOTS\\L" + std::to_string(i) + ".BIN", "x");
         }
         f.run(run_of("out2 lots\\*.bin"));
     },
     [](const dos_case_folder &f) {
         std::string expected = opened(false, "OUT");
         std::string joined;
         for (int i = 1; i <= 400; ++i) {
             expected += copied("M" + std::to_string(i) + ".BIN", "OUT");
             joined += std::to_string(i % 10);
         }
         expect_run(f.results[0], 0, expected, "400 matches");
         EXPECT_EQ(f.read("OUT"), joined);
         expect_run(f.results[1], 3, "\n   *** Not enough memory. ***\n", "3000 matches");
         EXPECT_FALSE(f.exists("OUT2"));
     }},

    {"NOMATCH",
     [](dos_case_folder &f) {
         f.write("A.TXT", "first");
         f.write("C.TXT", "third");
         f.run(run_of("out.bin a.txt none*.bin c.txt"));
         f.run(run_of("out2.bin nosuch\\*.* c.txt"));
     },
     [](const dos_case_folder &f) {
         expect_run(f.results[0], 3,
                    opened(false, "OUT.BIN") + copied("A.TXT", "OUT.BIN") +
                        progress("NONE*.BIN", "OUT.BIN") + copy_failed("NONE*.BIN"),
                    "no match");
         EXPECT_EQ(f.read("OUT.BIN"), "first");
         expect_run(f.results[1], 3,
                    opened(false, "OUT2.BIN") + progress("NOSUCH\\*.*", "OUT2.BIN") +
                        copy_failed("NOSUCH\\*.*"),
                    "no folder");
         EXPECT_EQ(f.read("C.TXT"), "third");
     }},

    // A mask in another folder keeps its folder in front of each name.
    {"MASKDIR",
     [](dos_case_folder &f) {
         f.write("SUB\\P2.BIN", "two");
         f.write("SUB\\P10.BIN", "ten");
         f.write("SUB\\P1.BIN", "one");
         f.run(run_of("out sub\\p*.bin"));
     },
     [](const dos_case_folder &f) {
         expect_run(f.results[0], 0,
                    opened(false, "OUT") + copied("SUB\\P1.BIN", "OUT") +
                        copied("SUB\\P2.BIN", "OUT") + copied("SUB\\P10.BIN", "OUT"),
                    "mask in a folder");
         EXPECT_EQ(f.read("OUT"), "onetwoten");
     }},

    // A mask that also names the destination stops the run when the destination's turn comes.
    {"MASKSELF",
     [](dos_case_folder &f) {
         for (int i = 1; i <= 9; ++i) {
             f.write("P" + std::to_string(i) + ".BIN", std::to_string(i));
         }
         f.run(run_of("-d p5.bin *.bin"));
         f.run(run_of("-k -d p5.bin *.bin"));
     },
     [](const dos_case_folder &f) {
         // Without -k the existing destination among the sources is refused untouched.
         expect_run(f.results[0], 2,
                    banner_text() + "   *** Couldn't open destination 'p5.bin' for output. ***\n",
                    "mask with the destination, no -k");
         std::string expected = opened(true, "P5.BIN");
         for (int i = 1; i <= 4; ++i) {
             std::string name = "P" + std::to_string(i) + ".BIN";
             expected += copied(name, "P5.BIN") + removed(name);
             EXPECT_FALSE(f.exists(name));
         }
         expected += progress("P5.BIN", "P5.BIN") + copy_failed("P5.BIN");
         expect_run(f.results[1], 3, expected, "mask with the destination");
         EXPECT_EQ(f.read("P5.BIN"), "51234");
         for (int i = 6; i <= 9; ++i) {
             EXPECT_EQ(f.read("P" + std::to_string(i) + ".BIN"), std::to_string(i));
         }
     }},
});

} // namespace
