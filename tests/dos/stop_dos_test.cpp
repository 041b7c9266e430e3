// The machine stopped right after a removal under -d: DOSBox is killed while the tool waits for
// the console, the next source, and the destination on the host drive must then hold every byte of
// every source removed. DOSBox hands what a program writes to a host file on at its own pace, and
// what it still holds is lost with it.
#include "dos_case.hpp"
#include "dos_session.hpp"

#include "test_support.hpp"

#include <filesystem>

namespace {

struct stop_row {
    std::string name;
    std::vector<std::size_t> sizes; // of the sources A.BIN, B.BIN ..., all removed before CON
};

const std::vector<stop_row> stop_rows = {
    {"three bytes", {3}},
    // More than DOSBox holds back: all but the last few thousand bytes reach the host anyway.
    {"a large source then a small one", {100000, 3}},
};

TEST(dos_stop, every_removal_follows_bytes_on_the_host_drive) {
    for (const stop_row &row : stop_rows) {
        SCOPED_TRACE(row.name);
        dos_session session = make_dos_session();
        std::filesystem::copy_file(std::string(QUENDERLIN_DOS_BUILD) + "/QUENDERL.EXE",
                                   host_path(session, "QUENDERL.EXE"));
        std::filesystem::create_directory(host_path(session, "K"));
        std::string command = std::string(tool) + " -d OUT.BIN";
        std::string joined;
        std::vector<std::string> sources;
        for (std::size_t i = 0; i < row.sizes.size(); ++i) {
            std::string name = std::string(1, static_cast<char>('A' + i)) + ".BIN";
            std::string bytes = sample_bytes(row.sizes[i], static_cast<unsigned>(50 + i));
            write_file(host_path(session, "K\\" + name), bytes);
            command += " " + name;
            joined += bytes;
            sources.push_back(host_path(session, "K\\" + name));
        }
        session.runs.push_back({"K", command + " CON"});
        std::string trouble;
        bool stopped = stop_dos_session_when(
            session, [&sources] { return !file_exists(sources.back()); }, 60, &trouble);
        ASSERT_TRUE(stopped) << trouble;
        for (const std::string &source : sources) {
            EXPECT_FALSE(file_exists(source)) << source;
        }
        std::string out = read_file(host_path(session, "K\\OUT.BIN"));
        EXPECT_TRUE(out == joined) << "OUT.BIN holds " << out.size() << " bytes where the "
                                   << joined.size() << " bytes removed should be";
        if (!::testing::Test::HasFailure()) {
            remove_tree(session.root);
        }
    }
}

} // namespace
