// Small sources joined a batch at a time, with what POSIX and Linux have: FIFOs among the
// sources, a loop-mounted file system that fills, and the tool's peak memory told by wait4.
#include "read_ahead_fixture.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

TEST_F(read_ahead_test, sources_that_are_not_small_regular_files_end_the_batch) {
    // A device, a file too large for a batch, and a folder: each is left out of the batch before
    // it and taken on its own at its turn (the folder fails there); the sources after it start
    // a new batch.
    struct row {
        const char *what;
        std::string name;
        std::string bytes; // what it gives
        int status;
    };
    write_file(at("large"), sample_bytes(small_source + 1, 5));
    std::filesystem::create_directory(at("folder"));
    const std::vector<row> rows = {
        {"a device", "/dev/null", "", 0},
        {"a large file", at("large"), read_file(at("large")), 0},
        {"a folder", at("folder"), "", 3},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        install_fake_files();
        std::filesystem::remove(at("out"));
        std::vector<std::string> sources = make_sources({100, 200, 300, 400});
        run_outcome o =
            run_here({at("out"), sources[0], sources[1], r.name, sources[2], sources[3]});
        EXPECT_EQ(o.status, r.status);
        std::string expected = contents[sources[0]] + contents[sources[1]] + r.bytes;
        if (r.status == 0) {
            expected += contents[sources[2]] + contents[sources[3]];
            EXPECT_EQ(fake.batches, (std::vector<std::vector<std::string>>{
                                        {sources[0], sources[1]}, {sources[2], sources[3]}}));
        } else {
            EXPECT_EQ(fake.batches,
                      (std::vector<std::vector<std::string>>{{sources[0], sources[1]}}));
        }
        EXPECT_TRUE(read_file(at("out")) == expected);
        EXPECT_EQ(opened_one_by_one(), std::vector<std::string>{r.name});
    }
}

TEST_F(read_ahead_test, fifo_after_small_files_is_left_to_its_writer) {
    // A program writes into the FIFO once a reader opens it. The FIFO is never given to a batch:
    // opened ahead of its turn, it would let the program write to a reader that goes away, its
    // bytes lost, and the FIFO's own turn would wait for a writer that never comes (the alarm
    // then ends the test).
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    std::vector<std::string> sources = make_sources({100, 200, 300});
    pid_t writer = fork();
    if (writer == 0) {
        int fd = open(at("fifo").c_str(), O_WRONLY);
        const char line[] = "through the fifo\n";
        _exit(fd >= 0 && write(fd, line, sizeof line - 1) == sizeof line - 1 ? 0 : 1);
    }
    ASSERT_GT(writer, 0);
    alarm(20);
    run_outcome r = run_here({at("out"), sources[0], sources[1], at("fifo"), sources[2]});
    alarm(0);
    int writer_status = 0;
    if (waitpid(writer, &writer_status, WNOHANG) == 0) {
        kill(writer, SIGKILL);
        ASSERT_EQ(waitpid(writer, &writer_status, 0), writer);
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(WIFEXITED(writer_status) && WEXITSTATUS(writer_status) == 0)
        << "the writer lost its reader";
    EXPECT_TRUE(read_file(at("out")) == contents[sources[0]] + contents[sources[1]] +
                                            "through the fifo\n" + contents[sources[2]]);
    EXPECT_EQ(fake.batches,
              (std::vector<std::vector<std::string>>{{sources[0], sources[1]}, {sources[2]}}));
    EXPECT_EQ(opened_one_by_one(), std::vector<std::string>{at("fifo")});
}

TEST_F(read_ahead_test, fifo_swapped_in_after_the_look_is_read_once_at_its_turn) {
    // The batch looked at s1 as a small regular file; before its open, s1 becomes a symbolic
    // link to a FIFO whose writer waits. The batch's opening lets the writer go; the writer's
    // bytes must be joined once, at s1's turn, through that opening. Closed by the batch, the
    // bytes would go with the reader, and s1's own turn would wait for another writer: this one
    // opens once more, at once, and closes, so that such a run ends without the bytes rather
    // than hanging.
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    std::vector<std::string> sources = make_sources({100, 200, 300});
    std::string folder = dir;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The swap comes once the writer waits in its open: the window is held open here.
    fake.before = [&](call what, const std::string &) {
        if (what == call::read_ahead && fake.batches.size() == 1 && file_exists(sources[1]) &&
            !std::filesystem::is_symlink(sources[1])) {
            std::filesystem::remove(sources[1]);
            std::filesystem::create_symlink(folder + "/fifo", sources[1]);
            char byte = 0;
            ASSERT_EQ(read(ready[0], &byte, 1), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    pid_t writer = fork();
    if (writer == 0) {
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1) {
            _exit(2);
        }
        int fd = open((folder + "/fifo").c_str(), O_WRONLY);
        const char line[] = "through the fifo\n";
        bool sent = fd >= 0 && write(fd, line, sizeof line - 1) == sizeof line - 1;
        close(fd);
        for (int i = 0; i < 200; ++i) {
            int again = open((folder + "/fifo").c_str(), O_WRONLY | O_NONBLOCK);
            if (again >= 0) {
                close(again);
                break;
            }
            usleep(10000);
        }
        _exit(sent ? 0 : 1);
    }
    ASSERT_GT(writer, 0);
    alarm(20);
    run_outcome r = run_here({at("out"), sources[0], sources[1], sources[2]});
    alarm(0);
    int writer_status = 0;
    ASSERT_EQ(waitpid(writer, &writer_status, 0), writer);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(WIFEXITED(writer_status) && WEXITSTATUS(writer_status) == 0)
        << "the writer lost its reader";
    EXPECT_TRUE(read_file(at("out")) ==
                contents[sources[0]] + "through the fifo\n" + contents[sources[2]]);
    EXPECT_TRUE(opened_one_by_one().empty());
    EXPECT_EQ(calls_of(call::adopt).size(), 1u);
}

TEST_F(read_ahead_test, fifo_kept_open_for_its_turn_waits_for_a_late_writer) {
    // A FIFO swapped in before the batch's opening, with no writer yet: the opening does not wait,
    // and a FIFO with no writer reads as ended. At its turn it must wait for its writer, as an
    // opening at its turn would have: the writer comes a tenth of a second later.
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    std::vector<std::string> sources = make_sources({100, 200, 300});
    std::string folder = dir;
    pid_t writer = -1;
    fake.before = [&](call what, const std::string &) {
        if (what == call::read_ahead && fake.batches.size() == 1 &&
            !std::filesystem::is_symlink(sources[1])) {
            std::filesystem::remove(sources[1]);
            std::filesystem::create_symlink(folder + "/fifo", sources[1]);
        }
        if (what == call::adopt) {
            writer = fork();
            if (writer == 0) {
                usleep(100000);
                int fd = open((folder + "/fifo").c_str(), O_WRONLY);
                const char line[] = "late\n";
                _exit(fd >= 0 && write(fd, line, sizeof line - 1) == sizeof line - 1 ? 0 : 1);
            }
        }
    };
    alarm(20);
    run_outcome r = run_here({at("out"), sources[0], sources[1], sources[2]});
    alarm(0);
    ASSERT_GT(writer, 0);
    int writer_status = 0;
    ASSERT_EQ(waitpid(writer, &writer_status, 0), writer);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(at("out")) == contents[sources[0]] + "late\n" + contents[sources[2]]);
}

// Loop mounts are Linux's.
using read_ahead_slow = read_ahead_test;

TEST_F(read_ahead_slow, full_disk_in_a_batch_ends_as_one_source_at_a_time_would) {
    // A real ext4 of a few MiB, nearly full: 40 sources of 20 KB do not fit. With batches and
    // without them, the same bytes go in, the same source is blamed, the same status. Mounting
    // it needs root.
    const std::string image = at("disk.img");
    const std::string disk = at("disk");
    std::filesystem::create_directory(disk);
    write_file(image, "");
    std::filesystem::resize_file(image, 8 << 20);
    std::string mount = "mkfs.ext4 -q -F '" + image + "' >/dev/null 2>&1 && mount -o loop '" +
                        image + "' '" + disk + "' 2>/dev/null";
    if (geteuid() != 0 || std::system(mount.c_str()) != 0) {
        GTEST_SKIP() << "mounting an ext4 image needs root and mkfs.ext4";
    }
    struct statvfs room;
    ASSERT_EQ(statvfs(disk.c_str(), &room), 0);
    auto free_bytes = static_cast<std::size_t>(room.f_bavail) * room.f_frsize;
    ASSERT_GT(free_bytes, std::size_t{400} << 10);
    write_file(disk + "/filler", std::string(free_bytes - (300 << 10), 'f'));
    std::vector<std::string> sources = make_sources(std::vector<std::size_t>(40, 20000));
    std::vector<std::string> args = {disk + "/out"};
    args.insert(args.end(), sources.begin(), sources.end());

    struct ending {
        run_outcome run;
        std::string bytes;
    };
    auto join = [&](bool batches) {
        install_fake_files();
        if (!batches) {
            fake.plan.push_back({call::read_ahead, 0, ENOSYS});
        }
        ending e{run_here(args), read_file(disk + "/out")};
        std::filesystem::remove(disk + "/out");
        sync();
        EXPECT_EQ(calls_of(call::read_ahead).empty(), false);
        return e;
    };
    ending alone = join(false);
    ending batched = join(true);
    EXPECT_FALSE(fake.batches.empty());
    EXPECT_EQ(alone.run.status, 3);
    EXPECT_GT(alone.bytes.size(), std::size_t{200} << 10);
    EXPECT_EQ(batched.run.status, alone.run.status);
    EXPECT_EQ(batched.run.out, alone.run.out);
    EXPECT_EQ(batched.bytes.size(), alone.bytes.size());
    EXPECT_TRUE(batched.bytes == alone.bytes);
    EXPECT_EQ(std::system(("umount '" + disk + "'").c_str()), 0);
}

// The tool's memory is told only outside AddressSanitizer, which takes much of its own.
#if !defined(__SANITIZE_ADDRESS__)
// The peak resident memory of the tool joining these sources, in KiB: the least of three runs,
// since the threads that read ahead make each run's peak a little different.
long peak_kib(const std::string &folder, const std::vector<std::string> &args) {
    long least = 0;
    for (int run = 0; run < 3; ++run) {
        tool_result r = run_tool(folder, args, {.out = tool_output::discarded});
        EXPECT_EQ(r.status, 0);
        least = run == 0 ? r.peak_kib : std::min(least, r.peak_kib);
    }
    return least;
}

TEST_F(read_ahead_slow, memory_stays_flat_however_many_sources) {
    // Eight times the sources, and eight times the bytes, take the same memory: a few batches at a
    // time.
    std::vector<std::string> args = {"out"};
    for (int i = 0; i < 12000; ++i) {
        write_file(at("f" + std::to_string(i)), sample_bytes(4000, static_cast<unsigned>(i)));
        args.push_back("f" + std::to_string(i));
    }
    std::vector<std::string> fewer(args.begin(), args.begin() + 1501);
    // The threads a run starts follow the processors idle at its start, and each thread has its
    // stack and its memory: runs beside other tests differ by a thread or two. So the fewer
    // sources' largest peak is set against the many sources' smallest, of three runs each; a
    // memory that grew with the sources would show in every run.
    long few = 0;
    long many = 0;
    for (int run = 0; run < 3; ++run) {
        few = std::max(few, peak_kib(dir, fewer));
        long peak = peak_kib(dir, args);
        many = run == 0 ? peak : std::min(many, peak);
    }
    EXPECT_EQ(std::filesystem::file_size(at("out")), 12000u * 4000u);
    EXPECT_GT(few, 0);
    EXPECT_LT(many - few, 512) << few << " KiB for 1,500 sources, " << many << " KiB for 12,000";
}
#endif

} // namespace
