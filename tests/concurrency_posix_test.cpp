// Other writers on the destination: another run of the tool, and a program that appends to it
// while -k copies. Real processes and the system's own locks and leases; Linux only.
#include "transfer_fixture.hpp"

#include <chrono>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Appends one line to the file with its own descriptor, as a logging program would.
void append_marker(const std::string &path, const std::string &line) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    if (fd >= 0) {
        ssize_t ignored = write(fd, line.data(), line.size());
        (void)ignored;
        close(fd);
    }
}

// The lines another program wrote, in the order it wrote them, each found once and whole, taken
// out of text. Each was appended after the one before, so each is looked for after it.
std::string without_markers(const std::string &text, const std::vector<std::string> &markers) {
    std::string rest;
    std::size_t from = 0;
    for (const std::string &marker : markers) {
        std::size_t at = text.find(marker, from);
        if (at == std::string::npos) {
            ADD_FAILURE() << "lost or out of order: " << marker;
            continue;
        }
        rest.append(text, from, at - from);
        from = at + marker.size();
    }
    rest.append(text, from, std::string::npos);
    return rest;
}

std::string marker(int n) {
    return "\n<<line " + std::to_string(n) + " of the other writer>>\n";
}

using concurrency_slow = folder_test;

TEST_F(concurrency_slow, two_runs_on_one_destination_never_mix) {
    // Two -k -d runs start together on one log. The second waits for the first to end, so the log
    // holds one run's sources whole, then the other's, and every source is in it once.
    std::string old = "the log so far\n";
    write_file(at("log"), old);
    std::string first;
    std::string second;
    std::vector<std::string> a_args = {"-k", "-d", "log"};
    std::vector<std::string> b_args = {"-k", "-d", "log"};
    for (int i = 0; i < 4; ++i) {
        std::string a = sample_bytes(3 << 20, static_cast<unsigned>(i));
        std::string b = sample_bytes(3 << 20, static_cast<unsigned>(i + 10));
        write_file(at("a" + std::to_string(i)), a);
        write_file(at("b" + std::to_string(i)), b);
        first += a;
        second += b;
        a_args.push_back("a" + std::to_string(i));
        b_args.push_back("b" + std::to_string(i));
    }
    int a_pid = start_tool(dir, a_args);
    int b_pid = start_tool(dir, b_args);
    EXPECT_EQ(wait_tool(a_pid, 20s), 0);
    EXPECT_EQ(wait_tool(b_pid, 20s), 0);
    std::string got = read_file(at("log"));
    EXPECT_EQ(got.size(), old.size() + first.size() + second.size());
    EXPECT_TRUE(got == old + first + second || got == old + second + first)
        << "the two runs' bytes are mixed";
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(file_exists(at("a" + std::to_string(i))));
        EXPECT_FALSE(file_exists(at("b" + std::to_string(i))));
    }
}

TEST_F(concurrency_slow, appending_writer_loses_nothing_during_a_kept_copy) {
    // While -k -d joins large parts onto a log, another program appends a line every few
    // milliseconds. Each of its lines stays whole, and taking them out leaves exactly the old log
    // and the parts in order.
    std::string old = "log head\n";
    write_file(at("log"), old);
    std::string joined = old;
    std::vector<std::string> args = {"-k", "-d", "log"};
    for (int i = 0; i < 3; ++i) {
        std::string part = sample_bytes(24 << 20, static_cast<unsigned>(i + 30));
        write_file(at("p" + std::to_string(i)), part);
        joined += part;
        args.push_back("p" + std::to_string(i));
    }
    int pid = start_tool(dir, args);
    std::vector<std::string> markers;
    int status = -1;
    for (int n = 0; status < 0; ++n) {
        append_marker(at("log"), marker(n));
        markers.push_back(marker(n));
        std::this_thread::sleep_for(2ms);
        int wait_status = 0;
        pid_t ended = waitpid(pid, &wait_status, WNOHANG);
        if (ended == pid) {
            status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 99;
        }
        ASSERT_LT(n, 20000) << "the join did not end";
    }
    EXPECT_EQ(status, 0);
    EXPECT_GT(markers.size(), 2u);
    std::string got = read_file(at("log"));
    EXPECT_TRUE(without_markers(got, markers) == joined) << "bytes lost or out of order";
}

// --- The claimed end of an appended destination, in this process ---

class claimed_end : public transfer_test {};

TEST_F(claimed_end, another_process_opening_midway_waits_for_the_step) {
    if (!build_has_leases()) {
        GTEST_SKIP() << "this build does without leases";
    }

    // A program opens the log while a kernel step holds its end: it must wait for the step, so
    // that its line lands after the step's bytes instead of under them. The step is held back
    // 100 ms once the program is about to open, time enough for its line to be overwritten if
    // it did not wait.
    write_file(at("log"), "old");
    std::string bytes = sample_bytes(300000, 12);
    write_file(at("src"), bytes);
    open_dest("log", true);
    fake.copy_limit = 100000;
    pid_t child = -1;
    fake.before = [&](call what, const std::string &) {
        if (what != call::copy_range || child >= 0) {
            return;
        }
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        child = fork();
        if (child == 0) {
            char go = 1;
            ssize_t ignored = write(ready[1], &go, 1);
            (void)ignored;
            append_marker(at("log"), marker(1));
            _exit(0);
        }
        char go = 0;
        ASSERT_EQ(read(ready[0], &go, 1), 1);
        close(ready[0]);
        close(ready[1]);
        std::this_thread::sleep_for(100ms);
    };
    EXPECT_EQ(copy(at("src")), 1);
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    // The first claim was granted: this process owns the file, and nothing else had it open.
    ASSERT_FALSE(calls_of(call::claim_end).empty());
    EXPECT_EQ(calls_of(call::claim_end)[0].answer, 0) << "no lease here; the test shows nothing";
    std::string got = dest_bytes();
    std::size_t at_line = got.find(marker(1));
    ASSERT_NE(at_line, std::string::npos) << "the other program's line was overwritten";
    EXPECT_GE(at_line, 3u + 100000u) << "the line came before the step it waited for";
    EXPECT_TRUE(without_markers(got, {marker(1)}) == "old" + bytes);
}

} // namespace
