// The tool on DOS's own terms: one folder under two drive letters, backups on another drive, FAT
// images, command lines longer than DOS passes on, many mask matches, devices as sources, names
// that DOS would change or refuse.
// Fixtures that a run compares with its destination carry a stamp an hour old, so that no file
// shares the destination's two-second stamp by chance.
#include "dos_case.hpp"

#include "test_support.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

namespace {

std::string run_of(const std::string &arguments) {
    return std::string(tool) + " " + arguments;
}

void expect_run(const dos_outcome &r, int status, const std::string &out, const std::string &what) {
    EXPECT_EQ(r.status, status) << what;
    EXPECT_EQ(dos_text(r.raw), out) << what;
}

std::string refused_destination(const std::string &typed) {
    return banner_text() + "   *** Couldn't open destination '" + typed + "' for output. ***\n";
}

// Compares a file's bytes without printing kilobytes of them on a mismatch.
void expect_bytes(const std::string &actual, const std::string &expected, const std::string &what) {
    EXPECT_TRUE(actual == expected)
        << what << ": " << actual.size() << " bytes where " << expected.size() << " were expected";
}

void write_old(const dos_case_folder &f, const std::string &name, const std::string &bytes) {
    f.write(name, bytes);
    std::filesystem::last_write_time(f.at(name), std::filesystem::file_time_type::clock::now() -
                                                     std::chrono::hours(1));
}

// Drive F: is a second mount of the case's folder, as SUBST or a network drive would give.
const bool registered_second = add_dos_cases({
    {"SECOND",
     [](dos_case_folder &f) {
         f.session->autoexec.push_back("mount f \"" + f.at("") + "\"");
         for (int i = 1; i <= 5; ++i) {
             write_old(f, i == 1 ? "OUT.BIN" : "OUT" + std::to_string(i) + ".BIN",
                       sample_bytes(5000 + i, 60 + i));
             write_old(f, i == 1 ? "A" : "A" + std::to_string(i), sample_bytes(100 + i, 70 + i));
         }
         // The README's example.
         f.run(run_of("-d F:OUT.BIN A OUT.BIN"));
         f.run(run_of("-k -d OUT2.BIN A2 F:\\OUT2.BIN"));
         f.run(run_of("OUT3.BIN A3 F:OUT3.BIN"));
         // A file on the other drive that is not the destination is joined and removed.
         f.run(run_of("-d NEW.BIN F:A4"));
         f.run(run_of("-k F:OUT5.BIN OUT5.BIN A5"));
     },
     [](const dos_case_folder &f) {
         auto old = [](int i) { return sample_bytes(5000 + i, 60 + i); };
         auto a = [](int i) { return sample_bytes(100 + i, 70 + i); };
         expect_run(f.results[0], 2, refused_destination("F:OUT.BIN"), "-d F:OUT.BIN A OUT.BIN");
         expect_bytes(f.read("OUT.BIN"), old(1), "OUT.BIN");
         expect_bytes(f.read("A"), a(1), "A");
         expect_run(f.results[1], 3,
                    opened(true, "OUT2.BIN") + copied("A2", "OUT2.BIN") + removed("A2") +
                        progress("F:\\OUT2.BIN", "OUT2.BIN") + copy_failed("F:\\OUT2.BIN"),
                    "-k -d OUT2.BIN A2 F:\\OUT2.BIN");
         expect_bytes(f.read("OUT2.BIN"), old(2) + a(2), "OUT2.BIN");
         expect_run(f.results[2], 2, refused_destination("OUT3.BIN"), "OUT3.BIN A3 F:OUT3.BIN");
         expect_bytes(f.read("OUT3.BIN"), old(3), "OUT3.BIN");
         expect_bytes(f.read("A3"), a(3), "A3");
         expect_run(f.results[3], 0,
                    opened(false, "NEW.BIN") + copied("F:A4", "NEW.BIN") + removed("F:A4"),
                    "-d NEW.BIN F:A4");
         expect_bytes(f.read("NEW.BIN"), a(4), "NEW.BIN");
         EXPECT_FALSE(f.exists("A4"));
         expect_run(f.results[4], 3,
                    opened(true, "F:OUT5.BIN") + progress("OUT5.BIN", "F:OUT5.BIN") +
                        copy_failed("OUT5.BIN"),
                    "-k F:OUT5.BIN OUT5.BIN A5");
         expect_bytes(f.read("OUT5.BIN"), old(5), "OUT5.BIN");
         expect_bytes(f.read("A5"), a(5), "A5");
     }},
});

// The driver's added line when a file on another drive was taken for the destination by its
// likeness alone.
const std::string maybe_destination = "   *** A file on another drive may be the destination: it "
                                      "has the same size, date and bytes. ***\n";

// Drive G: is a folder of backups: copies of the case's files with their bytes and stamps, as
// COPY and XCOPY make them. Each is another file than the one it copies, and is joined as any
// other: only the destination's own folder, reached through another letter, holds the
// destination.
const bool registered_backup = add_dos_cases({
    {"BACKUP",
     [](dos_case_folder &f) {
         std::string backups = f.session->root + "/backup";
         std::filesystem::create_directory(backups);
         f.session->autoexec.push_back("mount g \"" + backups + "\"");
         for (int i = 1; i <= 3; ++i) {
             std::string name = "DATA" + std::to_string(i) + ".DAT";
             write_old(f, name, sample_bytes(3000 + i, 110 + i));
             std::filesystem::copy_file(f.at(name), backups + "/" + name);
             std::filesystem::last_write_time(backups + "/" + name,
                                              std::filesystem::last_write_time(f.at(name)));
         }
         write_old(f, "NEW.DAT", "new bytes");
         f.run(run_of("DATA1.DAT G:\\DATA1.DAT NEW.DAT"));
         f.run(run_of("G:\\DATA2.DAT DATA2.DAT NEW.DAT"));
         f.run(run_of("-k DATA3.DAT G:\\DATA3.DAT"));
     },
     [](const dos_case_folder &f) {
         auto data = [](int i) { return sample_bytes(3000 + i, 110 + i); };
         std::string backups = f.session->root + "/backup";
         expect_run(f.results[0], 0,
                    opened(false, "DATA1.DAT") + copied("G:\\DATA1.DAT", "DATA1.DAT") +
                        copied("NEW.DAT", "DATA1.DAT"),
                    "DATA1.DAT G:\\DATA1.DAT NEW.DAT");
         expect_bytes(f.read("DATA1.DAT"), data(1) + "new bytes", "DATA1.DAT");
         expect_run(f.results[1], 0,
                    opened(false, "G:\\DATA2.DAT") + copied("DATA2.DAT", "G:\\DATA2.DAT") +
                        copied("NEW.DAT", "G:\\DATA2.DAT"),
                    "G:\\DATA2.DAT DATA2.DAT NEW.DAT");
         expect_bytes(read_file(backups + "/DATA2.DAT"), data(2) + "new bytes", "G:\\DATA2.DAT");
         expect_run(f.results[2], 0,
                    opened(true, "DATA3.DAT") + copied("G:\\DATA3.DAT", "DATA3.DAT"),
                    "-k DATA3.DAT G:\\DATA3.DAT");
         expect_bytes(f.read("DATA3.DAT"), data(3) + data(3), "DATA3.DAT");
         expect_bytes(read_file(backups + "/DATA1.DAT"), data(1), "G:\\DATA1.DAT");
         // The file made to tell the folders apart is gone again.
         EXPECT_EQ(f.listing(),
                   (std::vector<std::string>{"DATA1.DAT", "DATA2.DAT", "DATA3.DAT", "NEW.DAT"}));
         std::vector<std::string> left;
         for (const auto &entry : std::filesystem::directory_iterator(backups)) {
             left.push_back(entry.path().filename().string());
         }
         std::sort(left.begin(), left.end());
         EXPECT_EQ(left, (std::vector<std::string>{"DATA1.DAT", "DATA2.DAT", "DATA3.DAT"}));
     }},
});

bool mtools(const std::string &command) {
    return std::system(("MTOOLS_SKIP_CHECK=1 " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// A file of a FAT image, read back with mtools.
std::string file_of_image(const dos_case_folder &f, const std::string &image,
                          const std::string &name) {
    std::string host = f.session->root + "/from-image";
    std::filesystem::remove(host);
    if (!mtools("mcopy -n -i '" + image + "' ::" + name + " '" + host + "'")) {
        return "(missing)";
    }
    return read_file(host);
}

// Drive H: is a FAT floppy image whose root folder holds 16 entries, all taken: no file can be
// made beside its DATA.DAT, so whether a file elsewhere is in that folder cannot be told. One
// with its size, stamp and bytes (C:DATA.DAT, its stamp set on the host and kept by mcopy -m) is
// taken for it, and the refusal says that it may be; one with other bytes is joined.
const bool registered_full_root = add_dos_cases({
    {"FULLROOT",
     [](dos_case_folder &f) {
         std::string image = f.session->root + "/FULL.IMG";
         ASSERT_TRUE(mtools("mkfs.fat -C -r 16 '" + image + "' 1440"));
         write_old(f, "DATA.DAT", "the same bytes");
         f.write("SUB\\DATA.DAT", "other bytes");
         ASSERT_TRUE(mtools("mcopy -m -i '" + image + "' '" + f.at("DATA.DAT") + "' ::DATA.DAT"));
         for (int i = 1; i < 16; ++i) {
             write_file(f.session->root + "/to-image", std::to_string(i));
             ASSERT_TRUE(mtools("mcopy -i '" + image + "' '" + f.session->root + "/to-image' ::F" +
                                std::to_string(i) + ".TXT"));
         }
         f.session->autoexec.push_back("imgmount h \"" + image + "\" -t floppy");
         f.run(run_of("H:\\DATA.DAT DATA.DAT"));
         f.run(run_of("-k H:\\DATA.DAT DATA.DAT"));
         f.run(run_of("-k H:\\DATA.DAT SUB\\DATA.DAT"));
     },
     [](const dos_case_folder &f) {
         std::string image = f.session->root + "/FULL.IMG";
         expect_run(f.results[0], 2, refused_destination("H:\\DATA.DAT") + maybe_destination,
                    "H:\\DATA.DAT DATA.DAT");
         expect_run(f.results[1], 3,
                    opened(true, "H:\\DATA.DAT") + progress("DATA.DAT", "H:\\DATA.DAT") +
                        copy_failed("DATA.DAT") + maybe_destination,
                    "-k H:\\DATA.DAT DATA.DAT");
         expect_run(f.results[2], 0,
                    opened(true, "H:\\DATA.DAT") + copied("SUB\\DATA.DAT", "H:\\DATA.DAT"),
                    "-k H:\\DATA.DAT SUB\\DATA.DAT");
         EXPECT_EQ(file_of_image(f, image, "DATA.DAT"), "the same bytesother bytes");
         EXPECT_EQ(f.read("DATA.DAT"), "the same bytes");
         EXPECT_TRUE(mtools("fsck.fat -n '" + image + "'"));
     }},
});

// Drive E: is a FAT floppy image made by mkfs.fat, where a write of no bytes does not cut a file.
std::string image_of(const dos_case_folder &f) {
    return f.session->root + "/FAT.IMG";
}

std::string image_file(const dos_case_folder &f, const std::string &name) {
    return file_of_image(f, image_of(f), name);
}

const bool registered_image = add_dos_cases({
    {"FATIMG",
     [](dos_case_folder &f) {
         std::string image = fat_image_drive(f);
         std::string staged = f.session->root + "/to-image";
         for (const auto &[name, bytes] :
              {std::pair<std::string, std::string>{"OUT.BIN", sample_bytes(50000, 80)},
               {"KEEP.BIN", sample_bytes(1000, 81)}}) {
             write_file(staged, bytes);
             ASSERT_TRUE(mtools("mcopy -i '" + image + "' '" + staged + "' ::" + name));
         }
         write_old(f, "A.BIN", "abc");
         write_old(f, "B.BIN", sample_bytes(20000, 82));
         f.run(run_of("E:OUT.BIN A.BIN"));
         f.run(run_of("-k E:KEEP.BIN B.BIN"));
         f.run(run_of("-d E:NEW.BIN B.BIN A.BIN"));
     },
     [](const dos_case_folder &f) {
         expect_run(f.results[0], 0, opened(false, "E:OUT.BIN") + copied("A.BIN", "E:OUT.BIN"),
                    "E:OUT.BIN A.BIN");
         EXPECT_EQ(image_file(f, "OUT.BIN"), "abc");
         expect_run(f.results[1], 0, opened(true, "E:KEEP.BIN") + copied("B.BIN", "E:KEEP.BIN"),
                    "-k E:KEEP.BIN B.BIN");
         expect_bytes(image_file(f, "KEEP.BIN"), sample_bytes(1000, 81) + sample_bytes(20000, 82),
                      "KEEP.BIN");
         expect_run(f.results[2], 0,
                    opened(false, "E:NEW.BIN") + copied("B.BIN", "E:NEW.BIN") + removed("B.BIN") +
                        copied("A.BIN", "E:NEW.BIN") + removed("A.BIN"),
                    "-d E:NEW.BIN B.BIN A.BIN");
         expect_bytes(image_file(f, "NEW.BIN"), sample_bytes(20000, 82) + "abc", "NEW.BIN");
         EXPECT_TRUE(f.listing().empty());
         // The file system is whole afterwards.
         EXPECT_TRUE(mtools("fsck.fat -n '" + image_of(f) + "'"));
     }},
});

// Command lines of given tail lengths: -d, a destination, numbered sources and LAST.TXT last,
// beside the files that a cut name would lead to.
struct tail_row {
    std::string name;
    std::size_t length; // of the command tail, its leading blank included
    bool full_line;     // CMDLINE holds the whole line
};

const std::vector<tail_row> tail_rows = {
    {"T125", 125, false}, {"T126", 126, false}, {"T127", 127, false}, {"T140", 140, false},
    {"C126", 126, true},  {"C127", 127, true},  {"C140", 140, true},
};

const std::vector<std::string> decoys = {"LAST.TX", "LAST.T", "LAST"};

std::vector<std::string> tail_sources(std::size_t length, std::string *dest) {
    *dest = "OUT.BIN";
    std::vector<std::string> sources;
    std::size_t used = std::string(" -d ").size() + dest->size() + std::string(" LAST.TXT").size();
    for (int i = 1; used + 8 <= length; ++i) {
        sources.push_back("S" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".TXT");
        used += 8;
    }
    std::size_t rest = length - used;
    if (rest == 1) {
        *dest = "OUT1.BIN";
    } else if (rest > 1) {
        sources.push_back(std::string(rest - 1, 'R'));
    }
    sources.push_back("LAST.TXT");
    return sources;
}

std::string tail_of(const std::string &dest, const std::vector<std::string> &sources) {
    std::string tail = " -d " + dest;
    for (const std::string &source : sources) {
        tail += " " + source;
    }
    return tail;
}

std::vector<dos_case> tail_cases() {
    std::vector<dos_case> cases;
    for (const tail_row &row : tail_rows) {
        cases.push_back(
            {row.name,
             [row](dos_case_folder &f) {
                 std::string dest;
                 std::vector<std::string> sources = tail_sources(row.length, &dest);
                 std::string tail = tail_of(dest, sources);
                 ASSERT_EQ(tail.size(), row.length);
                 for (std::size_t i = 0; i < sources.size(); ++i) {
                     f.write(sources[i], sample_bytes(10 + i, static_cast<unsigned>(i)));
                 }
                 for (const std::string &decoy : decoys) {
                     f.write(decoy, "decoy " + decoy);
                 }
                 std::string command = std::string(tool) + tail;
                 f.run(command, row.full_line ? "CMDLINE=" + command : "");
             },
             [row](const dos_case_folder &f) {
                 std::string dest;
                 std::vector<std::string> sources = tail_sources(row.length, &dest);
                 bool whole = row.full_line || row.length < 126;
                 if (!whole) {
                     expect_run(f.results[0], 1,
                                banner_text() +
                                    "   *** The command line is too long: DOS passed on only its "
                                    "first 126 characters. ***\n",
                                row.name);
                     EXPECT_FALSE(f.exists(dest));
                 } else {
                     std::string expected = opened(false, dest);
                     std::string joined;
                     for (std::size_t i = 0; i < sources.size(); ++i) {
                         expected += copied(sources[i], dest) + removed(sources[i]);
                         joined += sample_bytes(10 + i, static_cast<unsigned>(i));
                     }
                     expect_run(f.results[0], 0, expected, row.name);
                     EXPECT_EQ(f.read(dest), joined);
                 }
                 for (std::size_t i = 0; i < sources.size(); ++i) {
                     EXPECT_EQ(f.exists(sources[i]), !whole) << sources[i];
                 }
                 for (const std::string &decoy : decoys) {
                     EXPECT_EQ(f.read(decoy), "decoy " + decoy);
                 }
             }});
    }
    return cases;
}

const bool registered_tails = add_dos_cases(tail_cases());

const bool registered = add_dos_cases({
    // The README's example: a split archive joined in number order, its parts removed.
    {"EXAMPLE",
     [](dos_case_folder &f) {
         for (int i = 12; i >= 1; --i) {
             f.write("GAME.0" + std::string(i < 10 ? "0" : "") + std::to_string(i),
                     sample_bytes(3000 + i, 90 + i));
         }
         f.run(std::string("C:\\QUENDERL -d GAME.ZIP GAME.0*"));
     },
     [](const dos_case_folder &f) {
         std::string expected = opened(false, "GAME.ZIP");
         std::string joined;
         for (int i = 1; i <= 12; ++i) {
             std::string name = "GAME.0" + std::string(i < 10 ? "0" : "") + std::to_string(i);
             expected += copied(name, "GAME.ZIP") + removed(name);
             joined += sample_bytes(3000 + i, 90 + i);
         }
         expect_run(f.results[0], 0, expected, "QUENDERL -d GAME.ZIP GAME.0*");
         expect_bytes(f.read("GAME.ZIP"), joined, "GAME.ZIP");
         EXPECT_EQ(f.listing(), std::vector<std::string>{"GAME.ZIP"});
     }},

    // Five hundred matches leave no room for 16,384 bytes beside them: the copy goes in smaller
    // chunks, settled before the existing destination is emptied.
    {"MASK500",
     [](dos_case_folder &f) {
         for (int i = 1; i <= 500; ++i) {
             f.write("M" + std::to_string(i) + ".BIN", std::to_string(i) + ";");
         }
         f.write("OUT", "old contents");
         f.run(run_of("out m*.bin"));
     },
     [](const dos_case_folder &f) {
         std::string expected = opened(false, "OUT");
         std::string joined;
         for (int i = 1; i <= 500; ++i) {
             expected += copied("M" + std::to_string(i) + ".BIN", "OUT");
             joined += std::to_string(i) + ";";
         }
         expect_run(f.results[0], 0, expected, "500 matches");
         EXPECT_EQ(f.read("OUT"), joined);
     }},

    // Standard output redirected into the destination: refused, and its report dropped, so the
    // file is as the shell left it. An empty destination beside an empty log of the same two
    // seconds is told apart by a byte written to the destination and taken back.
    {"STDOUT",
     [](dos_case_folder &f) {
         f.write("A.BIN", "abc");
         f.write("OUT.BIN", "shell empties it");
         f.write("OUT2.BIN", "old two");
         f.write("OUT3.BIN", "old three");
         f.write("OUT5.BIN", "");
         // The README's example.
         f.run("C:\\QUENDERL -k OUT.BIN A.BIN", "", "> OUT.BIN");
         f.run(run_of("-k OUT2.BIN A.BIN"), "", ">> OUT2.BIN");
         f.run(run_of("-d OUT3.BIN A.BIN"), "", ">>out3.bin");
         f.run(run_of("-k OUT5.BIN A.BIN"), "", ">LOG5.TXT");
     },
     [](const dos_case_folder &f) {
         for (std::size_t i = 0; i < 3; ++i) {
             EXPECT_EQ(f.results[i].status, 2) << i;
         }
         EXPECT_EQ(f.read("OUT.BIN"), "");
         EXPECT_EQ(f.read("OUT2.BIN"), "old two");
         EXPECT_EQ(f.read("OUT3.BIN"), "old three");
         EXPECT_EQ(f.read("A.BIN"), "abc");
         EXPECT_EQ(f.results[3].status, 0);
         EXPECT_EQ(f.read("OUT5.BIN"), "abc");
         EXPECT_EQ(dos_text(f.read("LOG5.TXT")),
                   opened(true, "OUT5.BIN") + copied("A.BIN", "OUT5.BIN"));
     }},

    // Under -d a device takes no bytes to keep: refused before any source is read, sources kept.
    // Without -d a device still takes the join.
    {"DEVICE",
     [](dos_case_folder &f) {
         f.write("A.BIN", "abc");
         for (const char *device : {"NUL", "nul", "CON", "PRN", "LPT1"}) {
             f.run(run_of(std::string("-d ") + device + " A.BIN"));
         }
         f.run(run_of("PRN A.BIN"));
     },
     [](const dos_case_folder &f) {
         const char *devices[] = {"NUL", "nul", "CON", "PRN", "LPT1"};
         for (std::size_t i = 0; i < 5; ++i) {
             expect_run(f.results[i], 2, refused_destination(devices[i]), devices[i]);
         }
         expect_run(f.results[5], 0, opened(false, "PRN") + copied("A.BIN", "PRN"), "PRN A.BIN");
         EXPECT_EQ(f.listing(), std::vector<std::string>{"A.BIN"});
         EXPECT_EQ(f.read("A.BIN"), "abc");
     }},

    // NUL as a source is empty, as COPY /B finds it.
    {"NULSRC",
     [](dos_case_folder &f) {
         f.write("A", "abc");
         f.write("B", "def");
         f.run(run_of("out a nul b"));
         f.run(run_of("out2 NUL"));
     },
     [](const dos_case_folder &f) {
         expect_run(f.results[0], 0,
                    opened(false, "OUT") + copied("A", "OUT") + copied("NUL", "OUT") +
                        copied("B", "OUT"),
                    "out a nul b");
         EXPECT_EQ(f.read("OUT"), "abcdef");
         expect_run(f.results[1], 0, opened(false, "OUT2") + copied("NUL", "OUT2"), "out2 NUL");
         EXPECT_EQ(f.read("OUT2"), "");
     }},

    // Every character device is read as COPY /B reads it, and none joins endless bytes: NUL and
    // the printers give nothing, under any extension (DOSBox reads PRN and LPT1 as endless zero
    // bytes); a serial port read raw, which nothing typed can end, is refused before it is read;
    // DOSBox has no clock device, so CLOCK$ is a missing file there. A device cannot be removed.
    {"DEVSRC",
     [](dos_case_folder &f) {
         f.write("A", "abc");
         f.write("B", "def");
         f.write("C", "ghi");
         f.run(run_of("out1 a prn b"));
         f.run(run_of("out2 a LPT1 lpt1.bin prn.txt b"));
         f.run(run_of("prn a prn b"));
         f.run(run_of("-d out3 a prn b"));
         f.run(run_of("out4 c aux b"));
         f.run(run_of("out5 c com1 b"));
         f.run(run_of("out6 c clock$ b"));
     },
     [](const dos_case_folder &f) {
         expect_run(f.results[0], 0,
                    opened(false, "OUT1") + copied("A", "OUT1") + copied("PRN", "OUT1") +
                        copied("B", "OUT1"),
                    "out1 a prn b");
         EXPECT_EQ(f.read("OUT1"), "abcdef");
         expect_run(f.results[1], 0,
                    opened(false, "OUT2") + copied("A", "OUT2") + copied("LPT1", "OUT2") +
                        copied("LPT1.BIN", "OUT2") + copied("PRN.TXT", "OUT2") +
                        copied("B", "OUT2"),
                    "out2 a LPT1 lpt1.bin prn.txt b");
         EXPECT_EQ(f.read("OUT2"), "abcdef");
         expect_run(f.results[2], 0,
                    opened(false, "PRN") + copied("A", "PRN") + copied("PRN", "PRN") +
                        copied("B", "PRN"),
                    "prn a prn b");
         expect_run(f.results[3], 4,
                    opened(false, "OUT3") + copied("A", "OUT3") + removed("A") +
                        copied("PRN", "OUT3") +
                        "Now trying to delete source file PRN...\nCould not delete source file "
                        "PRN.\n",
                    "-d out3 a prn b");
         EXPECT_EQ(f.read("OUT3"), "abc");
         EXPECT_FALSE(f.exists("A"));
         EXPECT_EQ(f.read("B"), "def");
         const char *unread[] = {"AUX", "COM1", "CLOCK$"};
         for (std::size_t i = 0; i < 3; ++i) {
             std::string out = "OUT" + std::to_string(i + 4);
             expect_run(f.results[i + 4], 3,
                        opened(false, out) + copied("C", out) + progress(unread[i], out) +
                            copy_failed(unread[i]),
                        unread[i]);
             EXPECT_EQ(f.read(out), "ghi") << out;
         }
     }},

    // A destination with * or ? is refused before anything is made.
    {"WILDDEST",
     [](dos_case_folder &f) {
         f.write("A", "abc");
         f.run(run_of("*.out a"));
         f.run(run_of("-k *.OUT a"));
         f.run(run_of("-d out?.bin a"));
     },
     [](const dos_case_folder &f) {
         expect_run(f.results[0], 2, refused_destination("*.out"), "*.out");
         expect_run(f.results[1], 2, refused_destination("*.OUT"), "-k *.OUT");
         expect_run(f.results[2], 2, refused_destination("out?.bin"), "-d out?.bin");
         EXPECT_EQ(f.listing(), std::vector<std::string>{"A"});
     }},

    // A name that DOS would cut to 8.3 names another file: refused before anything is touched.
    {"LONGNAME",
     [](dos_case_folder &f) {
         f.write("CHAPTER1.TXT", "one");
         f.write("CHAPTER2.TXT", "two");
         f.write("ALLCHAPT.TXT", "kept");
         f.write("LONGFOLD\\A.TXT", "a");
         f.run(run_of("-d ALL.TXT CHAPTER10.TXT CHAPTER2.TXT"));
         f.run(run_of("-d AllChapters.txt CHAPTER2.TXT"));
         f.run(run_of("-k ALL.TXT CHAPTER2.TXTX"));
         f.run(run_of("ALL.TXT LONGFOLDER\\A.TXT"));
         // Names within 8.3, and the folders . and .., are taken as they are.
         f.run(run_of("-d .\\ALL.TXT CHAPTER1.TXT ..\\LONGNAME\\CHAPTER2.TXT"));
     },
     [](const dos_case_folder &f) {
         auto shortened = [](const std::string &name) {
             return banner_text() + "   *** DOS would shorten the name " + name +
                    " to 8.3 and use another file. ***\n";
         };
         expect_run(f.results[0], 3, shortened("CHAPTER10.TXT"), "CHAPTER10.TXT");
         expect_run(f.results[1], 2, refused_destination("AllChapters.txt"), "AllChapters.txt");
         expect_run(f.results[2], 3, shortened("CHAPTER2.TXTX"), "CHAPTER2.TXTX");
         expect_run(f.results[3], 3, shortened("LONGFOLDER\\A.TXT"), "LONGFOLDER\\A.TXT");
         expect_run(f.results[4], 0,
                    opened(false, ".\\ALL.TXT") + copied("CHAPTER1.TXT", ".\\ALL.TXT") +
                        removed("CHAPTER1.TXT") +
                        copied("..\\LONGNAME\\CHAPTER2.TXT", ".\\ALL.TXT") +
                        removed("..\\LONGNAME\\CHAPTER2.TXT"),
                    "8.3 names");
         EXPECT_EQ(f.read("ALL.TXT"), "onetwo");
         EXPECT_EQ(f.read("ALLCHAPT.TXT"), "kept");
         EXPECT_EQ(f.read("LONGFOLD\\A.TXT"), "a");
         EXPECT_EQ(f.listing(), (std::vector<std::string>{"ALL.TXT", "ALLCHAPT.TXT", "LONGFOLD"}));
     }},

    // A part of a name with a dot after its first, a trailing one among them, is no DOS name: the
    // refusal says so, before anything is touched.
    {"DOTNAME",
     [](dos_case_folder &f) {
         f.write("ABC.TXT", "abc");
         f.write("A", "a");
         f.run(run_of("-d ALL.TXT A ABC.TXT."));
         f.run(run_of("ALL.TXT A.B.C"));
         f.run(run_of("ALL.TXT SUB.D.\\ABC.TXT"));
         f.run(run_of("-k ABC.TXT. A"));
     },
     [](const dos_case_folder &f) {
         auto not_valid = [](const std::string &name) {
             return banner_text() + "   *** " + name +
                    " is not a valid DOS name: a name holds one dot at most. ***\n";
         };
         expect_run(f.results[0], 3, not_valid("ABC.TXT."), "ABC.TXT.");
         expect_run(f.results[1], 3, not_valid("A.B.C"), "A.B.C");
         expect_run(f.results[2], 3, not_valid("SUB.D.\\ABC.TXT"), "SUB.D.\\ABC.TXT");
         expect_run(f.results[3], 2, refused_destination("ABC.TXT."), "-k ABC.TXT.");
         EXPECT_EQ(f.listing(), (std::vector<std::string>{"A", "ABC.TXT"}));
         EXPECT_EQ(f.read("ABC.TXT"), "abc");
     }},
});

} // namespace
