// The mark of a join on DOS, which keeps none with a file: a hidden file beside the destination,
// its name with the extension QJ~, holding the mark and the destination's canonical name. A -d
// run cut short by a typo, the refused retry, a mask over the folder while the mark stands, and
// the retry with -k that finishes the join and takes the mark away: on a folder of the host and on
// a FAT image.
#include "dos_case.hpp"

#include "test_support.hpp"

#include <cstdlib>
#include <filesystem>

namespace {

std::string run_of(const std::string &arguments) {
    return std::string(tool) + " " + arguments;
}

std::string part(int i) {
    return sample_bytes(5000 + static_cast<std::size_t>(i), static_cast<unsigned>(90 + i));
}

bool mtools(const std::string &command) {
    return std::system(("MTOOLS_SKIP_CHECK=1 " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// The runs of the scenario, on the destination dest (J.BIN, or on another drive) with the parts in
// the case's folder. The second run copies the mark, by its name, as the first run left it.
void run_scenario(dos_case_folder &f, const std::string &dest) {
    for (int i = 1; i <= 3; ++i) {
        f.write(std::string("P.A") + static_cast<char>('A' + i - 1), part(i));
    }
    std::string mark = dest.substr(0, dest.size() - 3) + "QJ~";
    f.run(run_of("-d " + dest + " P.AA P.BA P.AC"));
    f.run(run_of("MARK.TXT " + mark));
    f.run(run_of("-d " + dest + " P.AB P.AC"));
    f.run(run_of("-k -d " + dest + " " + mark.substr(0, mark.size() - 5) + "*.QJ~"));
    f.run(run_of(mark + " P.AB"));
    f.run(run_of("-k -d " + dest + " P.AB P.AC"));
}

// What the runs said, and what they left: the destination's bytes, and its canonical name as the
// mark holds it.
void check_scenario(const dos_case_folder &f, const std::string &canonical,
                    const std::string &joined, const std::vector<std::string> &left) {
    ASSERT_EQ(f.results.size(), 6u);
    EXPECT_EQ(f.results[0].status, 3);
    // The marks one after the other: the join begun, then before the first removal.
    std::string mark = f.read("MARK.TXT");
    EXPECT_EQ(mark.rfind("join begun 0\n" + canonical + "\njoin removed 5001 ", 0), 0u) << mark;
    EXPECT_EQ(mark.substr(mark.size() - canonical.size() - 2), "\n" + canonical + "\n") << mark;
    EXPECT_EQ(f.results[2].status, 2);
    EXPECT_NE(dos_text(f.results[2].raw)
                  .find("   *** It holds bytes of sources already removed: "
                        "-k goes on with the join. ***\n"),
              std::string::npos);
    // The mask names no file but the mark, which is never a source: it stays as typed, and fails
    // as a missing file, with the destination as it was.
    EXPECT_EQ(f.results[3].status, 3);
    EXPECT_EQ(f.results[4].status, 2) << "the mark was taken for a destination";
    EXPECT_EQ(f.results[5].status, 0);
    EXPECT_TRUE(joined == part(1) + part(2) + part(3)) << joined.size() << " bytes";
    EXPECT_EQ(f.listing(), left);
}

const bool registered = add_dos_cases({
    {"MARKHOST", [](dos_case_folder &f) { run_scenario(f, "J.BIN"); },
     [](const dos_case_folder &f) {
         check_scenario(f, "C:\\MARKHOST\\J.BIN", f.read("J.BIN"), {"J.BIN", "MARK.TXT"});
     }},
    // In a folder of drive E:, a FAT image.
    {"MARKFAT",
     [](dos_case_folder &f) {
         std::string image = fat_image_drive(f);
         ASSERT_TRUE(mtools("mmd -i '" + image + "' ::MARK"));
         run_scenario(f, "E:\\MARK\\J.BIN");
     },
     [](const dos_case_folder &f) {
         std::string image = f.session->root + "/FAT.IMG";
         std::string host = f.session->root + "/from-mark-image";
         std::filesystem::remove(host);
         ASSERT_TRUE(mtools("mcopy -n -i '" + image + "' ::MARK/J.BIN '" + host + "'"));
         check_scenario(f, "E:\\MARK\\J.BIN", read_file(host), {"MARK.TXT"});
         // Nothing else is left in that folder, hidden files among them, and the image is whole.
         EXPECT_FALSE(mtools("mdir -a -i '" + image + "' ::MARK/J.QJ~"));
         EXPECT_TRUE(mtools("fsck.fat -n '" + image + "'"));
     }},
});

} // namespace
