// The mark of a join on file systems that keep no extended attributes, as cards, sticks and some
// shares are: a hidden file beside the destination stands in for it, and a -d run cut short
// there is as safe to retry as anywhere. Real file systems, mounted for the test: ramfs, and exFAT
// through FUSE on a loop device.
#include "mounts_posix.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

enum class kind { ramfs, exfat };

std::string kind_name(const testing::TestParamInfo<kind> &info) {
    return info.param == kind::ramfs ? "ramfs" : "exfat";
}

class mark_files : public folder_test, public testing::WithParamInterface<kind> {
  protected:
    void SetUp() override {
        folder_test::SetUp();
        bool mounted = GetParam() == kind::ramfs ? mount_ramfs(at("fs"), &fs)
                                                 : mount_exfat_fuse(at("fs"), &fs);
        if (!mounted) {
            GTEST_SKIP() << "mounting it needs root, and for exFAT a loop device and exfat-fuse";
        }
        folder = fs.folder;
        for (const char *part : {"p.aa", "p.ab", "p.ac"}) {
            std::string bytes = sample_bytes(200000, static_cast<unsigned>(part[3]));
            write_file(folder + "/" + part, bytes);
            joined += bytes;
        }
    }
    // The names in the folder, hidden ones among them.
    std::vector<std::string> listed() {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    test_mount fs;
    std::string folder;
    std::string joined;
};

TEST_P(mark_files, a_typo_then_the_refused_retry_then_the_retry_with_keep) {
    tool_result r = run_tool(folder, {"-d", "J", "p.aa", "p.ba", "p.ac"});
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(file_exists(folder + "/p.aa"));
    // The marks beside the destination, one after the other: each its text, then the
    // destination's full name. The last says how far the join is whole.
    const std::string mark = folder + "/.J.quenderlin";
    ASSERT_TRUE(file_exists(mark));
    std::string text = read_file(mark);
    const std::string owner = "\n" + folder + "/J\n";
    EXPECT_EQ(text.rfind("join begun 0" + owner, 0), 0u) << text;
    std::size_t last = text.rfind("join removed 200000 ");
    ASSERT_NE(last, std::string::npos) << text;
    EXPECT_EQ(text.find('\n', last), text.size() - owner.size()) << text;
    EXPECT_EQ(text.substr(text.size() - owner.size()), owner);
    std::string left = read_file(folder + "/J");

    r = run_tool(folder, {"-d", "J", "p.ab", "p.ac"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, banner_text() + "   *** Couldn't open destination 'J' for output. ***\n" +
                         "   *** It holds bytes of sources already removed: -k goes on with the "
                         "join. ***\n");
    EXPECT_TRUE(read_file(folder + "/J") == left);

    r = run_tool(folder, {"-k", "-d", "J", "p.ab", "p.ac"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(folder + "/J") == joined);
    EXPECT_EQ(listed(), std::vector<std::string>{"J"});
}

TEST_P(mark_files, killed_right_after_the_first_removal) {
    // A FIFO, kept outside the mounted file system, as the second source holds the run right after
    // its first removal; it is left out of the retry.
    ASSERT_EQ(mkfifo(at("hold").c_str(), 0600), 0);
    int pid = start_tool(folder, {"-d", "J", "p.aa", at("hold"), "p.ab", "p.ac"});
    ASSERT_GT(pid, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (file_exists(folder + "/p.aa") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGKILL);
    wait_tool(pid, std::chrono::seconds(10));
    ASSERT_FALSE(file_exists(folder + "/p.aa"));
    std::string first = joined.substr(0, 200000);
    EXPECT_TRUE(read_file(folder + "/J") == first);

    tool_result r = run_tool(folder, {"-d", "J", "p.ab", "p.ac"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(read_file(folder + "/J") == first);
    r = run_tool(folder, {"-k", "-d", "J", "p.ab", "p.ac"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(folder + "/J") == joined);
    EXPECT_EQ(listed(), std::vector<std::string>{"J"});
}

TEST_P(mark_files, the_mark_is_no_part_and_no_destination) {
    // While the mark stands, a shell's wildcard over the folder passes it by, and a run into the
    // mark itself is refused.
    tool_result r = run_tool(folder, {"-d", "J", "p.aa", "p.ba"});
    EXPECT_EQ(r.status, 3);
    ASSERT_TRUE(file_exists(folder + "/.J.quenderlin"));
    std::string mark = read_file(folder + "/.J.quenderlin");
    r = run_tool(folder, {".J.quenderlin", "p.ab"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(folder + "/.J.quenderlin"), mark);
    std::string command =
        "cd '" + folder + "' && '" + QUENDERLIN_BINARY + "' -d ../whole * >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(listed(), std::vector<std::string>{".J.quenderlin"});
    // What J held and the parts still there, joined in the shell's order.
    EXPECT_EQ(read_file(at("whole")).size(), joined.size());
}

TEST_P(mark_files, a_run_that_removed_nothing_leaves_nothing_beside) {
    // A typo in the first source: nothing was joined, nothing is left beside the destination, and
    // the destination is as it was.
    write_file(folder + "/J", "old");
    tool_result r = run_tool(folder, {"-d", "J", "p.ba", "p.ab"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(read_file(folder + "/J"), "old");
    EXPECT_EQ(listed(), (std::vector<std::string>{"J", "p.aa", "p.ab", "p.ac"}));
}

INSTANTIATE_TEST_SUITE_P(file_systems, mark_files, testing::Values(kind::ramfs, kind::exfat),
                         kind_name);

} // namespace
