// Small sources read ahead on several threads while the driver appends them: the same bytes and
// report as one source after another, whatever the timing between the threads and the driver.
// POSIX only: io_uring, and a FIFO among the sources.
// The driver runs in this process with the stand-in in place; real threads, each with its own
// ring, read behind it. Hooks hold a thread back to make each race happen.
#include "read_ahead_fixture.hpp"
#include "transfer/read_ahead.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int threads_wanted = 4;
constexpr int batch_sources = most_sources;

class ahead_workers_test : public read_ahead_test {
  protected:
    void SetUp() override {
        read_ahead_test::SetUp();
        if (IsSkipped()) {
            return;
        }
        fake.cores = threads_wanted + 1;
    }
    void TearDown() override {
        stop_read_ahead();
        read_ahead_test::TearDown();
    }
    // count sources of 1 to 3,000 bytes.
    std::vector<std::string> many_sources(std::size_t count) {
        std::vector<std::size_t> sizes;
        for (std::size_t i = 0; i < count; ++i) {
            sizes.push_back(1 + (i * 37) % 3000);
        }
        return make_sources(sizes);
    }
    // How many times each name was read ahead, over every batch so far.
    static int times_read_ahead(const std::string &name) {
        int times = 0;
        for (const std::vector<std::string> &batch : batches_so_far()) {
            times += static_cast<int>(std::count(batch.begin(), batch.end(), name));
        }
        return times;
    }
    // Waits, for a few seconds at most, until a thread has read the source ahead; answers whether
    // one has.
    static bool read_ahead_by_now(const std::string &name) {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (times_read_ahead(name) == 0) {
            if (std::chrono::steady_clock::now() > limit) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Writes bytes to the FIFO once a reader has it open, waiting 20 seconds at most, runs
    // before_close if it was opened, and closes it; answers whether every byte went in. The
    // opening does not wait, so that a run that never opens the FIFO fails instead of hanging.
    static bool send_once_read(
        const std::string &fifo, const std::string &bytes,
        const std::function<void()> &before_close = [] {}) {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int fd = -1;
        while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (fd < 0) {
            return false;
        }
        bool sent = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        before_close();
        close(fd);
        return sent;
    }
    static int succeeded(call what) {
        auto calls = calls_of(what);
        return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                              [](const fake_event &e) { return e.answer == 0; }));
    }
    static int read_off_main() {
        auto calls = calls_of(call::read_ahead);
        return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                              [](const fake_event &e) { return e.off_main; }));
    }
    // Every thread started was joined, and let go of its ring first; so did the driver's.
    static void expect_threads_ended() {
        EXPECT_EQ(succeeded(call::join_thread), succeeded(call::start_thread));
        auto ends = calls_of(call::end_read_ahead);
        EXPECT_EQ(static_cast<int>(std::count_if(ends.begin(), ends.end(),
                                                 [](const fake_event &e) { return e.off_main; })),
                  succeeded(call::start_thread));
        ASSERT_FALSE(ends.empty());
        EXPECT_FALSE(ends.back().off_main) << "the driver's own ring was not ended last";
    }
    std::vector<std::string> args_for(const std::vector<std::string> &sources, bool keep = false) {
        std::vector<std::string> args;
        if (keep) {
            args.emplace_back("-k");
        }
        args.push_back(at("out"));
        args.insert(args.end(), sources.begin(), sources.end());
        return args;
    }
};

TEST_F(ahead_workers_test, threads_read_while_the_driver_appends_in_order) {
    std::vector<std::string> sources = many_sources(2000);

    run_outcome r = run_here(args_for(sources));

    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == report(sources, sources.size()));
    EXPECT_TRUE(read_file(at("out")) == joined(sources, sources.size()));
    EXPECT_EQ(succeeded(call::start_thread), threads_wanted);
    EXPECT_GT(read_off_main(), 0);
    expect_threads_ended();
    // Each source was read once, by whichever thread; only the driver wrote.
    std::vector<std::string> read = batched();
    std::sort(read.begin(), read.end());
    std::vector<std::string> expected = sources;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(read, expected);
    for (const fake_event &e : calls_of(call::write_runs)) {
        EXPECT_FALSE(e.off_main);
    }
}

TEST_F(ahead_workers_test, the_first_failure_leaves_nothing_of_later_sources) {
    // While the threads have read well past it, a source fails: it is missing, or the disk is full
    // when its batch is written. The run ends there; nothing read past it is written, and the
    // threads end with the run.
    struct row {
        const char *what;
        std::size_t failing;
        bool missing;
    };
    const std::vector<row> rows = {
        {"missing source", 700, true},
        {"disk full", 9 * batch_sources, false},
    };
    for (const row &row : rows) {
        SCOPED_TRACE(row.what);
        install_fake_files();
        fake.cores = threads_wanted + 1;
        std::filesystem::remove(at("out"));
        std::vector<std::string> sources = many_sources(1000);
        const std::string &ahead = sources[row.failing + 2 * batch_sources];
        const std::string &first_of_batch = sources[row.failing / batch_sources * batch_sources];
        int writes = 0;
        if (row.missing) {
            std::filesystem::remove(sources[row.failing]);
            // The batch of the missing source waits until a later batch has been read.
            fake.before = [&](call what, const std::string &name) {
                if (what == call::read_ahead && name == first_of_batch) {
                    read_ahead_by_now(ahead);
                }
            };
        } else {
            // Every write from the failing source's batch on fails whole, once a later batch has
            // been read.
            fake.before = [&](call what, const std::string &) {
                if (what == call::write_runs && ++writes == 10) {
                    read_ahead_by_now(ahead);
                }
            };
            fake.plan.push_back({call::write_runs, 10, ENOSPC, true});
        }

        run_outcome r = run_here(args_for(sources));

        EXPECT_EQ(r.status, 3);
        EXPECT_TRUE(r.out == report(sources, row.failing));
        EXPECT_TRUE(read_file(at("out")) == joined(sources, row.failing));
        EXPECT_GT(times_read_ahead(ahead), 0) << "the threads were not ahead of the failure";
        expect_threads_ended();
    }
}

TEST_F(ahead_workers_test, no_memory_on_a_thread_is_the_runs_failure) {
    // A thread finds no memory for a batch's bytes: the run fails at the first source of that
    // batch, with its line and status 3, everything before it joined, and every thread ended.
    // Sources of 40 KiB make every batch take memory of its own.
    std::vector<std::string> sources = make_sources(std::vector<std::size_t>(400, 40 << 10));
    fake.plan.push_back({call::allocate, 2, ENOMEM, false, true});

    run_outcome r = run_here(args_for(sources));

    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(state.failure.step, failed_step::buffer);
    std::size_t failing = 0;
    while (failing < sources.size() &&
           r.out.find(copy_failed(display(sources[failing]))) == std::string::npos) {
        ++failing;
    }
    ASSERT_LT(failing, sources.size()) << r.out;
    EXPECT_EQ(failing % batch_sources, 0u) << "the failure is not at a batch's first source";
    EXPECT_TRUE(r.out == report(sources, failing));
    EXPECT_TRUE(read_file(at("out")) == joined(sources, failing));
    expect_threads_ended();
}

TEST_F(ahead_workers_test, a_fifo_is_read_at_its_turn_and_the_sources_after_it_after_its_bytes) {
    // A FIFO among small sources, its writer waiting. The threads never open it; they may read
    // past it, but what they read there is dropped: the writer rewrites a later source before it
    // ends its bytes, and the join holds the rewritten one.
    std::vector<std::string> sources = many_sources(400);
    constexpr std::size_t fifo_at = 300;
    std::string fifo = at("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    sources[fifo_at] = fifo;
    contents[fifo] = "through the fifo\n";
    const std::string &later = sources[fifo_at + 40];
    std::string rewritten = sample_bytes(contents[later].size() + 5, 999);
    std::string folder = dir;
    // The FIFO's batch is read once the batch of the later source has been.
    const std::string &first_of_batch = sources[fifo_at / batch_sources * batch_sources];
    fake.before = [&](call what, const std::string &name) {
        if (what == call::read_ahead && name == first_of_batch) {
            read_ahead_by_now(later);
        }
    };
    bool wrote = false;
    std::thread writer([&] {
        wrote = send_once_read(fifo, contents[fifo], [&] {
            write_file(folder + "/newer", rewritten);
            std::filesystem::rename(folder + "/newer", later);
        });
    });

    run_outcome r = run_here(args_for(sources));
    writer.join();

    EXPECT_TRUE(wrote);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == report(sources, sources.size()));
    contents[later] = rewritten;
    EXPECT_TRUE(read_file(at("out")) == joined(sources, sources.size()));
    EXPECT_EQ(times_read_ahead(fifo), 0);
    EXPECT_EQ(times_read_ahead(later), 2) << "read ahead past the FIFO, then again after it";
    EXPECT_EQ(opened_one_by_one(), std::vector<std::string>{fifo});
    for (const fake_event &e : calls_of(call::open)) {
        EXPECT_EQ(e.turn, static_cast<int>(fifo_at) + 2) << "the FIFO is opened at its turn";
    }
    expect_threads_ended();
}

TEST_F(ahead_workers_test, sources_changed_after_they_were_read_are_read_again) {
    // A source changes between its description and its read, while a later one, already read by
    // another thread, changes too: both are joined as they are at their turns.
    std::vector<std::string> sources = many_sources(600);
    constexpr std::size_t changed_at = 330;
    const std::string &changed = sources[changed_at];
    const std::string &later = sources[changed_at + 2 * batch_sources];
    std::string folder = dir;
    const std::string &first_of_batch = sources[changed_at / batch_sources * batch_sources];
    fake.before = [&](call what, const std::string &name) {
        if (what == call::read_ahead && name == first_of_batch) {
            read_ahead_by_now(later);
            for (const std::string *source : {&changed, &later}) {
                write_file(folder + "/newer", "a newer file of another size");
                std::filesystem::rename(folder + "/newer", *source);
            }
        }
    };

    run_outcome r = run_here(args_for(sources));

    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == report(sources, sources.size()));
    contents[changed] = contents[later] = "a newer file of another size";
    EXPECT_TRUE(read_file(at("out")) == joined(sources, sources.size()));
    EXPECT_EQ(times_read_ahead(later), 2);
    expect_threads_ended();
}

TEST_F(ahead_workers_test, the_destination_under_another_name_stops_the_run_at_its_turn) {
    // Under -k the destination, linked in among the sources, is never read ahead and is refused at
    // its turn; nothing read past it is written. In the first batch, which is read while nothing
    // is written yet, and later, while the threads read ahead.
    for (std::size_t link_at : {std::size_t{10}, std::size_t{150}}) {
        SCOPED_TRACE(link_at);
        install_fake_files();
        fake.cores = threads_wanted + 1;
        write_file(at("out"), "old\n");
        std::vector<std::string> sources = many_sources(400);
        std::filesystem::remove(sources[link_at]);
        std::filesystem::create_hard_link(at("out"), sources[link_at]);

        run_outcome r = run_here(args_for(sources, true));

        EXPECT_EQ(r.status, 3);
        EXPECT_TRUE(r.out == report(sources, link_at, true));
        EXPECT_TRUE(read_file(at("out")) == "old\n" + joined(sources, link_at));
        EXPECT_EQ(times_read_ahead(sources[link_at]), 0);
        expect_threads_ended();
        std::filesystem::remove(sources[link_at]);
    }
}

TEST_F(ahead_workers_test, refused_threads_or_rings_leave_the_join_to_one_thread) {
    // Whatever the system refuses, the join is the same, silently.
    struct row {
        const char *what;
        int cores;
        std::vector<planned_failure> plan;
        int started;     // threads that run
        bool off_main;   // whether any batch was read by one of them
        bool one_by_one; // whether sources went the normal way
    };
    const std::vector<row> rows = {
        {"one processor", 1, {}, 0, false, false},
        {"three processors", 3, {}, 2, true, false},
        {"no threads", threads_wanted + 1, {{call::start_thread, 0, EAGAIN}}, 0, false, false},
        {"the third thread refused",
         threads_wanted + 1,
         {{call::start_thread, 3, EAGAIN}},
         2,
         true,
         false},
        {"the rings refused from the fourth batch on",
         threads_wanted + 1,
         {{call::read_ahead, 4, ENOSYS, true}},
         threads_wanted,
         false,
         true},
    };
    for (const row &row : rows) {
        SCOPED_TRACE(row.what);
        install_fake_files();
        fake.cores = row.cores;
        fake.plan = row.plan;
        std::filesystem::remove(at("out"));
        std::vector<std::string> sources = many_sources(400);

        run_outcome r = run_here(args_for(sources));

        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out == report(sources, sources.size()));
        EXPECT_TRUE(read_file(at("out")) == joined(sources, sources.size()));
        EXPECT_EQ(succeeded(call::start_thread), row.started);
        if (row.off_main) {
            EXPECT_GT(read_off_main(), 0);
        }
        EXPECT_EQ(opened_one_by_one().empty(), !row.one_by_one);
        expect_threads_ended();
    }
}

TEST_F(ahead_workers_test, a_fifo_swapped_into_a_dropped_batch_is_kept_open_for_its_turn) {
    // A FIFO among the sources makes the batches read past it go. In one of them, a thread looked
    // at a later source as a small file, and another program then put a FIFO in its place, its
    // writer waiting: the thread's opening lets the writer go, which writes and ends. The file
    // must stay open while its batch is dropped, and be read once at its turn: closed with the
    // batch, its bytes would be lost and its turn would wait for another writer (this one comes
    // back and goes again until the run is over, so that such a run ends without the bytes rather
    // than hanging).
    std::vector<std::string> sources = many_sources(400);
    constexpr std::size_t fifo_at = 100;
    constexpr std::size_t swapped_at = 140; // in the batch after the FIFO's
    std::string fifo = at("fifo");
    std::string late_fifo = at("late-fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(late_fifo.c_str(), 0600), 0);
    sources[fifo_at] = fifo;
    contents[fifo] = "through the fifo\n";
    const std::string &swapped = sources[swapped_at];
    contents[swapped] = "through the late fifo\n";
    const std::string &first_of_fifo_chunk = sources[fifo_at / batch_sources * batch_sources];
    const std::string &first_of_swapped_chunk = sources[swapped_at / batch_sources * batch_sources];

    std::promise<void> late_writer_waits;
    std::future<void> waits = late_writer_waits.get_future();
    bool late_sent = false;
    std::atomic<bool> run_over{false};
    std::thread late_writer([&] {
        late_writer_waits.set_value();
        int fd = open(late_fifo.c_str(), O_WRONLY);
        const std::string &bytes = contents[swapped];
        late_sent =
            fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        close(fd);
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!run_over && std::chrono::steady_clock::now() < limit) {
            int again = open(late_fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (again >= 0) {
                close(again);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The FIFO's batch is read once the swapped source's batch has been; that batch is read after
    // its looks found a small file and the FIFO took its place, its writer waiting in the open.
    std::string folder = dir;
    fake.before = [&](call what, const std::string &name) {
        if (what != call::read_ahead) {
            return;
        }
        if (name == first_of_fifo_chunk) {
            read_ahead_by_now(swapped);
        } else if (name == first_of_swapped_chunk && !std::filesystem::is_symlink(swapped)) {
            std::filesystem::remove(swapped);
            std::filesystem::create_symlink(late_fifo, swapped);
            waits.wait();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    bool wrote = false;
    std::thread writer([&] { wrote = send_once_read(fifo, contents[fifo]); });

    run_outcome r = run_here(args_for(sources));
    run_over = true;
    writer.join();
    late_writer.join();

    EXPECT_TRUE(wrote);
    EXPECT_TRUE(late_sent) << "the late FIFO's writer lost its reader";
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == report(sources, sources.size()));
    EXPECT_TRUE(read_file(at("out")) == joined(sources, sources.size()));
    EXPECT_EQ(times_read_ahead(swapped), 1) << "opened once, by the batch that was dropped";
    EXPECT_EQ(calls_of(call::adopt).size(), 1u);
    EXPECT_EQ(opened_one_by_one(), std::vector<std::string>{fifo});
    expect_threads_ended();
}

// A test that takes a second or more is in a suite whose name ends in _slow.
using ahead_workers_slow = ahead_workers_test;

TEST_F(ahead_workers_slow, an_interrupt_leaves_the_sources_joined_so_far_in_order) {
    // The tool, started on many small files, is interrupted once its threads read ahead and the
    // first bytes are in: the process ends by the signal, which no thread holds back, and the
    // destination holds the sources from the first on, in order, nothing out of place.
    std::vector<std::string> args = {"out"};
    std::string all;
    for (int i = 0; i < 20000; ++i) {
        std::string bytes = sample_bytes(200 + i % 300, static_cast<unsigned>(i));
        write_file(at("p" + std::to_string(i)), bytes);
        args.push_back("p" + std::to_string(i));
        all += bytes;
    }
    int pid = start_tool(dir, args);
    ASSERT_GT(pid, 0);
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit &&
           (!file_exists(at("out")) || std::filesystem::file_size(at("out")) == 0)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, SIGINT);
    EXPECT_EQ(wait_tool(pid, std::chrono::seconds(10)), -1) << "ended by its signal";
    std::string joined_so_far = read_file(at("out"));
    EXPECT_GT(joined_so_far.size(), 0u);
    EXPECT_TRUE(all.compare(0, joined_so_far.size(), joined_so_far) == 0);
}

} // namespace

TEST_F(ahead_workers_test, a_run_reads_ahead_only_where_it_pays) {
    // The decision at the first source, by the sources still to come and the processors idle
    // then: a short run goes the normal way; a longer one on idle processors starts threads at
    // once and the normal copy takes the lead while they start; on a busy machine, a long run
    // reads its batches on the driver's thread alone. The join and the report never change.
    ahead_policy = default_ahead_policy;
    const int lead = default_ahead_policy.lead;
    const int threads_from = default_ahead_policy.least_for_threads;
    const int batches_from = default_ahead_policy.least_for_batches;
    const int per_thread = default_ahead_policy.per_thread;
    struct row {
        const char *what;
        int sources;
        int idle;    // processors idle at the first source
        int started; // threads started
        int normal;  // sources, from the first, that the normal copy took
    };
    const std::vector<row> rows = {
        {"a short run on idle processors", threads_from - 1, 8, 0, threads_from - 1},
        {"enough for threads", threads_from, 8,
         std::min(threads_wanted, (threads_from + per_thread - 1) / per_thread), lead},
        {"many on idle processors", 4 * threads_from, 8, threads_wanted, lead},
        {"many, two processors idle", 4 * threads_from, 2, 1, lead},
        {"many on a busy machine", batches_from - 1, 1, 0, batches_from - 1},
        {"a long run on a busy machine", batches_from, 1, 0, 0},
    };
    for (const row &row : rows) {
        SCOPED_TRACE(row.what);
        install_fake_files();
        fake.cores = row.idle;
        std::filesystem::remove(at("out"));
        std::vector<std::string> sources = many_sources(static_cast<std::size_t>(row.sources));
        // The driver reads a batch itself when no thread has taken it by its turn, as on a
        // machine that is busy after all: before the batches' turn it waits here for a thread to
        // have read one, so that a loaded test machine cannot take the threads' part away.
        if (row.started > 0) {
            fake.before = [&sources, lead](call what, const std::string &name) {
                if (what != call::open || name != sources[static_cast<std::size_t>(lead - 1)]) {
                    return;
                }
                auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (batches_so_far().empty() && std::chrono::steady_clock::now() < limit) {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            };
        }

        run_outcome r = run_here(args_for(sources));
        fake.before = nullptr;

        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out == report(sources, sources.size()));
        EXPECT_TRUE(read_file(at("out")) == joined(sources, sources.size()));
        EXPECT_EQ(succeeded(call::start_thread), row.started);
        EXPECT_EQ(read_off_main() > 0, row.started > 0);
        std::vector<std::string> normal(sources.begin(), sources.begin() + row.normal);
        EXPECT_EQ(opened_one_by_one(), normal);
        // Each of the others was read ahead once, by whichever thread.
        std::vector<std::string> ahead(sources.begin() + row.normal, sources.end());
        std::vector<std::string> read = batched();
        std::sort(ahead.begin(), ahead.end());
        std::sort(read.begin(), read.end());
        EXPECT_TRUE(read == ahead);
        expect_threads_ended();
    }
}
