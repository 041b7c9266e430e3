// What -d promises, with what POSIX and Linux have: folders a user may not list, pipes and FIFOs,
// a report read back through /proc, streams that fail on demand, and changes to a source that
// only the file's own time of change or the system's watch tell.
#include "durability_fixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void rewrite_keeping_its_time(const std::string &source, const std::string &) {
    // The same size, other bytes, and the time of last change to its bytes put back, as cp -p
    // and touch -r do: only the file's own time of change tells.
    auto time = std::filesystem::last_write_time(source);
    std::string bytes = read_file(source);
    std::reverse(bytes.begin(), bytes.end());
    std::FILE *f = std::fopen(source.c_str(), "r+b");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    std::filesystem::last_write_time(source, time);
}

void open_for_writing(const std::string &source, const std::string &) {
    // Another program opens it to write, and writes nothing yet: the system's watch tells. (From
    // this process the opening does not wait for the watch to be let go.)
    int fd = open(source.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
        close(fd);
    }
}

TEST_F(durability_test, source_changed_as_only_posix_tells_is_not_removed) {
    if (!build_has_leases()) {
        GTEST_SKIP() << "this build does without leases";
    }

    // A new file renamed over a source that is open (Windows lets no program replace it), and
    // changes that only the file's own time of change or the system's watch tell.
    const std::vector<change_row> rows = {
        {"a new file renamed over it during its copy", moment::during_copy, rename_another_over},
        {"rewritten with its time put back during its copy", moment::during_copy,
         rewrite_keeping_its_time},
        {"rewritten with its time put back before its removal", moment::before_removal,
         rewrite_keeping_its_time},
        {"opened for writing before its removal", moment::before_removal, open_for_writing},
    };
    for (path_kind kind : copy_paths_here) {
        for (const change_row &row : rows) {
            check_changed_source(row, kind);
        }
    }
}

TEST_F(durability_test, unreadable_drop_folder_is_refused_for_real) {
    // Mode 333: anyone may add files, nobody may list them. The test runs the driver as an
    // unprivileged user in a child process, since the superuser may read any folder.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs to switch to an unprivileged user";
    }
    std::filesystem::create_directory(at("drop"));
    write_file(at("a"), "AAA");
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(at("a").c_str(), 0666), 0);
    ASSERT_EQ(chmod(at("drop").c_str(), 0333), 0);
    files = system_file_access();
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(100);
        }
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        std::string dest = at("drop/out");
        std::string source = at("a");
        char name[] = "quenderlin";
        char d[] = "-d";
        char *argv[] = {name, d, dest.data(), source.data(), nullptr};
        _exit(run(4, argv));
    }
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), 2);
    EXPECT_FALSE(file_exists(at("drop/out")));
    EXPECT_EQ(read_file(at("a")), "AAA");
}

TEST_F(durability_test, pipe_destination_is_refused_before_anything_is_read) {
    // A pipe keeps no bytes: what -d removed would be nowhere, and there is nothing to sync. A
    // real pipe, named through /proc.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::vector<std::string> sources = make_sources({20000});
    run_outcome r = run_here({"-d", "/proc/self/fd/" + std::to_string(ends[1]), sources[0]});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(state.failure.step, failed_step::dest_keeps_no_bytes);
    EXPECT_TRUE(calls_of(call::open).empty());
    EXPECT_TRUE(calls_of(call::sync).empty());
    EXPECT_TRUE(file_exists(sources[0]));
    close(ends[0]);
    close(ends[1]);
}

TEST_F(durability_test, fifo_written_during_its_copy_is_removed) {
    // A FIFO's time of change moves with every byte another program writes into it; it is the
    // same FIFO all the same, and -d removes it once its bytes are in.
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    std::string bytes = sample_bytes(50000, 14);
    std::thread writer([&] { write_file(at("fifo"), bytes); });
    run_outcome r = run_here({"-d", at("out"), at("fifo")});
    writer.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(at("out")) == bytes);
    EXPECT_FALSE(file_exists(at("fifo")));
}

TEST_F(durability_test, report_names_each_removal_before_it_begins) {
    // With standard output redirected to a log, the removal's line reaches the log before the
    // source goes, so that a log of a run killed there still names it.
    std::vector<std::string> sources = make_sources({10, 20});
    std::vector<std::string> seen;
    fake.before = [&](call what, const std::string &name) {
        if (what == call::remove && system_file_access().is_mark_file(name.c_str()) == 0) {
            seen.push_back(read_file("/proc/self/fd/1"));
        }
    };
    std::fflush(stdout);
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    run_outcome r = run_here({"-d", at("out"), sources[0], sources[1]});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(seen.size(), 2u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        std::string line = removal(sources[i]);
        EXPECT_EQ(seen[i].size() >= line.size() &&
                      seen[i].compare(seen[i].size() - line.size(), line.size(), line) == 0,
                  true)
            << seen[i];
    }
}

struct fault_kind {
    const char *what;
    bool in_write;
    int failures;
    int error;
};

TEST_F(durability_test, no_byte_is_lost_whichever_byte_fails) {
    // Sources s0..s4 and the destination live in memory; a read of the join's byte p, or the
    // write of it to the destination, fails. Whatever p, every byte must still be somewhere: in
    // its source, which stays, or in its place in the destination. A stream that fails once
    // then works (a write) or ends (a read), so that a copy that misses the failure goes on
    // and answers success: exactly the copy that must not happen.
    const std::vector<std::size_t> sizes = {1, 16384, 40000, 0, 5};
    const std::vector<fault_kind> kinds = {
        {"read fails for good", false, 64, EIO},
        {"read fails once, then the source ends", false, 1, EIO},
        {"write fails for good", true, 64, ENOSPC},
        {"write fails once, then works", true, 1, EIO},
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
            install_fake_files();
            std::map<std::string, fault_plan> memory;
            std::size_t failing = 0; // the source that holds byte p
            while (starts[failing + 1] <= p) {
                ++failing;
            }
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                fault_plan &f = memory[names[i]];
                f.data = joined.substr(starts[i], sizes[i]);
                if (!kind.in_write && i == failing) {
                    f.fail_at = p - starts[i];
                    f.failures = kind.failures;
                    f.error = kind.error;
                }
            }
            fault_plan &dest = memory["dest"];
            fake.regular_in_memory.insert("dest");
            if (kind.in_write) {
                dest.fail_at = p;
                dest.failures = kind.failures;
                dest.error = kind.error;
            }
            for (auto &[name, plan] : memory) {
                fake.memory[name] = &plan;
            }
            std::vector<std::string> args = {"-d", "dest"};
            args.insert(args.end(), names.begin(), names.end());

            run_outcome r = run_here(args);

            EXPECT_EQ(r.status, 3);
            const std::string &got = dest.written;
            EXPECT_LE(got.size(), joined.size());
            EXPECT_TRUE(got == joined.substr(0, got.size())) << "not a prefix of the join";
            // The removed sources are the first ones, and each lies whole in the destination.
            std::size_t removed = 0;
            while (removed < names.size() && fake.memory.count(names[removed]) == 0) {
                ++removed;
            }
            EXPECT_EQ(calls_of(call::remove).size(), removed) << "removed sources not a prefix";
            EXPECT_GE(got.size(), starts[removed]) << "a removed source's bytes are gone";
            EXPECT_NE(fake.memory.count(names[failing]), 0u) << "the failing source was removed";
            // Every source before the failing one is in.
            EXPECT_GE(got.size(), starts[failing]);
            if (kind.in_write && kind.failures > 1) {
                // The destination took everything up to the failing byte.
                EXPECT_EQ(got.size(), p);
            }
        }
    }
}

} // namespace
