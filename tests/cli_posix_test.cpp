// The built tool run as a user runs it, with what POSIX has: /proc, /dev/full, FIFOs, signals and
// mounts.
#include "mounts_posix.hpp"
#include "test_support.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using cli = folder_test;

TEST_F(cli, failed_removal_stops_the_run) {
    // Nobody, not even root, can remove a file under /proc; it can still be read.
    write_file(at("b"), "b");
    tool_result r = run_tool(dir, {"-d", "out", "/proc/version", "b"});
    EXPECT_EQ(r.out, opened(false, "OUT") + copied("/PROC/VERSION", "OUT") +
                         "Now trying to delete source file /PROC/VERSION..."
                         "\nCould not delete source file /PROC/VERSION.\n");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(read_file(at("out")), read_file("/proc/version"));
    EXPECT_EQ(read_file(at("b")), "b");
}

TEST_F(cli, write_error_is_a_failure_and_keeps_the_source) {
    // /dev/full takes the opening and fails every write, as a full disk does. It keeps no bytes,
    // so -d refuses it before any source is read.
    write_file(at("a"), sample_bytes(40000));
    write_file(at("b"), "");
    struct row {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<row> rows = {
        {{"/dev/full", "a", "b"}, 3},
        {{"-k", "/dev/full", "a", "b"}, 3},
        {{"-d", "/dev/full", "a", "b"}, 2},
        {{"-d", "-k", "/dev/full", "a", "b"}, 2},
    };
    for (const row &r : rows) {
        tool_result run = run_tool(dir, r.args);
        EXPECT_EQ(run.status, r.status);
        std::string last = r.status == 3
                               ? copy_failed("A")
                               : "   *** Couldn't open destination '/dev/full' for output. ***\n";
        ASSERT_GE(run.out.size(), last.size());
        EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last);
        EXPECT_EQ(run.out.find("Complete!"), std::string::npos);
        EXPECT_TRUE(file_exists(at("a")));
        EXPECT_TRUE(file_exists(at("b")));
    }
}

TEST_F(cli, delete_needs_a_destination_that_keeps_bytes) {
    // Whatever -d removes would be nowhere: refused before any source is read, even a FIFO with
    // no reader, whose opening would otherwise wait.
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    for (const char *dest : {"/dev/null", "/dev/zero", "fifo"}) {
        expect_delete_refuses(dir, dest, "a", "b");
    }
}

TEST_F(cli, a_fifo_is_written_as_it_is_read) {
    // A writer sends ten lines, 20 ms apart, and keeps the FIFO open; once every line is in the
    // log, the run is ended by SIGTERM, as a service stops a log collector. Every line read was
    // written at once: none waited in a buffer. The writer ignores SIGPIPE, so that a run that
    // ends early fails the test rather than ending it.
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    write_file(at("log"), "old\n");
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    int pid = start_tool(dir, {"-k", "log", "fifo"});
    ASSERT_GT(pid, 0);
    int fd = open(at("fifo").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string sent;
    for (int i = 0; i < 10; ++i) {
        std::string line = "line " + std::to_string(i) + "\n";
        if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
            sent += line;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read_file(at("log")) != "old\n" + sent && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGTERM);
    int status = wait_tool(pid, std::chrono::seconds(10));
    close(fd);
    sigaction(SIGPIPE, &before, nullptr);
    EXPECT_EQ(status, -1) << "ended by its signal";
    EXPECT_EQ(sent.size(), 70u);
    EXPECT_EQ(read_file(at("log")), "old\n" + sent);
}

TEST_F(cli, the_destination_in_another_letter_case_on_exfat_is_refused) {
    // exFAT through FUSE gives a file another number for each spelling of its name: DATA.BIN and
    // data.bin are one entry of the folder all the same, and the destination named again.
    test_mount card;
    if (!mount_exfat_fuse(at("card"), &card)) {
        GTEST_SKIP() << "mounting exFAT through FUSE needs root, a loop device and exfat-fuse";
    }
    const std::string data = sample_bytes(100000, 6);
    write_file(at("card/data.bin"), data);
    write_file(at("card/b.bin"), "b");
    tool_result r = run_tool(card.folder, {"DATA.BIN", "data.bin"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out,
              banner_text() + "   *** Couldn't open destination 'DATA.BIN' for output. ***\n");
    r = run_tool(card.folder, {"-k", "DATA.BIN", "b.bin", "data.bin"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, opened(true, "DATA.BIN") + copied("B.BIN", "DATA.BIN") +
                         progress("DATA.BIN", "DATA.BIN") + copy_failed("DATA.BIN"));
    // Read under the spelling the tool wrote through: the kernel keeps the size of each spelling
    // apart for a moment.
    EXPECT_TRUE(read_file(at("card/DATA.BIN")) == data + "b");
    // Two files whose names differ only in case are two files where the folder tells case apart.
    if (folder_tells_case_apart(dir)) {
        write_file(at("one"), "one");
        write_file(at("ONE"), "ONE");
        r = run_tool(dir, {"one", "ONE"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(at("one")), "ONE");
    }
}

TEST_F(cli, a_removal_waits_for_its_report) {
    // The report goes to a device that takes nothing: the log would not name the removal, so the
    // source stays.
    write_file(at("a"), "first");
    write_file(at("b"), "second");
    tool_result r = run_tool(dir, {"-d", "out", "a", "b"},
                             {.out = tool_output::to_file, .out_file = "/dev/full"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(read_file(at("out")), "first");
    EXPECT_EQ(read_file(at("a")), "first");
    EXPECT_EQ(read_file(at("b")), "second");
}

TEST_F(cli, a_device_named_again_is_the_destination) {
    // Named again as a source, /dev/null is the destination itself, refused as any file is:
    // before anything is done without -k, at its turn with -k. (Windows gives a device no
    // identity to compare: NUL named again reads as empty there, and nothing is lost.)
    write_file(at("a"), "abc");
    const std::string shown = display(null_device);
    tool_result r = run_tool(dir, {null_device, null_device, "a"});
    EXPECT_EQ(r.out, banner_text() + "   *** Couldn't open destination '" +
                         std::string(null_device) + "' for output. ***\n");
    EXPECT_EQ(r.status, 2);
    r = run_tool(dir, {"-k", null_device, "a", null_device});
    EXPECT_EQ(r.out, opened(true, shown) + copied("A", shown) + progress(shown, shown) +
                         copy_failed(shown));
    EXPECT_EQ(r.status, 3);
}

} // namespace
