// The three file operations on their own, with faults put in through the file-access stand-in and
// through streams that fail on demand.
#include "transfer_fixture.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#endif
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace {

const std::string keep_line = "-k switch provided. Keeping original destination file.\n\n";
const std::string wipe_line =
    "-k switch NOT provided. Overwriting destination file if it exists.\n\n";

// --- Destination opening ---

struct open_row {
    bool keep;
    bool exists;
    std::string line;
    std::string after; // contents once open
};

TEST_F(transfer_test, opens_destination_keeping_or_emptying_it) {
    const std::vector<open_row> rows = {
        {true, true, keep_line, "old\r\n"},
        {true, false, keep_line, ""},
        {false, true, wipe_line, ""},
        {false, false, wipe_line, ""},
    };
    for (const open_row &row : rows) {
        std::string path = at("dest");
        std::filesystem::remove(path);
        if (row.exists) {
            write_file(path, "old\r\n");
        }
        state.keep_switch_pos = row.keep ? 3 : 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(open_destination(path.c_str()), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.line);
        ASSERT_NE(state.dest_stream, nullptr);
        std::fputs("new", state.dest_stream);
        close_dest();
        EXPECT_EQ(read_file(path), row.after + "new");
    }
}

TEST_F(transfer_test, keep_falls_back_to_a_fresh_file_only_when_append_is_refused) {
    // The append opening refused: a missing destination is created fresh, but an existing one is
    // kept as it is and refused, never emptied.
    state.keep_switch_pos = 1;
    fake.plan.push_back({call::open_kept, 1, EACCES});
    testing::internal::CaptureStdout();
    EXPECT_EQ(open_destination(at("dest").c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), keep_line);
    EXPECT_TRUE(file_exists(at("dest")));
    close_dest();

    install_fake_files();
    fake.plan.push_back({call::open_kept, 1, EACCES});
    write_file(at("dest"), "old");
    testing::internal::CaptureStdout();
    EXPECT_EQ(open_destination(at("dest").c_str()), 0);
    EXPECT_EQ(state.failure.step, failed_step::dest_open);
    EXPECT_EQ(state.failure.error, EACCES);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(read_file(at("dest")), "old");
}

#if !defined(_WIN32)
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
#endif

TEST_F(transfer_test, destination_created_meanwhile_by_another_program_is_checked) {
    // Missing at the first look, there at the creation: it is opened as an existing file, so
    // that the checks of an existing destination apply to it.
    write_file(at("a"), "a");
    fake.before = [&](call what, const std::string &) {
        if (what == call::open_kept && fake.calls[call::open_kept] == 1) {
            write_file(at("out"), "made meanwhile");
        }
    };
    fake.plan.push_back({call::open_kept, 1, ENOENT});
    run_outcome r = run_here({at("out"), at("a"), at("out")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(at("out")), "made meanwhile");
}

TEST_F(transfer_test, destination_that_cannot_be_opened_prints_nothing) {
    fake.plan.push_back({call::open_kept, 0, EACCES});
    for (int keep : {0, 1}) {
        state.keep_switch_pos = keep;
        testing::internal::CaptureStdout();
        EXPECT_EQ(open_destination(at("dest").c_str()), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(state.dest_stream, nullptr);
    }
    EXPECT_FALSE(file_exists(at("dest")));
}

TEST_F(transfer_test, destination_is_emptied_only_once_every_check_has_passed) {
    // The file is opened as it is, locked against other runs and compared with the sources
    // named after it; the emptying comes last. A failure of any step before it keeps the file.
    write_file(at("out"), "old bytes");
    write_file(at("a"), "a");
    fake.watched = at("out");
    run_outcome r = run_here({at("out"), at("a")});
    EXPECT_EQ(r.status, 0);
    // The steps of the destination's opening, up to its emptying; the source's own copy follows.
    std::vector<std::string> steps;
    for (const fake_event &e : fake.log) {
        if (e.what == call::open_kept || e.what == call::lock || e.what == call::empty ||
            (e.what == call::name_facts && e.name == at("a"))) {
            steps.push_back(call_name(e.what));
            if (e.what == call::empty) {
                break;
            }
            EXPECT_EQ(e.dest_then, "old bytes") << call_name(e.what);
        }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"open_kept", "lock", "name_facts", "empty"}));
    EXPECT_EQ(read_file(at("out")), "a");

    for (call failing : {call::lock, call::facts, call::empty}) {
        SCOPED_TRACE(call_name(failing));
        install_fake_files();
        fake.plan.push_back({failing, 1, EIO});
        write_file(at("out"), "old bytes");
        r = run_here({at("out"), at("a")});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(read_file(at("out")), "old bytes");
        EXPECT_TRUE(calls_of(call::open).empty()) << "a source was opened";
    }
}

TEST_F(transfer_test, destination_named_among_its_sources_is_refused_untouched) {
    std::filesystem::create_directory(at("sub"));
    write_file(at("a"), "bytes of a");
    struct row {
        std::string spelling; // how the destination is named again among the sources
        bool link;            // a symbolic link to it
        bool hard;            // a hard link to it
    };
    const std::vector<row> rows = {
        {at("out"), false, false}, {dir + "/./out", false, false}, {at("sub/../out"), false, false},
        {at("hard"), false, true}, {at("symbolic"), true, false},
    };
    for (const row &r : rows) {
        for (bool remove : {false, true}) {
            SCOPED_TRACE(r.spelling + (remove ? " -d" : ""));
            std::filesystem::remove(at("out"));
            std::filesystem::remove(at("hard"));
            std::filesystem::remove(at("symbolic"));
            write_file(at("out"), "the joined parts");
            if (r.hard) {
                std::filesystem::create_hard_link(at("out"), at("hard"));
            }
            if (r.link) {
                if (on_windows) {
                    continue; // a symbolic link needs a privilege there
                }
                std::filesystem::create_symlink(at("out"), at("symbolic"));
            }
            install_fake_files();
            std::vector<std::string> args = {at("out"), at("a"), r.spelling};
            if (remove) {
                args.insert(args.begin(), "-d");
            }
            run_outcome o = run_here(args);
            EXPECT_EQ(o.status, 2);
            EXPECT_EQ(state.failure.step, failed_step::dest_named_as_source);
            EXPECT_EQ(o.out, banner_text() + "   *** Couldn't open destination '" + at("out") +
                                 "' for output. ***\n");
            EXPECT_EQ(read_file(at("out")), "the joined parts");
            EXPECT_EQ(read_file(at("a")), "bytes of a");
            EXPECT_TRUE(calls_of(call::empty).empty());
            EXPECT_TRUE(calls_of(call::remove).empty());
        }
    }
}

TEST_F(transfer_test, keep_appends_up_to_the_destination_named_as_a_source) {
    // With -k nothing is emptied: the sources before the destination's own name are joined, and
    // that name fails as a source.
    write_file(at("out"), "old");
    write_file(at("a"), "AAA");
    write_file(at("b"), "BBB");
    run_outcome r = run_here({"-k", "-d", at("out"), at("a"), at("out"), at("b")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(read_file(at("out")), "oldAAA");
    EXPECT_FALSE(file_exists(at("a")));
    EXPECT_EQ(read_file(at("b")), "BBB");
}

TEST_F(transfer_test, new_destination_costs_no_look_at_the_sources) {
    for (int i = 0; i < 5; ++i) {
        // Not "s" + ...: g++ 12 at -O2 warns there of an overlap that cannot happen.
        write_file(at(std::string("s").append(std::to_string(i))), "x");
    }
    // Without batches, which look at each source before they read it.
    fake.plan.push_back({call::read_ahead, 0, ENOSYS});
    run_outcome r = run_here({at("out"), at("s0"), at("s1"), at("s2"), at("s3"), at("s4")});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(calls_of(call::name_facts).empty());
    EXPECT_EQ(read_file(at("out")), "xxxxx");
}

TEST_F(transfer_test, other_runs_are_locked_out_of_regular_destinations_only) {
    write_file(at("a"), "a");
    EXPECT_EQ(run_here({at("out"), at("a")}).status, 0);
    ASSERT_EQ(calls_of(call::lock).size(), 1u);
    EXPECT_EQ(calls_of(call::lock)[0].name, at("out"));
    install_fake_files();
    // The null device takes any number of writers; two runs on it need not wait for each other.
    EXPECT_EQ(run_here({null_device, at("a")}).status, 0);
    EXPECT_TRUE(calls_of(call::lock).empty());
}

TEST_F(transfer_test, second_run_on_the_destination_waits_for_the_first) {
    // This process holds the destination as a run does; a run of the tool on it waits until it
    // is let go, and then appends after what this one wrote.
    write_file(at("a"), "from the second run");
    open_dest("log", true);
    std::fputs("from the first run;", state.dest_stream);
    std::atomic<bool> ended{false};
    tool_result second{};
    std::thread other([&] {
        second = run_tool(dir, {"-k", "log", "a"});
        ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(ended) << "the second run did not wait";
    EXPECT_EQ(read_file(at("log")), "from the first run;");
    close_dest();
    other.join();
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(read_file(at("log")), "from the first run;from the second run");
}

// --- Copy: both paths ---

TEST_P(copy_paths, copies_every_byte_around_the_chunk_size) {
    const std::size_t sizes[] = {0, 1, 16383, 16384, 16385, 3 * 16384, 100001};
    open_dest("out", false);
    std::string joined;
    unsigned seed = 0;
    for (std::size_t size : sizes) {
        std::string bytes = sample_bytes(size, ++seed);
        write_file(at("src"), bytes);
        EXPECT_EQ(copy(at("src")), 1) << size;
        joined += bytes;
        EXPECT_TRUE(dest_bytes() == joined) << size;
    }
    EXPECT_EQ(state.src_stream, nullptr);
    // Every source opened was closed again.
    EXPECT_EQ(calls_of(call::open).size(), calls_of(call::close).size());
    std::size_t kernel_steps = 0;
    for (const fake_event &e : calls_of(call::copy_range)) {
        kernel_steps += e.answer == 0 ? 1 : 0;
    }
    EXPECT_EQ(kernel_steps > 0, GetParam() == path_kind::kernel);
}

TEST_P(copy_paths, mixes_with_stream_writes_on_a_kept_destination) {
    if (!have_fault_streams) {
        GTEST_SKIP() << "a stream that fails on demand needs glibc's fopencookie";
    }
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

void append_line(const std::string &path, const char *line) {
    std::FILE *other = std::fopen(path.c_str(), "ab");
    ASSERT_NE(other, nullptr);
    std::fputs(line, other);
    std::fclose(other);
}

TEST_P(copy_paths, keeps_what_another_writer_appends_between_copies) {
    if (!have_fault_streams) {
        GTEST_SKIP() << "a stream that fails on demand needs glibc's fopencookie";
    }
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

TEST_P(copy_paths, copies_a_sparse_source) {
    std::string path = at("sparse");
    {
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fseek(f, 3 << 20, SEEK_SET);
        std::fputs("middle", f);
        std::fclose(f);
        std::filesystem::resize_file(path, 8 << 20);
    }
    open_dest("out", false);
    EXPECT_EQ(copy(path), 1);
    EXPECT_TRUE(dest_bytes() == read_file(path));
}

TEST_P(copy_paths, takes_what_a_growing_source_adds_during_the_copy) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "-k" : "no -k");
        std::string bytes = sample_bytes(40000, 4);
        write_file(at("grows"), bytes);
        std::int64_t grown_after = -1;
        fake.progress = [&](std::int64_t copied) {
            if (grown_after < 0) {
                grown_after = copied;
                append_line(at("grows"), "grown tail");
            }
        };
        state.progress = fake_progress;
        open_dest("out", keep);
        EXPECT_EQ(copy(at("grows")), 1);
        EXPECT_GE(grown_after, 0);
        EXPECT_TRUE(dest_bytes() == bytes + "grown tail");
        // Windows removes no file that is still open.
        close_dest();
        std::filesystem::remove(at("out"));
    }
}

TEST_P(copy_paths, reads_pseudo_files_that_report_size_zero) {
    if (on_windows) {
        GTEST_SKIP() << "/proc exists on Linux only";
    }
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

TEST_P(copy_paths, refuses_missing_and_directory_sources_without_appending) {
    std::filesystem::create_directory(at("sub"));
    open_dest("out", false);
    EXPECT_EQ(copy(at("missing")), 0);
    EXPECT_EQ(state.failure.step, failed_step::source_open);
    EXPECT_EQ(state.failure.error, ENOENT);
    EXPECT_EQ(copy(at("sub")), 0);
    EXPECT_EQ(dest_bytes(), "");
    EXPECT_EQ(state.src_stream, nullptr);
}

INSTANTIATE_TEST_SUITE_P(both, copy_paths, testing::Values(path_kind::kernel, path_kind::stream),
                         path_name);

#if !defined(_WIN32)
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
#endif

// --- Copy: an appended destination and other writers ---

TEST_F(transfer_test, appends_truly_once_another_process_holds_the_destination) {
    if (on_windows) {
        GTEST_SKIP() << "the in-kernel copy exists on Linux only";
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

TEST_F(transfer_test, claimed_steps_stay_short_in_time) {
    if (on_windows) {
        GTEST_SKIP() << "the in-kernel copy exists on Linux only";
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
    if (on_windows) {
        GTEST_SKIP() << "the in-kernel copy exists on Linux only";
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

// --- Copy: the kernel path's answers ---

TEST_F(transfer_test, kernel_step_failing_midway_hands_over_or_fails) {
    if (on_windows) {
        GTEST_SKIP() << "the in-kernel copy exists on Linux only";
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

void show_nothing(std::int64_t, std::int64_t) {}

TEST_F(transfer_test, kernel_is_asked_for_the_whole_source_when_nothing_needs_steps) {
    if (on_windows) {
        GTEST_SKIP() << "the in-kernel copy exists on Linux only";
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
    // 4 GiB of hole and a tail: the hole is skipped, and counts and offsets that wrap at 32 bits
    // would lose the tail.
#if !defined(__linux__)
    GTEST_SKIP() << "the in-kernel copy exists on Linux only";
#else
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
#endif
}

// --- Copy: faults of the streams ---

TEST_F(transfer_test, read_error_midway_fails_and_keeps_what_was_appended) {
    if (!have_fault_streams) {
        GTEST_SKIP() << "a stream that fails on demand needs glibc's fopencookie";
    }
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
    if (!have_fault_streams) {
        GTEST_SKIP() << "a stream that fails on demand needs glibc's fopencookie";
    }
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

TEST_F(transfer_test, error_flag_of_the_destination_fails_the_copy) {
    // A failure that the stream met and marked on its error flag without reporting it (here a
    // read from the write-only destination) fails the copy, though every later call succeeds.
    write_file(at("src"), "small");
    open_dest("out", false);
    std::fgetc(state.dest_stream);
    if (on_windows && std::ferror(state.dest_stream) == 0) {
        GTEST_SKIP() << "this C runtime (wine's) answers such a read with EOF alone, no error";
    }
    ASSERT_NE(std::ferror(state.dest_stream), 0);
    EXPECT_EQ(copy(at("src")), 0);
}

TEST_F(transfer_test, buffer_that_cannot_be_allocated_fails_and_closes_the_source) {
    write_file(at("src"), "bytes");
    fake.plan.push_back({call::allocate, 0, ENOMEM});
    open_dest("out", false);
    EXPECT_EQ(copy(at("src")), 0);
    EXPECT_EQ(state.failure.step, failed_step::buffer);
    EXPECT_EQ(calls_of(call::close).size(), 1u);
    EXPECT_EQ(state.src_stream, nullptr);
    EXPECT_EQ(dest_bytes(), "");
}

// --- Removal ---

TEST_F(transfer_test, removes_by_the_name_as_typed_and_shows_it_upper_cased) {
    std::string name = at("Part.1");
    write_file(name, "x");
    state.delete_switch_pos = 1;
    open_dest("out", false);
    ASSERT_EQ(copy(name), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(remove_source(name.c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Now trying to delete source file " + display(name) + "...Done!\n");
    EXPECT_FALSE(file_exists(name));
    ASSERT_EQ(calls_of(call::remove).size(), 1u);
    EXPECT_EQ(calls_of(call::remove)[0].name, name);
}

TEST_F(transfer_test, failed_removal_prints_only_its_progress_text) {
    write_file(at("a"), "x");
    state.delete_switch_pos = 1;
    open_dest("out", false);
    ASSERT_EQ(copy(at("a")), 1);
    fake.plan.push_back({call::remove, 0, EACCES});
    testing::internal::CaptureStdout();
    EXPECT_EQ(remove_source(at("a").c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Now trying to delete source file " + display(at("a")) + "...");
    EXPECT_TRUE(file_exists(at("a")));
}

} // namespace
