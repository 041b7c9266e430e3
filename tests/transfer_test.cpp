// The three file operations on their own, with faults put in through the file-access stand-in and
// through streams that fail on demand.
#include "transfer_fixture.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

const std::string keep_line = "-k switch provided. Keeping original destination file.\n\n";
const std::string wipe_line =
    "-k switch NOT provided. Overwriting destination file if it exists.\n\n";

// --- Destination opening ---

struct open_row {
    bool keep;
    bool exists;
    std::string line;
    std::string after; // contents once the first source is in
};

TEST_F(transfer_in_memory, opens_destination_keeping_or_emptying_it) {
    // The opening keeps every byte; an existing destination to be overwritten is emptied at the
    // first source's turn.
    const std::vector<open_row> rows = {
        {true, true, keep_line, "old\r\nnew"},
        {true, false, keep_line, "new"},
        {false, true, wipe_line, "new"},
        {false, false, wipe_line, "new"},
    };
    put_memory_file(at("source"), "new");
    for (const open_row &row : rows) {
        std::string path = at("dest");
        remove_memory_file(path);
        if (row.exists) {
            put_memory_file(path, "old\r\n");
        }
        state = run_state{};
        state.keep_switch_pos = row.keep ? 3 : 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(open_destination(path.c_str()), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.line);
        ASSERT_NE(state.dest_stream, nullptr);
        EXPECT_EQ(memory_file_bytes(path), row.exists ? "old\r\n" : "");
        EXPECT_EQ(copy(at("source")), 1);
        close_dest();
        EXPECT_EQ(memory_file_bytes(path), row.after);
    }
}

TEST_F(transfer_in_memory, keep_falls_back_to_a_fresh_file_only_when_append_is_refused) {
    // The append opening refused: a missing destination is created fresh, but an existing one is
    // kept as it is and refused, never emptied.
    state.keep_switch_pos = 1;
    fake.plan.push_back({call::open_kept, 1, EACCES});
    testing::internal::CaptureStdout();
    EXPECT_EQ(open_destination(at("dest").c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), keep_line);
    EXPECT_TRUE(memory_file_exists(at("dest")));
    close_dest();

    install_fake_files();
    fake.plan.push_back({call::open_kept, 1, EACCES});
    put_memory_file(at("dest"), "old");
    testing::internal::CaptureStdout();
    EXPECT_EQ(open_destination(at("dest").c_str()), 0);
    EXPECT_EQ(state.failure.step, failed_step::dest_open);
    EXPECT_EQ(state.failure.error, EACCES);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(memory_file_bytes(at("dest")), "old");
}

TEST_F(transfer_in_memory, destination_created_meanwhile_by_another_program_is_checked) {
    // Missing at the first look, there at the creation: it is opened as an existing file, so
    // that the checks of an existing destination apply to it.
    put_memory_file(at("a"), "a");
    fake.before = [&](call what, const std::string &) {
        if (what == call::open_kept && fake.calls[call::open_kept] == 1) {
            put_memory_file(at("out"), "made meanwhile");
        }
    };
    fake.plan.push_back({call::open_kept, 1, ENOENT});
    run_outcome r = run_here({at("out"), at("a"), at("out")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(memory_file_bytes(at("out")), "made meanwhile");
}

TEST_F(transfer_in_memory, destination_that_cannot_be_opened_prints_nothing) {
    fake.plan.push_back({call::open_kept, 0, EACCES});
    for (int keep : {0, 1}) {
        state.keep_switch_pos = keep;
        testing::internal::CaptureStdout();
        EXPECT_EQ(open_destination(at("dest").c_str()), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(state.dest_stream, nullptr);
    }
    EXPECT_FALSE(memory_file_exists(at("dest")));
}

TEST_F(transfer_in_memory, destination_is_emptied_only_once_every_check_has_passed) {
    // The file is opened as it is, locked against other runs and compared with the sources
    // named after it; the emptying comes last, once the first source is open and described. A
    // failure of any step before it keeps the file.
    put_memory_file(at("out"), "old bytes");
    put_memory_file(at("a"), "a");
    fake.watched = at("out");
    run_outcome r = run_here({at("out"), at("a")});
    EXPECT_EQ(r.status, 0);
    // The steps up to the emptying; the source's own copy follows.
    std::vector<std::string> steps;
    for (const fake_event &e : fake.log) {
        if (e.what == call::open_kept || e.what == call::lock || e.what == call::empty ||
            ((e.what == call::name_facts || e.what == call::open || e.what == call::facts) &&
             e.name == at("a"))) {
            steps.push_back(call_name(e.what));
            if (e.what == call::empty) {
                break;
            }
            EXPECT_EQ(e.dest_then, "old bytes") << call_name(e.what);
        }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"open_kept", "lock", "name_facts", "open", "facts",
                                               "empty"}));
    EXPECT_EQ(memory_file_bytes(at("out")), "a");

    struct row {
        call failing;
        int status;
    };
    for (const row &c : {row{call::lock, 2}, row{call::facts, 2}, row{call::open, 3},
                         row{call::allocate, 3}, row{call::empty, 3}}) {
        SCOPED_TRACE(call_name(c.failing));
        install_fake_files();
        fake.plan.push_back({c.failing, 1, EIO});
        put_memory_file(at("out"), "old bytes");
        r = run_here({at("out"), at("a")});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(memory_file_bytes(at("out")), "old bytes");
        EXPECT_EQ(calls_of(call::open).empty(), c.status == 2) << "a source was opened";
    }
}

TEST_F(transfer_test, destination_named_among_its_sources_is_refused_untouched) {
    write_file(at("a"), "bytes of a");
    for (const name_of_out &again : names_of_out) {
        for (bool remove : {false, true}) {
            SCOPED_TRACE(again.name + (remove ? " -d" : ""));
            if (!name_out_again(dir, again, "the joined parts")) {
                continue;
            }
            install_fake_files();
            std::vector<std::string> args = {at("out"), at("a"), at(again.name)};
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

TEST_F(transfer_in_memory, keep_appends_up_to_the_destination_named_as_a_source) {
    // With -k nothing is emptied: the sources before the destination's own name are joined, and
    // that name fails as a source.
    put_memory_file(at("out"), "old");
    put_memory_file(at("a"), "AAA");
    put_memory_file(at("b"), "BBB");
    run_outcome r = run_here({"-k", "-d", at("out"), at("a"), at("out"), at("b")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(memory_file_bytes(at("out")), "oldAAA");
    EXPECT_FALSE(memory_file_exists(at("a")));
    EXPECT_EQ(memory_file_bytes(at("b")), "BBB");
}

TEST_F(transfer_in_memory, new_destination_costs_no_look_at_the_sources) {
    for (int i = 0; i < 5; ++i) {
        // Not "s" + ...: g++ 12 at -O2 warns there of an overlap that cannot happen.
        put_memory_file(at(std::string("s").append(std::to_string(i))), "x");
    }
    // Without batches, which look at each source before they read it.
    fake.plan.push_back({call::read_ahead, 0, ENOSYS});
    run_outcome r = run_here({at("out"), at("s0"), at("s1"), at("s2"), at("s3"), at("s4")});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(calls_of(call::name_facts).empty());
    EXPECT_EQ(memory_file_bytes(at("out")), "xxxxx");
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

INSTANTIATE_TEST_SUITE_P(both, copy_paths, testing::ValuesIn(copy_paths_here), path_name);

// --- Copy: faults of the streams ---

TEST_F(transfer_test, error_flag_of_the_destination_fails_the_copy) {
    // A failure that the stream met and marked on its error flag without reporting it (here a
    // read from the write-only destination) fails the copy, though every later call succeeds.
    write_file(at("src"), "small");
    open_dest("out", false);
    std::fgetc(state.dest_stream);
    if (std::ferror(state.dest_stream) == 0) {
        GTEST_SKIP() << "this C runtime (wine's) answers such a read with EOF alone, no error";
    }
    EXPECT_EQ(copy(at("src")), 0);
}

TEST_F(transfer_in_memory, buffer_that_cannot_be_allocated_fails_and_closes_the_source) {
    put_memory_file(at("src"), "bytes");
    fake.plan.push_back({call::allocate, 0, ENOMEM});
    open_dest("out", false);
    EXPECT_EQ(copy(at("src")), 0);
    EXPECT_EQ(state.failure.step, failed_step::buffer);
    EXPECT_EQ(calls_of(call::close).size(), 1u);
    EXPECT_EQ(state.src_stream, nullptr);
    EXPECT_EQ(dest_bytes(), "");
}

// --- Removal ---

TEST_F(transfer_in_memory, removes_by_the_name_as_typed_and_shows_it_upper_cased) {
    std::string name = at("Part.1");
    put_memory_file(name, "x");
    state.delete_switch_pos = 1;
    open_dest("out", false);
    ASSERT_EQ(copy(name), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(remove_source(name.c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Now trying to delete source file " + display(name) + "...Done!\n");
    EXPECT_FALSE(memory_file_exists(name));
    ASSERT_EQ(calls_of(call::remove).size(), 1u);
    EXPECT_EQ(calls_of(call::remove)[0].name, name);
}

TEST_F(transfer_in_memory, failed_removal_prints_only_its_progress_text) {
    put_memory_file(at("a"), "x");
    state.delete_switch_pos = 1;
    open_dest("out", false);
    ASSERT_EQ(copy(at("a")), 1);
    fake.plan.push_back({call::remove, 0, EACCES});
    testing::internal::CaptureStdout();
    EXPECT_EQ(remove_source(at("a").c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Now trying to delete source file " + display(at("a")) + "...");
    EXPECT_TRUE(memory_file_exists(at("a")));
}

TEST_F(transfer_in_memory, delete_joins_and_keeps_a_source_rewritten_before_its_removal) {
    // The first source is removed once joined; the second, rewritten between its copy and its
    // removal, keeps its new bytes and stops the run. Its name, size and identity are the same:
    // only its time of change tells.
    put_memory_file(at("a"), "first");
    put_memory_file(at("b"), "second");
    put_memory_file(at("c"), "third");
    fake.before = [&](call what, const std::string &name) {
        if (what == call::name_facts && name == at("b")) {
            put_memory_file(at("b"), "SECOND");
        }
    };
    run_outcome r = run_here({"-d", at("out"), at("a"), at("b"), at("c")});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(state.failure.step, failed_step::source_replaced);
    EXPECT_EQ(memory_file_bytes(at("out")), "firstsecond");
    EXPECT_FALSE(memory_file_exists(at("a")));
    EXPECT_EQ(memory_file_bytes(at("b")), "SECOND");
    EXPECT_EQ(memory_file_bytes(at("c")), "third");
}

} // namespace
