// What -d promises: a source goes only once its bytes are on storage. The syncs and removals are
// watched through the file-access table while the driver runs in this process, and failures are
// put in at every point where a byte could otherwise be lost.
#include "front/run.hpp"
#include "transfer_fixture.hpp"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// --- What the stand-ins saw ---

enum class step { sync, folder, remove };

struct event {
    step kind;
    std::string name;      // folder: the file whose folder was synced; remove: the source
    std::string dest_then; // the destination's bytes as the system held them at that moment
    bool on_dest = false;  // sync: the descriptor was the destination's
    int answer = 0;
};

std::vector<event> events;
std::string watched_dest; // path of the destination whose bytes each event records

// A stand-in fails its call number fail_at (counted from 1 over the whole test) with the errno.
struct planned_failure {
    int fail_at = 0;
    int error = 0;
    bool every_call = false;
    int calls = 0;
};
planned_failure sync_plan;
planned_failure folder_plan;
planned_failure remove_plan;

bool fails_now(planned_failure *plan) {
    ++plan->calls;
    if (plan->every_call || plan->calls == plan->fail_at) {
        errno = plan->error;
        return true;
    }
    return false;
}

bool same_inode(int fd, const std::string &path) {
    return same_file_as(fd, path);
}

int watching_sync(int fd) {
    event seen{step::sync, "", read_file(watched_dest), same_inode(fd, watched_dest)};
    int answer = fails_now(&sync_plan) ? -1 : system_file_access().sync(fd);
    int saved = errno;
    seen.answer = answer;
    events.push_back(seen);
    errno = saved;
    return answer;
}

int watching_folder_sync(const char *file_name) {
    event seen{step::folder, file_name, read_file(watched_dest)};
    int answer = fails_now(&folder_plan) ? -1 : system_file_access().sync_folder_of(file_name);
    int saved = errno;
    seen.answer = answer;
    events.push_back(seen);
    errno = saved;
    return answer;
}

int watching_remove(const char *name) {
    event seen{step::remove, name, read_file(watched_dest)};
    int answer = fails_now(&remove_plan) ? -1 : system_file_access().remove(name);
    int saved = errno;
    seen.answer = answer;
    events.push_back(seen);
    errno = saved;
    return answer;
}

std::int64_t declining_copy_range(int, int, std::size_t) {
    errno = EXDEV;
    return -1;
}

struct run_outcome {
    int status;
    std::string out;
};

// The whole driver in this process, as the tool's entry calls it. The destination stream is
// closed afterwards, as the end of the process would.
run_outcome run_here(const std::vector<std::string> &args) {
    std::vector<std::string> storage = {"quenderlin"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char *> vector;
    for (std::string &arg : storage) {
        vector.push_back(arg.data());
    }
    vector.push_back(nullptr);
    testing::internal::CaptureStdout();
    int status = run(static_cast<int>(storage.size()), vector.data());
    std::string out = testing::internal::GetCapturedStdout();
    if (state.dest_stream != nullptr) {
        std::fclose(state.dest_stream);
        state.dest_stream = nullptr;
    }
    return {status, out};
}

std::string removal(const std::string &source) {
    return "Now trying to delete source file " + display(source) + "...";
}

class durability_test : public transfer_test {
  protected:
    void SetUp() override {
        transfer_test::SetUp();
        events.clear();
        sync_plan = {};
        folder_plan = {};
        remove_plan = {};
        files.sync = watching_sync;
        files.sync_folder_of = watching_folder_sync;
        files.remove = watching_remove;
        watched_dest = at("out");
    }
    // Sources named s0, s1, ... of the given sizes; answers their paths.
    std::vector<std::string> make_sources(const std::vector<std::size_t> &sizes) {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            paths.push_back(at("s" + std::to_string(i)));
            contents[paths.back()] = sample_bytes(sizes[i], static_cast<unsigned>(i + 20));
            write_file(paths.back(), contents[paths.back()]);
        }
        return paths;
    }
    std::map<std::string, std::string> contents;
};

// Sizes that end inside a chunk, on a chunk, and inside the stream's own buffer.
const std::vector<std::size_t> mixed_sizes = {1, 16384, 100001, 0, 5000};

class durability_paths : public durability_test, public testing::WithParamInterface<path_kind> {
  protected:
    void SetUp() override {
        durability_test::SetUp();
        if (on_windows && GetParam() == path_kind::kernel) {
            GTEST_SKIP() << "the in-kernel copy exists on Linux only";
        }
        if (GetParam() == path_kind::stream) {
            files.copy_range = declining_copy_range;
        }
    }
};

TEST_P(durability_paths, each_source_is_synced_whole_before_it_is_removed) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "-k" : "no -k");
        events.clear();
        std::vector<std::string> sources = make_sources(mixed_sizes);
        write_file(watched_dest, "old\r\n");
        std::vector<std::string> args = {"-d", watched_dest};
        if (keep) {
            args.push_back("-k");
        }
        args.insert(args.end(), sources.begin(), sources.end());

        run_outcome r = run_here(args);
        EXPECT_EQ(r.status, 0);

        // Before each removal, since the one before: a sync of the destination that sees every
        // byte so far, and for the first removal alone the sync of the destination's folder.
        std::string joined = keep ? "old\r\n" : "";
        std::size_t next = 0;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const std::string &src = sources[i];
            joined += contents[src];
            SCOPED_TRACE(src);
            const event *last_sync = nullptr;
            int folder_syncs = 0;
            for (; next < events.size() && events[next].kind != step::remove; ++next) {
                if (events[next].kind == step::sync) {
                    last_sync = &events[next];
                } else {
                    ++folder_syncs;
                    EXPECT_EQ(events[next].name, watched_dest);
                    EXPECT_EQ(events[next].answer, 0);
                }
            }
            ASSERT_NE(last_sync, nullptr) << "removed without a sync";
            EXPECT_TRUE(last_sync->on_dest);
            EXPECT_EQ(last_sync->answer, 0);
            EXPECT_EQ(last_sync->dest_then.size(), joined.size());
            EXPECT_TRUE(last_sync->dest_then == joined);
            EXPECT_EQ(folder_syncs, i == 0 ? 1 : 0);
            ASSERT_LT(next, events.size()) << "not removed";
            EXPECT_EQ(events[next].name, src);
            EXPECT_TRUE(events[next].dest_then == joined);
            ++next;
            EXPECT_FALSE(file_exists(src));
        }
        EXPECT_EQ(next, events.size());
        EXPECT_TRUE(read_file(watched_dest) == joined);
    }
}

TEST_P(durability_paths, copy_answers_after_its_own_sync) {
    // The copy itself makes its bytes durable before it answers 1: the removal that follows
    // relies on that answer alone.
    open_dest("out", false);
    state.delete_switch_pos = 1;
    std::string joined;
    for (std::size_t size : mixed_sizes) {
        SCOPED_TRACE(size);
        events.clear();
        std::string bytes = sample_bytes(size, static_cast<unsigned>(size));
        write_file(at("src"), bytes);
        joined += bytes;
        ASSERT_EQ(copy(at("src")), 1);
        auto sync = std::find_if(events.rbegin(), events.rend(),
                                 [](const event &e) { return e.kind == step::sync; });
        ASSERT_NE(sync, events.rend()) << "answered without a sync";
        EXPECT_TRUE(sync->on_dest);
        EXPECT_TRUE(sync->dest_then == joined);
    }
}

TEST_P(durability_paths, nothing_is_synced_without_delete) {
    for (bool keep : {false, true}) {
        events.clear();
        std::vector<std::string> sources = make_sources(mixed_sizes);
        std::vector<std::string> args = {watched_dest};
        if (keep) {
            args.insert(args.begin(), "-K");
        }
        args.insert(args.end(), sources.begin(), sources.end());
        run_outcome r = run_here(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(events.empty())
            << events.size() << " calls, the first of kind " << static_cast<int>(events[0].kind);
        for (const std::string &src : sources) {
            EXPECT_TRUE(file_exists(src));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(both, durability_paths,
                         testing::Values(path_kind::kernel, path_kind::stream),
                         [](const auto &info) {
                             return info.param == path_kind::kernel ? "kernel" : "stream";
                         });

TEST_F(durability_test, folder_is_synced_once_in_every_run) {
    // The second run names a destination in another folder; that folder must be synced too,
    // although the first run already synced one.
    std::filesystem::create_directory(at("other"));
    std::vector<std::string> first = make_sources({10, 20, 30});
    run_outcome r = run_here({"-d", watched_dest, first[0], first[1], first[2]});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> second = make_sources({40, 50});
    std::string other_dest = at("other/joined");
    watched_dest = other_dest;
    r = run_here({other_dest, "-D", second[0], second[1]});
    EXPECT_EQ(r.status, 0);

    std::vector<std::string> folders;
    for (const event &e : events) {
        if (e.kind == step::folder) {
            folders.push_back(e.name);
        }
    }
    EXPECT_EQ(folders, (std::vector<std::string>{at("out"), other_dest}));
    EXPECT_EQ(read_file(other_dest), contents[second[0]] + contents[second[1]]);
}

struct sync_failure_row {
    const char *what;
    planned_failure *plan;
    int fail_at;         // the call that fails
    int error;           // its errno
    std::size_t failing; // the source whose copy then fails
};

TEST_F(durability_test, failed_sync_fails_the_copy_and_keeps_the_source) {
    const std::vector<sync_failure_row> rows = {
        {"sync EIO on the first source", &sync_plan, 1, EIO, 0},
        {"sync EIO on the third source", &sync_plan, 3, EIO, 2},
        {"sync ENOSPC on the second source", &sync_plan, 2, ENOSPC, 1},
        {"sync EROFS", &sync_plan, 2, EROFS, 1},
        // EINVAL excuses only what is not on storage; a regular file must sync.
        {"sync EINVAL on a regular file", &sync_plan, 2, EINVAL, 1},
        {"folder sync EIO", &folder_plan, 1, EIO, 0},
        {"folder sync EACCES", &folder_plan, 1, EACCES, 0},
    };
    for (const sync_failure_row &row : rows) {
        SCOPED_TRACE(row.what);
        events.clear();
        sync_plan = {};
        folder_plan = {};
        row.plan->fail_at = row.fail_at;
        row.plan->error = row.error;
        std::vector<std::string> sources = make_sources({3000, 16384, 40000, 7});
        std::string dest = at("out");
        write_file(dest, "kept before");

        run_outcome r =
            run_here({"-k", "-d", dest, sources[0], sources[1], sources[2], sources[3]});

        std::string out = opened(true, display(dest));
        std::string joined = "kept before";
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
        for (const event &e : events) {
            EXPECT_NE(e.name, sources[row.failing]) << "the failing source was removed";
        }
    }
}

TEST_F(durability_test, folder_sync_that_does_not_apply_is_not_a_failure) {
    // A file system that cannot sync a folder answers EINVAL; the file itself is synced.
    for (planned_failure *plan : {&folder_plan}) {
        events.clear();
        sync_plan = {};
        folder_plan = {};
        plan->every_call = true;
        plan->error = EINVAL;
        std::vector<std::string> sources = make_sources({100, 20000});
        run_outcome r = run_here({"-d", watched_dest, sources[0], sources[1]});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.find("***"), std::string::npos);
        EXPECT_FALSE(file_exists(sources[0]));
        EXPECT_FALSE(file_exists(sources[1]));
        EXPECT_EQ(read_file(watched_dest), contents[sources[0]] + contents[sources[1]]);
        EXPECT_GE(plan->calls, 1);
    }
}

TEST_F(durability_test, pipe_destination_is_not_synced_for_real) {
    // The system's own sync, on a real pipe: the copy still completes.
    files = system_file_access();
    int ends[2];
#if defined(_WIN32)
    ASSERT_EQ(_pipe(ends, 1 << 16, _O_BINARY), 0);
#else
    ASSERT_EQ(pipe(ends), 0);
#endif
    state.dest_stream = fdopen(ends[1], "wb");
    ASSERT_NE(state.dest_stream, nullptr);
    state.dest_path = "pipe";
    state.delete_switch_pos = 1;
    std::string bytes = sample_bytes(20000, 3); // fits the pipe's buffer
    write_file(at("src"), bytes);
    EXPECT_EQ(copy(at("src")), 1);
    std::fclose(state.dest_stream);
    state.dest_stream = nullptr;
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = read(ends[0], buffer, sizeof buffer)) > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
    }
    close(ends[0]);
    EXPECT_TRUE(got == bytes);
}

TEST_F(durability_test, failed_removal_stops_the_run_and_keeps_later_sources) {
    remove_plan.fail_at = 2;
    remove_plan.error = EBUSY;
    std::vector<std::string> sources = make_sources({500, 600, 700});
    std::string dest = watched_dest;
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
    // The source after the failed removal was neither copied nor synced.
    EXPECT_EQ(events.back().kind, step::remove);
    EXPECT_EQ(events.back().name, sources[1]);
}

// --- Faults at every byte ---

// A file in memory whose read or write fails when it reaches byte fail_at. After the failure the
// file either ends (a read) or works again (a write), so that a copy that misses the failure
// would go on and answer success: exactly the copy that must not happen.
struct flaky_file {
    std::string data;    // what reads deliver
    std::string written; // what writes delivered
    std::size_t fail_at = npos;
    int error = EIO;
    bool fail_once = false;
    bool failed = false;
    int reads_after_failure = 0;
    std::size_t read_at = 0;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

#if defined(__GLIBC__)

ssize_t flaky_read(void *cookie, char *buffer, std::size_t size) {
    auto *f = static_cast<flaky_file *>(cookie);
    if (f->failed) {
        // A persistent failure gives up after a while, so that a copy that ignores it ends
        // instead of spinning.
        if (f->fail_once || ++f->reads_after_failure > 64) {
            return 0;
        }
        errno = f->error;
        return -1;
    }
    if (f->read_at == f->fail_at) {
        f->failed = true;
        errno = f->error;
        return -1;
    }
    std::size_t end = std::min(f->data.size(), f->fail_at);
    std::size_t n = std::min(size, end - f->read_at);
    std::memcpy(buffer, f->data.data() + f->read_at, n);
    f->read_at += n;
    return static_cast<ssize_t>(n);
}

ssize_t flaky_write(void *cookie, const char *buffer, std::size_t size) {
    auto *f = static_cast<flaky_file *>(cookie);
    bool failing = !f->failed || !f->fail_once;
    if (failing && f->written.size() >= f->fail_at) {
        // A write that takes nothing is how a cookie stream reports a failed write: glibc counts
        // a -1 from here as a huge byte count in fwrite and then copies from outside the buffer.
        f->failed = true;
        errno = f->error;
        return 0;
    }
    std::size_t n = size;
    if (failing && f->fail_at - f->written.size() < n) {
        n = f->fail_at - f->written.size();
    }
    f->written.append(buffer, n);
    return static_cast<ssize_t>(n);
}

std::FILE *flaky_stream(flaky_file *f, const char *mode) {
    cookie_io_functions_t calls{};
    calls.read = flaky_read;
    calls.write = flaky_write;
    calls.close = [](void *) { return 0; };
    return fopencookie(f, mode, calls);
}

#else

// Only glibc lets a stream have calls of its own; the test that needs it skips itself elsewhere.
std::FILE *flaky_stream(flaky_file *, const char *) {
    return nullptr;
}

#endif

std::map<std::string, flaky_file> *flaky_files;
std::FILE *open_flaky(const char *name, const char *mode) {
    auto found = flaky_files->find(name);
    return found == flaky_files->end() ? std::fopen(name, mode)
                                       : flaky_stream(&found->second, mode);
}

std::set<std::string> *removed_names;
int remove_in_memory(const char *name) {
    removed_names->insert(name);
    return 0;
}

int sync_in_memory(int fd) {
    // A stream in memory has no descriptor and nothing to sync.
    return fd < 0 ? 0 : system_file_access().sync(fd);
}

struct fault_kind {
    const char *what;
    bool in_write;
    bool once;
    int error;
};

TEST_F(durability_test, no_byte_is_lost_whichever_byte_fails) {
    if (on_windows) {
        GTEST_SKIP() << "a stream that fails on demand needs glibc's fopencookie";
    }
    // Sources s0..s4 and the destination live in memory; a read of the join's byte p, or the
    // write of it to the destination, fails. Whatever p, every byte must still be somewhere: in
    // its source, which stays, or in its place in the destination.
    const std::vector<std::size_t> sizes = {1, 16384, 40000, 0, 5};
    const std::vector<fault_kind> kinds = {
        {"read fails for good", false, false, EIO},
        {"read fails once, then the source ends", false, true, EIO},
        {"write fails for good", true, false, ENOSPC},
        {"write fails once, then works", true, true, EIO},
    };
    std::vector<std::string> names;
    std::vector<std::size_t> starts; // offset of each source in the join
    std::string joined;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        names.push_back("s" + std::to_string(i));
        starts.push_back(joined.size());
        joined += sample_bytes(sizes[i], static_cast<unsigned>(i + 40));
    }
    starts.push_back(joined.size());
    std::set<std::size_t> positions = {0, 4095, 4096, 8192, 16383, 16384, 16385, 32768};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        positions.insert(starts[i]);
        positions.insert(starts[i + 1] - 1);
        positions.insert(starts[i] + sizes[i] / 2);
    }
    positions.insert(joined.size() - 1);

    for (const fault_kind &kind : kinds) {
        for (std::size_t p : positions) {
            SCOPED_TRACE(std::string(kind.what) + " at byte " + std::to_string(p));
            std::map<std::string, flaky_file> memory;
            std::set<std::string> removed;
            flaky_files = &memory;
            removed_names = &removed;
            std::size_t failing = 0; // the source that holds byte p
            while (starts[failing + 1] <= p) {
                ++failing;
            }
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                flaky_file &f = memory[names[i]];
                f.data = joined.substr(starts[i], sizes[i]);
                if (!kind.in_write && i == failing) {
                    f.fail_at = p - starts[i];
                    f.fail_once = kind.once;
                    f.error = kind.error;
                }
            }
            flaky_file &dest = memory["dest"];
            if (kind.in_write) {
                dest.fail_at = p;
                dest.fail_once = kind.once;
                dest.error = kind.error;
            }
            files.open = open_flaky;
            files.remove = remove_in_memory;
            files.sync = sync_in_memory;
            std::vector<std::string> args = {"-d", "dest"};
            args.insert(args.end(), names.begin(), names.end());

            run_outcome r = run_here(args);

            EXPECT_EQ(r.status, 3);
            const std::string &got = dest.written;
            EXPECT_LE(got.size(), joined.size());
            EXPECT_TRUE(got == joined.substr(0, got.size())) << "not a prefix of the join";
            // The removed sources are the first ones, and each lies whole in the destination.
            std::size_t removed_count = 0;
            while (removed_count < names.size() && removed.count(names[removed_count]) != 0) {
                ++removed_count;
            }
            EXPECT_EQ(removed.size(), removed_count) << "removed sources are not a prefix";
            EXPECT_GE(got.size(), starts[removed_count]) << "a removed source's bytes are gone";
            EXPECT_EQ(removed.count(names[failing]), 0u) << "the failing source was removed";
            // Every source before the failing one is in.
            EXPECT_GE(got.size(), starts[failing]);
            if (kind.in_write && !kind.once) {
                // The destination took everything up to the failing byte.
                EXPECT_EQ(got.size(), p);
            }
        }
    }
}

} // namespace
