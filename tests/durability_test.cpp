// What -d promises: a source goes only once its bytes are on storage, and only while its name
// still leads to the file that was copied, unchanged. The syncs and removals are watched through
// the file-access stand-in while the driver runs in this process, and failures are put in at
// every point where a byte could otherwise be lost.
#include "durability_fixture.hpp"

#include "common/join_mark.hpp"
#include "front/progress.hpp"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

namespace {

// Sizes that end inside a chunk, on a chunk, and inside the stream's own buffer.
const std::vector<std::size_t> mixed_sizes = {1, 16384, 100001, 0, 5000};

class durability_paths : public durability_test, public testing::WithParamInterface<path_kind> {
  protected:
    void SetUp() override {
        durability_test::SetUp();
        use_path(GetParam());
    }
};

TEST_P(durability_paths, each_source_is_synced_whole_before_it_is_removed) {
    // The destination's folder is synced before the first removal when this run created the
    // destination, and never when it was there already; each removal's folder is synced before
    // the next removal, and the last one's when the run ends.
    for (bool keep : {false, true}) {
        for (bool exists : {false, true}) {
            SCOPED_TRACE(std::string(keep ? "-k" : "no -k") + (exists ? ", existing" : ", new"));
            install_fake_files();
            use_path(GetParam());
            fake.watched = at("out");
            std::filesystem::remove(at("out"));
            if (exists) {
                write_file(at("out"), "old\r\n");
            }
            std::vector<std::string> sources = make_sources(mixed_sizes);
            std::vector<std::string> args = {"-d", at("out")};
            if (keep) {
                args.push_back("-k");
            }
            args.insert(args.end(), sources.begin(), sources.end());

            run_outcome r = run_here(args);
            EXPECT_EQ(r.status, 0);

            std::vector<fake_event> steps;
            std::copy_if(fake.log.begin(), fake.log.end(), std::back_inserter(steps),
                         durability_step);
            // Before each removal, since the one before: a sync of the destination that sees
            // every byte so far, and for the first removal of a new destination, its folder's.
            std::string joined = keep && exists ? "old\r\n" : "";
            std::size_t next = 0;
            for (std::size_t i = 0; i < sources.size(); ++i) {
                const std::string &src = sources[i];
                joined += contents[src];
                SCOPED_TRACE(src);
                const fake_event *last_sync = nullptr;
                int folder_syncs = 0;
                for (; next < steps.size() && steps[next].what != call::remove; ++next) {
                    EXPECT_EQ(steps[next].answer, 0);
                    if (steps[next].what == call::sync) {
                        last_sync = &steps[next];
                        EXPECT_EQ(steps[next].name, at("out"));
                    } else {
                        ++folder_syncs;
                    }
                }
                ASSERT_NE(last_sync, nullptr) << "removed without a sync";
                EXPECT_EQ(last_sync->dest_then.size(), joined.size());
                EXPECT_TRUE(last_sync->dest_then == joined);
                EXPECT_EQ(folder_syncs, i == 0 ? (exists ? 0 : 1) : 1);
                ASSERT_LT(next, steps.size()) << "not removed";
                EXPECT_EQ(steps[next].name, src);
                EXPECT_TRUE(steps[next].dest_then == joined);
                ++next;
                EXPECT_FALSE(file_exists(src));
            }
            ASSERT_EQ(next + 1, steps.size());
            EXPECT_EQ(steps[next].what, call::sync_folder);
            EXPECT_TRUE(read_file(at("out")) == joined);
        }
    }
}

TEST_P(durability_paths, copy_answers_after_its_own_sync) {
    // The copy itself makes its bytes durable before it answers 1: the removal that follows
    // relies on that answer alone.
    state.delete_switch_pos = 1;
    open_dest("out", false);
    std::string joined;
    for (std::size_t size : mixed_sizes) {
        SCOPED_TRACE(size);
        fake.log.clear();
        std::string bytes = sample_bytes(size, static_cast<unsigned>(size));
        write_file(at("src"), bytes);
        joined += bytes;
        ASSERT_EQ(copy(at("src")), 1);
        std::vector<fake_event> syncs = calls_of(call::sync);
        ASSERT_FALSE(syncs.empty()) << "answered without a sync";
        EXPECT_TRUE(syncs.back().dest_then == joined);
    }
}

TEST_P(durability_paths, nothing_is_synced_without_delete) {
    for (bool keep : {false, true}) {
        install_fake_files();
        use_path(GetParam());
        std::vector<std::string> sources = make_sources(mixed_sizes);
        std::vector<std::string> args = {at("out")};
        if (keep) {
            args.insert(args.begin(), "-K");
        }
        args.insert(args.end(), sources.begin(), sources.end());
        run_outcome r = run_here(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(std::count_if(fake.log.begin(), fake.log.end(), durability_step), 0);
        EXPECT_TRUE(calls_of(call::open_folder_of).empty());
        for (const std::string &src : sources) {
            EXPECT_TRUE(file_exists(src));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(both, durability_paths, testing::ValuesIn(copy_paths_here), path_name);

TEST_F(durability_test, folder_of_each_new_destination_is_synced_once) {
    // The second run creates a destination in another folder; that folder must be synced too,
    // although the first run already synced one.
    std::filesystem::create_directory(at("other"));
    std::vector<std::string> first = make_sources({10, 20, 30});
    run_outcome r = run_here({"-d", at("out"), first[0], first[1], first[2]});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> second = make_sources({40, 50});
    r = run_here({at("other/joined"), "-D", second[0], second[1]});
    EXPECT_EQ(r.status, 0);

    // Each source's folder is opened too, to make its removal durable before the next one.
    std::vector<std::string> folders;
    for (const fake_event &e : calls_of(call::open_folder_of)) {
        if (contents.count(e.name) == 0) {
            folders.push_back(e.name);
        }
    }
    folders.erase(std::remove_if(folders.begin(), folders.end(),
                                 [](const std::string &name) {
                                     return system_file_access().is_mark_file(name.c_str()) != 0;
                                 }),
                  folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{at("out"), at("other/joined")}));
    EXPECT_EQ(calls_of(call::sync_folder).size(), calls_of(call::open_folder_of).size());
    EXPECT_EQ(read_file(at("other/joined")), contents[second[0]] + contents[second[1]]);
}

TEST_F(durability_test, folder_that_cannot_be_synced_refuses_the_new_destination) {
    // A drop folder that may be written but not read: under -d the new destination's entry
    // could not be made durable, so the destination is refused before it is created and before
    // any source is read. An existing destination needs no folder sync.
    std::vector<std::string> sources = make_sources({100, 200});
    fake.plan.push_back({call::open_folder_of, 0, EACCES});
    run_outcome r = run_here({"-d", at("out"), sources[0], sources[1]});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, banner_text() + "   *** Couldn't open destination '" + at("out") +
                         "' for output. ***\n");
    EXPECT_FALSE(file_exists(at("out")));
    EXPECT_TRUE(calls_of(call::open).empty());

    // An existing destination needs no folder sync; but where its file system keeps no marks
    // with the file, the file beside it that keeps them does, and without it no source goes.
    write_file(at("out"), "old");
    r = run_here({"-d", at("out"), sources[0], sources[1]});
    bool marks_with_the_file = folder_keeps_marks(dir);
    EXPECT_EQ(r.status, marks_with_the_file ? 0 : 4);
    EXPECT_EQ(read_file(at("out")),
              contents[sources[0]] + (marks_with_the_file ? contents[sources[1]] : ""));

    // Without -d nothing needs the folder.
    std::filesystem::remove(at("out"));
    sources = make_sources({100, 200});
    r = run_here({at("out"), sources[0], sources[1]});
    EXPECT_EQ(r.status, 0);
}

struct sync_failure_row {
    const char *what;
    planned_failure failure;
    bool new_destination;
    std::size_t failing; // the source whose copy then fails
};

TEST_F(durability_test, failed_sync_fails_the_copy_and_keeps_the_source) {
    const std::vector<sync_failure_row> rows = {
        {"sync EIO on the first source", {call::sync, 1, EIO}, false, 0},
        {"sync EIO on the third source", {call::sync, 3, EIO}, false, 2},
        {"sync ENOSPC on the second source", {call::sync, 2, ENOSPC}, false, 1},
        {"sync EROFS", {call::sync, 2, EROFS}, false, 1},
        // EINVAL excuses only what is not on storage; a regular file must sync.
        {"sync EINVAL on a regular file", {call::sync, 2, EINVAL}, false, 1},
        {"folder sync EIO", {call::sync_folder, 1, EIO}, true, 0},
        {"folder sync EACCES", {call::sync_folder, 1, EACCES}, true, 0},
    };
    for (const sync_failure_row &row : rows) {
        SCOPED_TRACE(row.what);
        install_fake_files();
        // The destination's own syncs, and those of its folder: not those of a file beside it
        // that keeps its mark.
        planned_failure failure = row.failure;
        failure.name = at("out");
        fake.plan.push_back(failure);
        std::vector<std::string> sources = make_sources({3000, 16384, 40000, 7});
        std::string dest = at("out");
        std::filesystem::remove(dest);
        std::string joined = row.new_destination ? "" : "kept before";
        if (!row.new_destination) {
            write_file(dest, joined);
        }

        run_outcome r =
            run_here({"-k", "-d", dest, sources[0], sources[1], sources[2], sources[3]});

        std::string out = opened(true, display(dest));
        for (std::size_t i = 0; i < row.failing; ++i) {
            out += progress(display(sources[i]), display(dest)) + "Complete!\n" +
                   removal(sources[i]) + "Done!\n";
            joined += contents[sources[i]];
        }
        out += progress(display(sources[row.failing]), display(dest)) +
               copy_failed(display(sources[row.failing]));
        joined += contents[sources[row.failing]];
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.status, 3);
        // What was appended stays, the failing source stays, and nothing after it is touched.
        EXPECT_TRUE(read_file(dest) == joined);
        for (std::size_t i = 0; i < sources.size(); ++i) {
            EXPECT_EQ(file_exists(sources[i]), i >= row.failing) << i;
        }
        EXPECT_TRUE(read_file(sources[row.failing]) == contents[sources[row.failing]]);
        for (const fake_event &e : calls_of(call::remove)) {
            EXPECT_NE(e.name, sources[row.failing]) << "the failing source was removed";
        }
    }
}

TEST_F(durability_test, folder_sync_that_does_not_apply_is_not_a_failure) {
    // A file system that cannot sync a folder answers EINVAL; the file itself is synced.
    fake.plan.push_back({call::sync_folder, 0, EINVAL});
    std::vector<std::string> sources = make_sources({100, 20000});
    run_outcome r = run_here({"-d", at("out"), sources[0], sources[1]});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("***"), std::string::npos);
    EXPECT_FALSE(file_exists(sources[0]));
    EXPECT_FALSE(file_exists(sources[1]));
    EXPECT_EQ(read_file(at("out")), contents[sources[0]] + contents[sources[1]]);
    // The new destination's folder, and the folder of each removal.
    EXPECT_EQ(std::count_if(fake.log.begin(), fake.log.end(),
                            [](const fake_event &e) {
                                return e.what == call::sync_folder && !of_mark_file(e);
                            }),
              3);
}

TEST_F(durability_test, failed_removal_stops_the_run_and_keeps_later_sources) {
    fake.plan.push_back({call::remove, 2, EBUSY});
    std::vector<std::string> sources = make_sources({500, 600, 700});
    std::string dest = at("out");
    run_outcome r = run_here({"-d", dest, sources[0], sources[1], sources[2]});
    EXPECT_EQ(r.out, opened(false, display(dest)) + progress(display(sources[0]), display(dest)) +
                         "Complete!\n" + removal(sources[0]) + "Done!\n" +
                         progress(display(sources[1]), display(dest)) + "Complete!\n" +
                         removal(sources[1]) + "\nCould not delete source file " +
                         display(sources[1]) + ".\n");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(read_file(dest), contents[sources[0]] + contents[sources[1]]);
    EXPECT_FALSE(file_exists(sources[0]));
    EXPECT_EQ(read_file(sources[1]), contents[sources[1]]);
    EXPECT_EQ(read_file(sources[2]), contents[sources[2]]);
    // The source after the failed removal was neither opened, copied nor synced: after the
    // removal come only the look that puts the mark back, and the end of the watch.
    auto failed = std::find_if(fake.log.begin(), fake.log.end(), [](const fake_event &e) {
        return e.what == call::remove && e.answer != 0;
    });
    ASSERT_NE(failed, fake.log.end());
    EXPECT_EQ(failed->name, sources[1]);
    for (auto e = failed + 1; e != fake.log.end(); ++e) {
        EXPECT_TRUE(e->what == call::name_facts || e->what == call::write_mark ||
                    e->what == call::end_watch || of_mark_file(*e))
            << call_name(e->what) << " " << e->name;
    }
}

// --- Sources that change ---

TEST_F(durability_test, source_that_changed_is_not_removed) {
    if (!build_has_leases()) {
        GTEST_SKIP() << "this build does without leases";
    }

    const std::vector<change_row> rows = {
        {"appended to during its copy", moment::during_copy, append_to},
        {"rewritten during its copy", moment::during_copy, rewrite_in_place},
        {"appended to before its removal", moment::before_removal, append_to},
        {"a new file renamed over it before its removal", moment::before_removal,
         rename_another_over},
        {"rewritten before its removal", moment::before_removal, rewrite_in_place},
        {"removed by another program before its removal", moment::before_removal, remove_it},
    };
    for (path_kind kind : copy_paths_here) {
        for (const change_row &row : rows) {
            check_changed_source(row, kind);
        }
    }
}
// What the indicator keeps for a signal, as the terminal's writer would keep it.
std::string kept_for_signal;
void keep_for_signal(const char *, const char *on_signal) {
    kept_for_signal = on_signal;
}

TEST_F(durability_test, a_signal_during_a_removal_ends_its_line) {
    // "Now trying to delete source file ..." stays unended until its answer: a signal ending the
    // process in between (the mark's sync can take a while) must end the line; after the answer
    // there is nothing left to end.
    std::vector<std::string> sources = make_sources({10, 20});
    std::vector<std::string> at_removal;
    fake.before = [&](call what, const std::string &name) {
        if (what == call::remove && system_file_access().is_mark_file(name.c_str()) == 0) {
            at_removal.push_back(kept_for_signal);
        }
    };
    progress_writer before = progress_write;
    progress_write = keep_for_signal;
    kept_for_signal = "not set";
    run_outcome r = run_here({"-d", at("out"), sources[0], sources[1]});
    progress_write = before;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(at_removal, (std::vector<std::string>{"\n", "\n"}));
    EXPECT_EQ(kept_for_signal, "");
}

// --- The join's mark ---

// The position of the first event of a kind in the log; the log's size when there is none.
std::size_t first_of(call what) {
    auto found = std::find_if(fake.log.begin(), fake.log.end(),
                              [what](const fake_event &e) { return e.what == what; });
    return static_cast<std::size_t>(found - fake.log.begin());
}

// The mark that stands on a file now, as its text, read through the system's own calls; "" for
// none.
std::string mark_on(const std::string &path) {
    file_access system = system_file_access();
    std::FILE *stream = system.open_kept(path.c_str(), 1, 0);
    if (stream == nullptr) {
        return "no file";
    }
    char text[join_mark_room];
    int length = system.read_mark(stream, text, sizeof text);
    system.close(stream);
    return length <= 0 ? "" : std::string(text, static_cast<std::size_t>(length));
}

// Puts a mark's text on a file, as a stopped run would have left it.
void put_mark(const std::string &path, const join_mark &mark) {
    file_access system = system_file_access();
    std::FILE *stream = system.open_kept(path.c_str(), 1, 0);
    ASSERT_NE(stream, nullptr);
    char text[join_mark_room];
    ASSERT_EQ(system.write_mark(stream, text, join_mark_text(mark, text)), 0);
    system.close(stream);
}

// The facts of a file as a run's removal mark would name it.
file_facts facts_of(const std::string &path) {
    file_facts facts{};
    EXPECT_EQ(system_file_access().name_facts(path.c_str(), &facts), 0);
    return facts;
}

class mark_test : public durability_test {
  protected:
    void SetUp() override {
        durability_test::SetUp();
        if (!folder_keeps_marks(dir)) {
            GTEST_SKIP() << "the file system under " << dir << " keeps no marks";
        }
    }
};

TEST_F(mark_test, the_mark_says_how_far_the_join_is_whole_before_each_removal) {
    // The join is marked begun before its first byte, then before each removal with the
    // destination's length at that moment and the source that goes, after the sync of its bytes;
    // the removal before it is made durable first. The run completes: the mark is taken off, last.
    std::vector<std::string> sources = make_sources({10, 20, 30});
    write_file(at("out"), "old");
    run_outcome r = run_here({"-k", "-d", at("out"), sources[0], sources[1], sources[2]});
    EXPECT_EQ(r.status, 0);
    std::vector<fake_event> marks = calls_of(call::write_mark);
    ASSERT_EQ(marks.size(), 4u);
    EXPECT_EQ(marks[0].dest_then, "old");
    EXPECT_LT(first_of(call::write_mark), first_of(call::sync));
    std::string joined = "old";
    std::size_t from = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(i);
        joined += contents[sources[i]];
        auto mark = std::find_if(fake.log.begin() + static_cast<long>(from), fake.log.end(),
                                 [](const fake_event &e) { return e.what == call::write_mark; });
        mark = std::find_if(mark + (i == 0 ? 1 : 0), fake.log.end(),
                            [](const fake_event &e) { return e.what == call::write_mark; });
        ASSERT_NE(mark, fake.log.end());
        EXPECT_TRUE(mark->dest_then == joined);
        auto sync = std::find_if(fake.log.begin() + static_cast<long>(from), mark,
                                 [](const fake_event &e) { return e.what == call::sync; });
        EXPECT_NE(sync, mark) << "marked before its bytes were synced";
        auto removal = std::find_if(mark, fake.log.end(),
                                    [](const fake_event &e) { return e.what == call::remove; });
        ASSERT_NE(removal, fake.log.end());
        EXPECT_EQ(removal->name, sources[i]);
        if (i > 0) {
            auto folder =
                std::find_if(fake.log.begin() + static_cast<long>(from), mark,
                             [](const fake_event &e) { return e.what == call::sync_folder; });
            EXPECT_NE(folder, mark) << "the removal before was not made durable first";
        }
        from = static_cast<std::size_t>(removal - fake.log.begin()) + 1;
    }
    ASSERT_FALSE(calls_of(call::remove_mark).empty());
    EXPECT_EQ(fake.log.back().what, call::remove_mark);
    EXPECT_EQ(mark_on(at("out")), "");
    EXPECT_TRUE(read_file(at("out")) == joined);
}

TEST_F(mark_test, a_mark_that_cannot_be_written_keeps_every_source) {
    // The first mark, of a join begun, only saves a retry from appending a torn copy twice: where
    // it cannot be written the run goes on. A failure of the mark before a removal keeps that
    // source (status 4). A file system without marks lets the run go on as before.
    struct row {
        bool keep;
        int nth;
        int error;
        int status;
    };
    for (const row &c : {row{false, 1, EIO, 0}, row{true, 1, EIO, 0}, row{false, 2, ENOSPC, 4},
                         row{true, 2, ENOSPC, 4}, row{false, 0, ENOTSUP, 0}}) {
        SCOPED_TRACE(std::string(c.keep ? "-k " : "") + std::to_string(c.nth) + " " +
                     std::to_string(c.error));
        install_fake_files();
        std::filesystem::remove(at("out"));
        write_file(at("out"), "old");
        std::vector<std::string> sources = make_sources({10, 20});
        fake.plan.push_back({call::write_mark, c.nth, c.error});
        std::vector<std::string> args = {"-d", at("out"), sources[0], sources[1]};
        if (c.keep) {
            args.insert(args.begin(), "-k");
        }
        run_outcome r = run_here(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(state.failure.step, c.status == 0 ? failed_step::none : failed_step::mark);
        EXPECT_EQ(file_exists(sources[0]), c.status != 0);
        std::string before = c.keep ? "old" : "";
        std::string expected =
            before + contents[sources[0]] + (c.status == 0 ? contents[sources[1]] : std::string());
        EXPECT_TRUE(read_file(at("out")) == expected);
    }
}

TEST_F(mark_test, a_destination_whose_mark_cannot_be_read_is_not_emptied) {
    std::vector<std::string> sources = make_sources({10});
    write_file(at("out"), "old");
    fake.plan.push_back({call::read_mark, 0, EIO});
    run_outcome r = run_here({at("out"), sources[0]});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(state.failure.step, failed_step::dest_mark_unknown);
    EXPECT_EQ(r.out, banner_text() + "   *** Couldn't open destination '" + at("out") +
                         "' for output. ***\n");
    EXPECT_EQ(read_file(at("out")), "old");
    // -k empties nothing: it goes on, and cuts nothing it cannot read of.
    write_file(at("out"), "old");
    put_mark(at("out"), {join_form::removed, 1, {}});
    r = run_here({"-k", at("out"), sources[0]});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(at("out")) == "old" + contents[sources[0]]);
}

TEST_F(mark_test, keep_cuts_the_torn_end_off_and_says_so) {
    // A -d run stopped in the middle of a copy: the join is whole up to its mark's length, and
    // what follows is a piece of a source that is still there.
    std::vector<std::string> sources = make_sources({5000, 70});
    std::string whole = "joined so far";
    for (join_form form : {join_form::begun, join_form::removed}) {
        SCOPED_TRACE(static_cast<int>(form));
        install_fake_files();
        write_file(at("out"), whole + contents[sources[0]].substr(0, 1234));
        put_mark(at("out"), {form, static_cast<std::int64_t>(whole.size()), {}});
        run_outcome r = run_here({"-k", at("out"), sources[0], sources[1]});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, opened(true, display(at("out"))) +
                             "Cut off 1234 bytes of an unfinished copy at its end.\n" +
                             copied(display(sources[0]), display(at("out"))) +
                             copied(display(sources[1]), display(at("out"))));
        EXPECT_TRUE(read_file(at("out")) == whole + contents[sources[0]] + contents[sources[1]]);
        EXPECT_EQ(mark_on(at("out")), "") << "the join completed";
    }
}

TEST_F(mark_test, the_source_whose_removal_began_is_not_appended_twice) {
    // Killed between the mark before a removal and the removal itself: the source is still there,
    // unchanged, and its bytes are in. The retry removes it without appending it again; a source
    // that changed since is appended as it is now, after the cut.
    std::vector<std::string> sources = make_sources({300, 40});
    std::string before = "parts removed before";
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed since" : "unchanged");
        install_fake_files();
        write_file(sources[0], contents[sources[0]]);
        write_file(sources[1], contents[sources[1]]);
        write_file(at("out"), before + contents[sources[0]]);
        join_mark mark{join_form::removed,
                       static_cast<std::int64_t>(before.size() + contents[sources[0]].size()),
                       facts_of(sources[0])};
        put_mark(at("out"), mark);
        if (changed) {
            rewrite_in_place(sources[0], dir);
        }
        run_outcome r = run_here({"-k", "-d", at("out"), sources[0], sources[1]});
        EXPECT_EQ(r.status, 0);
        std::string first = read_file(at("out")).substr(0, before.size());
        EXPECT_EQ(first, before);
        std::string expected =
            before + contents[sources[0]] +
            (changed ? std::string(contents[sources[0]].rbegin(), contents[sources[0]].rend())
                     : std::string()) +
            contents[sources[1]];
        EXPECT_TRUE(read_file(at("out")) == expected);
        EXPECT_FALSE(file_exists(sources[0]));
        EXPECT_FALSE(file_exists(sources[1]));
    }
}

TEST_F(mark_test, a_removal_that_does_not_happen_puts_the_mark_back) {
    // The first removal fails: the run removed nothing, so a run without -k is not refused, and
    // the retry with -k cuts back to where the join began. Later removals that fail put back the
    // mark of the one before.
    struct row {
        int nth; // the removal that fails
    };
    for (const row &c : {row{1}, row{2}}) {
        SCOPED_TRACE(c.nth);
        install_fake_files();
        write_file(at("out"), "old");
        std::vector<std::string> sources = make_sources({10, 20, 30});
        fake.plan.push_back({call::remove, c.nth, EACCES});
        run_outcome r = run_here({"-k", "-d", at("out"), sources[0], sources[1], sources[2]});
        EXPECT_EQ(r.status, 4);
        join_mark mark = join_mark_from_text(mark_on(at("out")).data(), mark_on(at("out")).size());
        std::size_t whole = 3 + (c.nth == 1 ? 0 : contents[sources[0]].size());
        EXPECT_EQ(mark.form, c.nth == 1 ? join_form::begun : join_form::removed);
        EXPECT_EQ(mark.whole, static_cast<std::int64_t>(whole));
        install_fake_files();
        std::vector<std::string> rest(sources.begin() + c.nth - 1, sources.end());
        std::vector<std::string> args = {"-k", "-d", at("out")};
        args.insert(args.end(), rest.begin(), rest.end());
        r = run_here(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(read_file(at("out")) ==
                    "old" + contents[sources[0]] + contents[sources[1]] + contents[sources[2]]);
    }
}

TEST_F(mark_test, a_run_that_removed_nothing_refuses_nothing_after_it) {
    // Every removal of the run was refused: the next run without -k empties and joins anew.
    std::vector<std::string> sources = make_sources({10, 20});
    fake.plan.push_back({call::remove, 0, EROFS});
    run_outcome r = run_here({"-d", at("out"), sources[0], sources[1]});
    EXPECT_EQ(r.status, 4);
    install_fake_files();
    r = run_here({"-d", at("out"), sources[0], sources[1]});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(at("out")) == contents[sources[0]] + contents[sources[1]]);
    EXPECT_EQ(mark_on(at("out")), "");
}

TEST_F(mark_test, a_run_that_overwrites_marks_the_join_only_once_the_file_is_empty) {
    // Without -k the destination is emptied at the first source's turn, and only then marked
    // begun: until that moment (its first source a FIFO that no writer opens, say, and Ctrl-C) the
    // file keeps its bytes and the mark it had, so that a later -k keeps those bytes. An earlier
    // mark goes just before the emptying.
    for (const std::string &earlier : {std::string(), std::string("join begun 2")}) {
        SCOPED_TRACE(earlier);
        install_fake_files();
        std::filesystem::remove(at("out"));
        write_file(at("out"), "old bytes");
        if (!earlier.empty()) {
            put_mark(at("out"), {join_form::begun, 2, {}});
        }
        std::vector<std::string> sources = make_sources({10, 20});
        std::string at_first_open = "not opened";
        fake.before = [&](call what, const std::string &name) {
            if (what == call::open && name == sources[0] && at_first_open == "not opened") {
                at_first_open = mark_on(at("out")) + "|" + read_file(at("out"));
            }
        };
        run_outcome r = run_here({"-d", at("out"), sources[0], sources[1]});
        fake.before = nullptr;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(at_first_open, earlier + "|old bytes");
        std::vector<fake_event> marks = calls_of(call::write_mark);
        ASSERT_FALSE(marks.empty());
        EXPECT_EQ(marks[0].dest_then, "");
        EXPECT_LT(first_of(call::empty), first_of(call::write_mark));
        if (!earlier.empty()) {
            // Taken off before the emptying: a stop between the two leaves no mark on the empty
            // file that a later -k would cut back to.
            EXPECT_LT(first_of(call::remove_mark), first_of(call::empty));
        }
        EXPECT_TRUE(read_file(at("out")) == contents[sources[0]] + contents[sources[1]]);
    }
}

TEST_F(mark_test, a_run_that_empties_the_destination_voids_its_mark) {
    // A begun mark of a stopped run says nothing once the file is emptied: without -d it is taken
    // off before the emptying, so that a later -k cuts nothing of the new join.
    std::vector<std::string> sources = make_sources({100});
    write_file(at("out"), "old bytes");
    put_mark(at("out"), {join_form::begun, 2, {}});
    run_outcome r = run_here({at("out"), sources[0]});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(at("out")) == contents[sources[0]]);
    EXPECT_LT(first_of(call::remove_mark), first_of(call::empty));
    EXPECT_EQ(mark_on(at("out")), "");
}

} // namespace
