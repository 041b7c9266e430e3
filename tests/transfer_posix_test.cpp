// The three file operations on their own, with what POSIX and Linux have: the in-kernel copy and
// its claim of the destination's end, streams that fail on demand, FIFOs and /proc.
#include "transfer_fixture.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

void show_nothing(std::int64_t, std::int64_t) {}

TEST_F(transfer_test, report_is_dropped_when_its_file_refuses_to_be_the_destination) {
    // Standard output is the file, which cannot be opened a second time: the opening fails, and
    // the report must not go into the file either.
    write_file(at("out"), "old");
    std::fflush(stdout);
    int saved = dup(1);
    int held = open(at("out").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(held, 0);
    ASSERT_GE(dup2(held, 1), 0);
    fake.plan.push_back({call::open_kept, 0, ETXTBSY});
    EXPECT_EQ(open_destination(at("out").c_str()), 0);
    dup2(saved, 1);
    close(saved);
    close(held);
    EXPECT_EQ(calls_of(call::drop_report).size(), 1u);
    // A refusal with standard output elsewhere leaves the report alone.
    install_fake_files();
    fake.plan.push_back({call::open_kept, 0, ETXTBSY});
    testing::internal::CaptureStdout();
    EXPECT_EQ(open_destination(at("out").c_str()), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(calls_of(call::drop_report).empty());
}

TEST_P(copy_paths, mixes_with_stream_writes_on_a_kept_destination) {
    // Between regular-file sources, a source the kernel cannot copy (a pipe) goes through the
    // stream; every byte must land after the one before it, in append mode and out of it.
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        write_file(at("out"), "old");
        open_dest("out", keep);
        std::string expected = keep ? "old" : "";
        for (unsigned round = 0; round < 3; ++round) {
            std::string bytes = sample_bytes(30000 + round, round);
            write_file(at("src"), bytes);
            EXPECT_EQ(copy(at("src")), 1);
            expected += bytes;

            fault_plan piped;
            piped.data = sample_bytes(20000, round + 50);
            fake.memory["piped"] = &piped;
            EXPECT_EQ(copy("piped"), 1);
            expected += piped.data;
        }
        EXPECT_TRUE(dest_bytes() == expected);
    }
}

TEST_P(copy_paths, keeps_what_another_writer_appends_between_copies) {
    // -k appends: a line that another program adds to a live log between two sources stays, and
    // the next source follows it, whichever path either source takes. The pipe after a kernel
    // copy shows that the append flag came back once the kernel was done.
    write_file(at("log"), "old");
    open_dest("log", true);
    std::string first = sample_bytes(30000, 1);
    std::string second = sample_bytes(20000, 2);
    fault_plan piped;
    piped.data = sample_bytes(5000, 3);
    fake.memory["piped"] = &piped;
    write_file(at("s1"), first);
    write_file(at("s2"), second);
    EXPECT_EQ(copy(at("s1")), 1);
    append_line(at("log"), "line one\n");
    EXPECT_EQ(copy("piped"), 1);
    append_line(at("log"), "line two\n");
    EXPECT_EQ(copy(at("s2")), 1);
    EXPECT_TRUE(dest_bytes() == "old" + first + "line one\n" + piped.data + "line two\n" + second);
}

TEST_P(copy_paths, reads_pseudo_files_that_report_size_zero) {
    for (bool keep : {false, true}) {
        for (const char *pseudo : {"/proc/version", "/proc/self/cmdline"}) {
            SCOPED_TRACE(pseudo);
            ASSERT_EQ(std::filesystem::file_size(pseudo), 0u);
            std::filesystem::remove(at("out"));
            open_dest("out", keep);
            EXPECT_EQ(copy(pseudo), 1);
            std::string copied = dest_bytes();
            EXPECT_FALSE(copied.empty());
            EXPECT_EQ(copied, read_file(pseudo));
        }
    }
}

TEST_F(transfer_test, source_that_is_the_destination_is_refused_whatever_its_kind) {
    // A FIFO read by its only writer never ends; a device is refused like a file.
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    int reader = open(at("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const std::string &dest : {at("fifo"), std::string("/dev/null")}) {
        SCOPED_TRACE(dest);
        close_dest();
        state.keep_switch_pos = 1;
        testing::internal::CaptureStdout();
        ASSERT_EQ(open_destination(dest.c_str()), 1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(copy(dest), 0);
        EXPECT_EQ(state.failure.step, failed_step::source_is_dest);
        EXPECT_TRUE(calls_of(call::allocate).empty()) << "a copy began";
    }
    close(reader);
}

TEST_F(transfer_test, appends_truly_once_another_process_holds_the_destination) {
    if (!build_has_leases()) {
        GTEST_SKIP() << "this build does without leases";
    }

    // The kernel copies in steps of 10,000 bytes here. Before the third step another program
    // opens the log and appends a line: the claim of the end is refused, and the rest of the
    // source follows the line as a true append.
    write_file(at("log"), "old");
    std::string bytes = sample_bytes(50000, 8);
    write_file(at("src"), bytes);
    open_dest("log", true);
    fake.copy_limit = 10000;
    fake.plan.push_back({call::claim_end, 3, EAGAIN});
    fake.before = [&](call what, const std::string &) {
        if (what == call::claim_end && fake.calls[call::claim_end] == 2) {
            append_line(at("log"), "another writer\n");
        }
    };
    EXPECT_EQ(copy(at("src")), 1);
    EXPECT_TRUE(dest_bytes() ==
                "old" + bytes.substr(0, 20000) + "another writer\n" + bytes.substr(20000));
    // Every claimed step let the end go again, the append flag back.
    EXPECT_EQ(calls_of(call::release_end).size(), 2u);
}

using transfer_slow = transfer_test;

TEST_F(transfer_slow, claimed_steps_stay_short_in_time) {
    if (!build_has_leases()) {
        GTEST_SKIP() << "this build does without leases";
    }

    // Another process that opens the destination waits for a claimed step, but only until the
    // system's lease break time: the steps start at 1 MiB, double after a quick one, halve after
    // one that took over half a second (here the second, held back), and double again.
    std::string bytes = sample_bytes(6 << 20, 13);
    write_file(at("src"), bytes);
    write_file(at("log"), "old");
    open_dest("log", true);
    fake.before = [](call what, const std::string &) {
        // The calls are counted after this hook: 1 means the second step, which seems to take
        // 600 ms.
        if (what == call::copy_range && fake.calls[call::copy_range] == 1) {
            fake.clock_ahead += std::chrono::milliseconds(600);
        }
    };
    EXPECT_EQ(copy(at("src")), 1);
    std::vector<std::int64_t> asked;
    for (const fake_event &e : calls_of(call::copy_range)) {
        asked.push_back(e.amount);
    }
    ASSERT_GE(asked.size(), 4u);
    EXPECT_EQ(asked[0], 1 << 20);
    EXPECT_EQ(asked[1], 2 << 20);
    EXPECT_EQ(asked[2], 1 << 20);
    EXPECT_EQ(asked[3], 2 << 20);
    EXPECT_TRUE(dest_bytes() == "old" + bytes);
}

TEST_F(transfer_test, failures_around_the_claimed_end) {
    if (!build_has_leases()) {
        GTEST_SKIP() << "this build does without leases";
    }

    std::string bytes = sample_bytes(30000, 9);
    write_file(at("src"), bytes);
    // A claim the system cannot give leaves the whole copy to true appends; an append flag that
    // cannot be put back fails the copy, since later writes would no longer be appends.
    struct row {
        call failing;
        int answer;
        std::string after;
    };
    for (const row &r : std::vector<row>{{call::claim_end, 1, "old" + bytes},
                                         {call::release_end, 0, "old" + bytes.substr(0, 10000)}}) {
        SCOPED_TRACE(call_name(r.failing));
        install_fake_files();
        write_file(at("log"), "old");
        open_dest("log", true);
        fake.copy_limit = 10000;
        fake.plan.push_back({r.failing, 1, EIO});
        EXPECT_EQ(copy(at("src")), r.answer);
        EXPECT_TRUE(dest_bytes() == r.after);
    }
}

TEST_F(transfer_test, kernel_step_failing_midway_hands_over_or_fails) {
    if (!build_has_kernel_copy()) {
        GTEST_SKIP() << "this build does without the in-kernel copy";
    }

    // The third step of 10,000 bytes fails. An error that says the kernel cannot copy between
    // these files hands the rest to the stream copy; any other fails the copy, keeping the two
    // steps appended.
    struct row {
        int error;
        bool declined;
    };
    for (row r : {row{EXDEV, true}, row{EINVAL, true}, row{ENOSYS, true}, row{EOPNOTSUPP, true},
                  row{EBADF, true}, row{EPERM, true}, row{EIO, false}, row{ENOSPC, false},
                  row{EFBIG, false}}) {
        SCOPED_TRACE(r.error);
        install_fake_files();
        fake.copy_limit = 10000;
        fake.plan.push_back({call::copy_range, 3, r.error});
        std::string bytes = sample_bytes(70001, static_cast<unsigned>(r.error));
        write_file(at("src"), bytes);
        write_file(at("out"), "kept");
        open_dest("out", false);
        EXPECT_EQ(copy(at("src")), r.declined ? 1 : 0);
        EXPECT_EQ(calls_of(call::copy_range).size(), 3u);
        if (r.declined) {
            EXPECT_TRUE(dest_bytes() == bytes);
        } else {
            EXPECT_TRUE(dest_bytes() == bytes.substr(0, 20000));
            EXPECT_EQ(state.failure.step, failed_step::kernel_copy);
            EXPECT_EQ(state.failure.error, r.error);
        }
    }
}

TEST_F(transfer_slow, kernel_is_asked_for_the_whole_source_when_nothing_needs_steps) {
    if (!build_has_kernel_copy()) {
        GTEST_SKIP() << "this build does without the in-kernel copy";
    }

    // 33 MiB, more than one step of 32 MiB. With no live indicator to move and no other process
    // to let in, the kernel is asked for all of it at once; a live indicator or -k keeps the
    // steps.
    std::string bytes = sample_bytes(33 << 20, 11);
    write_file(at("src"), bytes);
    // The steps end with one that finds the end, except under -k, whose stream copy finds it and
    // whose steps start small and grow as fast as the disk allows (0: not counted).
    struct row {
        const char *what;
        progress_hook progress;
        bool keep;
        std::int64_t first_ask;
        std::size_t steps;
    };
    for (const row &r : std::vector<row>{{"nothing shown", nullptr, false, 33 << 20, 2},
                                         {"a live indicator", show_nothing, false, 32 << 20, 3},
                                         {"-k", nullptr, true, 1 << 20, 0}}) {
        SCOPED_TRACE(r.what);
        install_fake_files();
        std::filesystem::remove(at("out"));
        state.progress = r.progress;
        open_dest("out", r.keep);
        EXPECT_EQ(copy(at("src")), 1);
        state.progress = nullptr;
        EXPECT_TRUE(dest_bytes() == bytes);
        std::vector<fake_event> steps = calls_of(call::copy_range);
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps[0].amount, r.first_ask);
        if (r.steps != 0) {
            EXPECT_EQ(steps.size(), r.steps);
        }
    }
}

TEST_F(transfer_test, hole_of_4_gib_keeps_offsets_past_32_bits) {
    if (!build_has_holes() || !build_has_kernel_copy()) {
        GTEST_SKIP() << "this build does without the look at holes or the in-kernel copy";
    }

    // 4 GiB of hole and a tail: the hole is skipped, and counts and offsets that wrap at 32 bits
    // would lose the tail.
    struct statvfs room;
    ASSERT_EQ(statvfs(dir.c_str(), &room), 0);
    if (static_cast<unsigned long long>(room.f_bavail) * room.f_frsize < (12ull << 30)) {
        GTEST_SKIP() << "needs 12 GiB free in " << dir;
    }
    // The kernel writes the hole out as zeros: in a memory file system that is 4 GiB of memory.
    struct statfs kind;
    ASSERT_EQ(statfs(dir.c_str(), &kind), 0);
    if (kind.f_type == TMPFS_MAGIC) {
        GTEST_SKIP() << dir << " is in memory";
    }
    std::string path = at("big");
    const std::int64_t hole = std::int64_t{1} << 32;
    {
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("head", f);
        ASSERT_EQ(fseeko(f, hole, SEEK_SET), 0);
        std::fputs("tail", f);
        std::fclose(f);
    }
    open_dest("out", false);
    EXPECT_EQ(copy(path), 1);
    EXPECT_FALSE(calls_of(call::copy_range).empty());
    std::fflush(state.dest_stream);
    EXPECT_EQ(std::filesystem::file_size(dest_path), static_cast<std::uintmax_t>(hole + 4));
    FILE *out = std::fopen(dest_path.c_str(), "rb");
    ASSERT_NE(out, nullptr);
    char end[9] = {};
    ASSERT_EQ(fseeko(out, hole - 4, SEEK_SET), 0);
    ASSERT_EQ(std::fread(end, 1, 8, out), 8u);
    std::fclose(out);
    EXPECT_EQ(std::string(end, 8), std::string(4, '\0') + "tail");
    std::filesystem::remove(path);
    std::filesystem::remove(dest_path);
}

TEST_F(transfer_test, read_error_midway_fails_and_keeps_what_was_appended) {
    fault_plan source;
    source.data = sample_bytes(50000, 5);
    source.fail_at = 20000;
    fake.memory["planned"] = &source;
    open_dest("out", false);
    EXPECT_EQ(copy("planned"), 0);
    EXPECT_EQ(state.failure.step, failed_step::read);
    EXPECT_TRUE(source.closed);
    EXPECT_TRUE(dest_bytes() == source.data.substr(0, 20000));
}

TEST_F(transfer_test, write_error_fails_and_keeps_what_was_written) {
    // At the first byte, and midway through a chunk.
    write_file(at("src"), sample_bytes(100000, 6));
    for (std::size_t fail_at : {std::size_t{0}, std::size_t{30000}}) {
        SCOPED_TRACE(fail_at);
        fault_plan dest;
        dest.fail_at = fail_at;
        dest.error = ENOSPC;
        fake.memory["dest"] = &dest;
        ASSERT_EQ(open_destination("dest"), 1);
        EXPECT_EQ(copy(at("src")), 0);
        EXPECT_EQ(state.failure.step, failed_step::write);
        EXPECT_TRUE(dest.written == read_file(at("src")).substr(0, fail_at));
        close_dest(); // while its plan is still there
    }
}

} // namespace
