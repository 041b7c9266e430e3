// Small sources joined a batch at a time: the same report and the same bytes as one source after
// another, and every guarantee of the normal copy kept. The driver runs in this process with the
// file-access stand-in in place; the batches themselves go to the system.
#include "read_ahead_fixture.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numeric>
#include <thread>

namespace {

TEST_F(read_ahead_test, small_sources_are_joined_in_batches_with_the_same_report) {
    // Batches that end on their count of sources, and before a source too large for one, which the
    // kernel copies between two batches. 64 KiB is the largest read ahead.
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < 300; ++i) {
        sizes.push_back(i % 7 == 0 ? 1 : (i * 37) % 3000);
    }
    sizes.insert(sizes.end(), 20, 60000);
    sizes.push_back(small_source + 1);
    sizes.push_back(small_source);
    sizes.push_back(10);
    std::vector<std::string> sources = make_sources(sizes);
    std::vector<std::string> args = {at("out")};
    args.insert(args.end(), sources.begin(), sources.end());

    run_outcome r = run_here(args);

    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == report(sources, sources.size()));
    EXPECT_TRUE(read_file(at("out")) == joined(sources, sources.size()));
    // Every source but the large one went in a batch, once and in order; the large one alone
    // was opened and copied on its own.
    std::vector<std::string> expected = sources;
    expected.erase(expected.begin() + 320);
    EXPECT_EQ(batched(), expected);
    EXPECT_EQ(opened_one_by_one(), std::vector<std::string>{sources[320]});
    // No batch held more than its count; all but those cut short by the large source held it.
    int full = 0;
    for (const std::vector<std::string> &batch : fake.batches) {
        EXPECT_LE(batch.size(), static_cast<std::size_t>(most_sources));
        full += batch.size() == most_sources ? 1 : 0;
    }
    EXPECT_EQ(full, 320 / most_sources);
    // Each batch was written at the turn of its first source; the others' turns made no call to
    // the system at all: their bytes were in before their progress line.
    std::map<std::string, int> position;
    for (std::size_t i = 0; i < args.size(); ++i) {
        position[args[i]] = static_cast<int>(i) + 1;
    }
    std::vector<int> first_turns;
    std::vector<int> later_turns;
    for (const std::vector<std::string> &batch : fake.batches) {
        first_turns.push_back(position[batch.front()]);
        for (std::size_t i = 1; i < batch.size(); ++i) {
            later_turns.push_back(position[batch[i]]);
        }
    }
    for (const fake_event &e : fake.log) {
        if (e.what == call::write_runs) {
            EXPECT_NE(std::find(first_turns.begin(), first_turns.end(), e.turn), first_turns.end());
        }
        EXPECT_EQ(std::find(later_turns.begin(), later_turns.end(), e.turn), later_turns.end())
            << call_name(e.what) << " at the turn of argument " << e.turn;
    }
}

TEST_F(read_ahead_test, the_first_failure_leaves_nothing_of_later_sources) {
    // What was read ahead past the failing source is dropped unwritten, and nothing after it is
    // opened.
    struct row {
        const char *what;
        std::size_t failing;               // the source whose copy fails
        std::size_t in_of_failing;         // bytes of it that stay in the destination
        std::size_t write_limit;           // the most one gathered write takes
        std::vector<planned_failure> plan; // calls that fail
        bool keep;                         // -k, with the destination as the failing source
        bool missing;                      // the failing source does not exist
    };
    const std::size_t size = 3000;
    const std::vector<row> rows = {
        {"a missing source", 2, 0, 0, {}, false, true},
        {"a write that fails within a batch",
         2,
         1000,
         2 * size + 1000,
         {{call::write_runs, 2, ENOSPC, true}},
         false,
         false},
        {"a write that fails at the first source",
         0,
         0,
         0,
         {{call::write_runs, 1, EIO, true}},
         false,
         false},
        {"the destination named as a source under -k", 2, 0, 0, {}, true, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        install_fake_files();
        std::filesystem::remove(at("out"));
        contents.clear();
        std::vector<std::string> sources = make_sources({size, size, size, size, size});
        fake.write_limit = r.write_limit;
        fake.plan = r.plan;
        if (r.missing) {
            std::filesystem::remove(sources[r.failing]);
        }
        std::vector<std::string> args = {at("out")};
        if (r.keep) {
            args.insert(args.begin(), "-k");
            write_file(at("out"), "");
            sources[r.failing] = at("out");
            contents[at("out")] = "";
        }
        args.insert(args.end(), sources.begin(), sources.end());

        run_outcome o = run_here(args);

        EXPECT_EQ(o.status, 3);
        EXPECT_TRUE(o.out == report(sources, r.failing, r.keep)) << o.out;
        if (!r.plan.empty()) {
            // The failing write's own error, recorded at the turn of the source it stopped in.
            EXPECT_EQ(state.failure.step, failed_step::ahead_write);
            EXPECT_EQ(state.failure.error, r.plan[0].error);
        }
        std::string expected = joined(sources, r.failing);
        expected += contents[sources[r.failing]].substr(0, r.in_of_failing);
        EXPECT_TRUE(read_file(at("out")) == expected);
        // Nothing after the failing source was opened on its own.
        for (const std::string &name : opened_one_by_one()) {
            for (std::size_t i = r.failing + 1; i < sources.size(); ++i) {
                EXPECT_NE(name, sources[i]);
            }
        }
    }
}

// What another program does to the second source between its description and its read.
struct change_row {
    const char *what;
    void (*change)(const std::string &source, const std::string &folder);
    int status;
};

void rename_another_over(const std::string &source, const std::string &folder) {
    write_file(folder + "/newer", "a newer file of another size");
    std::filesystem::rename(folder + "/newer", source);
}

void rename_same_size_over(const std::string &source, const std::string &folder) {
    std::string bytes = read_file(source);
    std::reverse(bytes.begin(), bytes.end());
    write_file(folder + "/newer", bytes);
    std::filesystem::rename(folder + "/newer", source);
}

void append_a_line(const std::string &source, const std::string &) {
    std::FILE *f = std::fopen(source.c_str(), "ab");
    std::fputs("a line appended meanwhile\n", f);
    std::fclose(f);
}

void cut_while_read(const std::string &source, const std::string &) {
    fake.cut_short = source;
}

void remove_it(const std::string &source, const std::string &) {
    std::filesystem::remove(source);
}

void link_the_destination_over(const std::string &source, const std::string &folder) {
    // The destination, of the very size the source had.
    std::filesystem::resize_file(folder + "/out", std::filesystem::file_size(source));
    std::filesystem::create_hard_link(folder + "/out", folder + "/link");
    std::filesystem::rename(folder + "/link", source);
}

TEST_F(read_ahead_test, source_changed_before_its_read_is_taken_afresh_at_its_turn) {
    // A source read in a batch is joined only as it was described a moment before: the same
    // file, size and time of last change. One that changed in between is left out with those
    // after it, and taken afresh at its own turn: joined as the file its name leads to then, or
    // refused as the normal copy refuses it.
    const std::vector<change_row> rows = {
        {"another file renamed over it", rename_another_over, 0},
        {"another file of the same size renamed over it", rename_same_size_over, 0},
        {"appended to", append_a_line, 0},
        {"read short", cut_while_read, 0},
        {"removed", remove_it, 3},
        {"the destination linked in its place", link_the_destination_over, 3},
    };
    for (const change_row &row : rows) {
        SCOPED_TRACE(row.what);
        install_fake_files();
        std::filesystem::remove(at("out"));
        std::vector<std::string> sources = make_sources({1000, 2000, 3000, 4000});
        std::string folder = dir;
        fake.before = [&](call what, const std::string &) {
            if (what == call::read_ahead && fake.batches.size() == 1) {
                row.change(sources[1], folder);
            }
        };
        run_outcome r = run_here({at("out"), sources[0], sources[1], sources[2], sources[3]});
        EXPECT_EQ(r.status, row.status);
        ASSERT_FALSE(fake.batches.empty());
        EXPECT_EQ(fake.batches[0], sources);
        std::vector<std::string> afresh(sources.begin() + 1, sources.end());
        if (row.status == 0) {
            EXPECT_TRUE(r.out == report(sources, sources.size()));
            EXPECT_TRUE(read_file(at("out")) == contents[sources[0]] + read_file(sources[1]) +
                                                    contents[sources[2]] + contents[sources[3]]);
            EXPECT_EQ(fake.batches, (std::vector<std::vector<std::string>>{sources, afresh}));
            EXPECT_TRUE(opened_one_by_one().empty());
        } else {
            // Its description now fails, or finds the destination: the normal copy refuses it.
            EXPECT_TRUE(r.out == report(sources, 1));
            EXPECT_TRUE(read_file(at("out")).compare(0, 1000, contents[sources[0]]) == 0);
            EXPECT_EQ(fake.batches.size(), 1u);
            EXPECT_EQ(opened_one_by_one(), std::vector<std::string>{sources[1]});
        }
    }
}

TEST_F(read_ahead_test, refused_batches_leave_the_normal_copy_silently) {
    // Where the system has no io_uring or forbids it, each source from the refused batch on takes
    // the normal copy, and the report and the bytes are the same. The refusal is the answer to the
    // first batch, or to the second, after the first was appended.
    for (int nth : {1, 2}) {
        for (int error : {ENOSYS, EPERM}) {
            SCOPED_TRACE("refusal " + std::to_string(nth) + ", errno " + std::to_string(error));
            install_fake_files();
            std::filesystem::remove(at("out"));
            std::vector<std::size_t> sizes(most_sources + 4, 10);
            sizes[most_sources + 1] = 0;
            sizes[most_sources + 2] = 20000;
            std::vector<std::string> sources = make_sources(sizes);
            std::vector<std::string> args = {at("out")};
            args.insert(args.end(), sources.begin(), sources.end());
            fake.plan.push_back({call::read_ahead, nth, error});
            run_outcome r = run_here(args);
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(r.out == report(sources, sources.size()));
            EXPECT_TRUE(read_file(at("out")) == joined(sources, sources.size()));
            std::vector<std::string> one_by_one(sources.begin() + (nth - 1) * most_sources,
                                                sources.end());
            EXPECT_EQ(opened_one_by_one(), one_by_one);
            EXPECT_EQ(calls_of(call::write_runs).size(), static_cast<std::size_t>(nth - 1));
            EXPECT_EQ(calls_of(call::read_ahead).size(), static_cast<std::size_t>(nth));
        }
    }
}

TEST_F(read_ahead_test, no_batches_under_delete) {
    // Each source must be removed before the next is opened: a name given twice fails the second
    // time, as it was removed after its first copy.
    std::vector<std::string> sources = make_sources({100, 200});
    run_outcome r = run_here({"-d", at("out"), sources[0], sources[0], sources[1]});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(read_file(at("out")) == contents[sources[0]]);
    EXPECT_TRUE(calls_of(call::read_ahead).empty());
    EXPECT_TRUE(file_exists(sources[1]));
    // Without -d, a name given twice is joined twice. (A new destination: the first, which holds
    // the bytes of a removed source, would be refused.)
    install_fake_files();
    sources = make_sources({100, 200});
    r = run_here({at("out2"), sources[0], sources[0], sources[1]});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(at("out2")) ==
                contents[sources[0]] + contents[sources[0]] + contents[sources[1]]);
    EXPECT_EQ(fake.batches,
              (std::vector<std::vector<std::string>>{{sources[0], sources[0], sources[1]}}));
}

TEST_F(read_ahead_test, files_whose_size_says_nothing_are_read_once_at_their_turn) {
    // An empty file, and files of /proc and /sys, whose sizes (0, a page) say nothing of what a
    // read gives: none is read ahead, each is read to its end at its own turn, and nothing of
    // them is lost.
    std::vector<std::string> sources = make_sources({100, 0, 200});
    std::vector<std::string> args = {at("out"), sources[0], sources[1], sources[2]};
    std::string expected = contents[sources[0]] + contents[sources[2]];
    for (const char *pseudo :
         {"/proc/sys/net/core/rps_default_mask", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
        if (file_exists(pseudo)) {
            args.push_back(pseudo);
            args.push_back(sources[0]);
            expected += read_file(pseudo) + contents[sources[0]];
        }
    }
    run_outcome r = run_here(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(at("out")) == expected);
    for (const std::vector<std::string> &batch : fake.batches) {
        for (const std::string &name : batch) {
            EXPECT_TRUE(name == sources[0] || name == sources[2]) << name << " was read ahead";
        }
    }
    std::vector<std::string> alone = opened_one_by_one();
    EXPECT_EQ(std::count(alone.begin(), alone.end(), sources[1]), 1);
}

TEST_F(read_ahead_test, appends_truly_under_keep) {
    // Under -k a batch is appended as one write at the file's end: a line another program adds
    // while the second batch is read stays whole, after the first batch; a write that the system
    // takes in parts goes on where it stopped.
    write_file(at("out"), "old\n");
    std::vector<std::size_t> sizes(300, 700);
    std::vector<std::string> sources = make_sources(sizes);
    std::vector<std::string> args = {"-k", at("out")};
    args.insert(args.end(), sources.begin(), sources.end());
    fake.write_limit = 5000;
    fake.before = [&](call what, const std::string &) {
        if (what == call::read_ahead && fake.batches.size() == 2) {
            std::FILE *f = std::fopen(at("out").c_str(), "ab");
            std::fputs("another writer\n", f);
            std::fclose(f);
        }
    };
    run_outcome r = run_here(args);
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(fake.batches.size(), 2u);
    std::size_t first = fake.batches[0].size();
    EXPECT_TRUE(read_file(at("out")) == "old\n" + joined(sources, first) + "another writer\n" +
                                            joined(sources, sources.size()).substr(first * 700));
    EXPECT_GT(calls_of(call::write_runs).size(), 300u * 700u / 5000u);
}

} // namespace
