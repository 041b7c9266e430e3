// The operations of the POSIX file access over raw calls that fail on cue: what each operation
// does when one call of the system under it fails, which no real file system does when asked.
#include "raw_calls_fixture.hpp"
#include "transfer/platform_posix.hpp"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What the stand-ins below are told, and what they saw. Each test sets what it needs.
struct injected {
    int command = -1;        // the fcntl command, or lseek's whence, that fails
    int error = 0;           // errno of the failure
    std::vector<int> errors; // for flock: each call's errno in turn, 0 for the real call
    int calls = 0;           // calls made to the stand-in
    std::vector<int> closed; // descriptors given to close
    std::string loadavg;     // the file opened in the place of /proc/loadavg; "" fails it
} given;

} // namespace

void forget_given() {
    given = {};
}

namespace {

int failing_fcntl(int fd, int command, int argument) {
    if (command == given.command) {
        errno = given.error;
        return -1;
    }
    return real.fcntl(fd, command, argument);
}

// Fails the first call of its kind only: the look that goes wrong, not the way back from it.
off_t failing_lseek(int fd, off_t offset, int whence) {
    if (whence == given.command && given.calls++ == 0) {
        errno = given.error;
        return -1;
    }
    return real.lseek(fd, offset, whence);
}

int failing_fsync(int) {
    errno = given.error;
    return -1;
}

int watched_close(int fd) {
    given.closed.push_back(fd);
    return real.close(fd);
}

TEST_F(raw_calls_test, a_claim_that_cannot_lift_the_append_flag_lets_the_lease_go) {
    if (!build_has_leases()) {
        GTEST_SKIP() << "this build has no leases";
    }
    write_file(at("out"), "joined so far");
    std::FILE *out = operations.open_kept(at("out").c_str(), 1, 0);
    ASSERT_NE(out, nullptr);
    given.command = F_SETFL;
    given.error = EIO;
    raw.fcntl = failing_fcntl;

    EXPECT_EQ(operations.claim_end(out), -1);
    EXPECT_EQ(errno, EIO);
    // Neither the lease nor the lifted flag is left behind: another writer may open the file at
    // once, and the stream still appends.
    EXPECT_EQ(real.fcntl(fileno(out), F_GETLEASE, 0), F_UNLCK);
    EXPECT_NE(real.fcntl(fileno(out), F_GETFL, 0) & O_APPEND, 0);
    std::fclose(out);
}

TEST_F(raw_calls_test, a_look_at_holes_that_fails_puts_the_position_back) {
    if (!build_has_holes()) {
        GTEST_SKIP() << "this build cannot tell holes from data";
    }
    // Data, a hole, data: the copy stands in the hole, where the look for data moves it on.
    constexpr off_t data_again = off_t{1} << 20;
    write_file(at("in"), "data before the hole");
    {
        std::FILE *grow = std::fopen(at("in").c_str(), "r+b");
        ASSERT_NE(grow, nullptr);
        ASSERT_EQ(real.pwrite(fileno(grow), "data after it", 13, data_again), 13);
        std::fclose(grow);
    }
    constexpr off_t in_the_hole = 8192;
    // Each of the looks fails in turn: for data, for the hole after it, back to the data.
    for (int whence : {SEEK_DATA, SEEK_HOLE, SEEK_SET}) {
        SCOPED_TRACE(whence);
        std::FILE *in = std::fopen(at("in").c_str(), "rb");
        ASSERT_NE(in, nullptr);
        ASSERT_EQ(real.lseek(fileno(in), in_the_hole, SEEK_SET), in_the_hole);
        given.command = whence;
        given.error = EIO;
        given.calls = 0;
        raw.lseek = failing_lseek;
        std::int64_t start = -1;
        std::int64_t end = -1;

        EXPECT_EQ(operations.next_data(in, &start, &end), -1);
        EXPECT_EQ(errno, EIO);
        raw = real;
        // The copy goes on from here, with no byte skipped.
        EXPECT_EQ(real.lseek(fileno(in), 0, SEEK_CUR), in_the_hole);
        std::fclose(in);
    }
}

#if QUENDERLIN_HAVE_PUNCH_HOLE
int refused_fallocate(int, int, off_t, off_t) {
    errno = EOPNOTSUPP;
    return -1;
}
#endif

TEST_F(raw_calls_test, an_extension_turns_what_lies_in_its_range_into_zeros_with_or_without_holes) {
    if (!build_has_holes()) {
        GTEST_SKIP() << "this build cannot make holes";
    }
    for (bool holes_made : {true, false}) {
        SCOPED_TRACE(holes_made ? "holes made" : "no hole can be made");
        // Another program's bytes past the join's place, in the range that is to read as zeros.
        write_file(at("out"), "01another program's bytes");
        std::FILE *out = operations.open_kept(at("out").c_str(), 0, 0);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(real.lseek(fileno(out), 2, SEEK_SET), 2);
#if QUENDERLIN_HAVE_PUNCH_HOLE
        if (!holes_made) {
            raw.fallocate = refused_fallocate;
        }
#endif
        EXPECT_EQ(operations.extend(out, 10), 0);
        raw = real;

        EXPECT_EQ(real.lseek(fileno(out), 0, SEEK_CUR), 12);
        std::fclose(out);
        EXPECT_EQ(read_file(at("out")), "01" + std::string(10, '\0') + "ogram's bytes");
    }
}

TEST_F(raw_calls_test, a_lock_is_asked_again_after_a_signal_and_not_needed_where_none_are_kept) {
    struct row {
        std::vector<int> errors; // each flock call's errno in turn; 0 for the real call
        int answer;
        int calls;
    };
    const row rows[] = {
        {{EINTR, EINTR, 0}, 0, 3}, // interrupted twice, then taken
        {{ENOLCK}, 0, 1},          // a file system that keeps no locks
        {{EOPNOTSUPP}, 0, 1},
        {{EIO}, -1, 1},
    };
    write_file(at("out"), "");
    for (const row &r : rows) {
        SCOPED_TRACE(r.errors.front());
        std::FILE *out = operations.open_kept(at("out").c_str(), 1, 0);
        ASSERT_NE(out, nullptr);
        given.errors = r.errors;
        given.calls = 0;
        raw.flock = [](int fd, int operation) {
            int error = given.errors.at(static_cast<std::size_t>(given.calls++));
            if (error == 0) {
                return real.flock(fd, operation);
            }
            errno = error;
            return -1;
        };

        EXPECT_EQ(operations.lock(out), r.answer);
        EXPECT_EQ(given.calls, r.calls);
        raw = real;
        std::fclose(out);
    }
}

TEST_F(raw_calls_test, a_folder_whose_sync_fails_is_let_go_all_the_same) {
    int opened = operations.open_folder_of(at("out").c_str());
    ASSERT_GE(opened, 0);
    given.error = EIO;
    raw.fsync = failing_fsync;
    raw.close = watched_close;

    EXPECT_EQ(operations.sync_folder(opened), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(given.closed, std::vector<int>{opened});
    raw = real;
    EXPECT_EQ(real.fcntl(opened, F_GETFD, 0), -1);
}

int loadavg_open(const char *name, int flags, mode_t mode) {
    if (std::string(name) != "/proc/loadavg") {
        return real.open(name, flags, mode);
    }
    if (given.loadavg.empty()) {
        errno = EACCES;
        return -1;
    }
    return real.open(given.loadavg.c_str(), flags, mode);
}

TEST_F(raw_calls_test, idle_processors_are_the_usable_ones_less_the_threads_running_beside) {
    // The processors this process may use: eight by its affinity, where the system tells it; six
    // online, which is asked only where it does not.
#if QUENDERLIN_HAVE_SCHED_AFFINITY
    constexpr int usable = 8;
#else
    constexpr int usable = 6;
#endif
    struct row {
        const char *loadavg; // nullptr: /proc/loadavg cannot be opened
        int idle;
    };
    // The caller's own thread is among those the file counts running.
    const row rows[] = {
        {"0.52 0.58 0.59 1/611 4242\n", usable},
        {"3.10 2.00 1.00 4/611 4242\n", usable - 3},
        {"9.00 9.00 9.00 23/611 4242\n", 0},
        {"not what the kernel writes\n", usable},
        {"", usable},
        {nullptr, usable},
    };
    raw.sysconf = [](int name) {
        if (name != _SC_NPROCESSORS_ONLN) {
            return real.sysconf(name);
        }
        ++given.calls;
        return 6L;
    };
#if QUENDERLIN_HAVE_SCHED_AFFINITY
    raw.sched_getaffinity = [](pid_t, std::size_t, cpu_set_t *set) {
        CPU_ZERO(set);
        for (int cpu = 0; cpu < 8; ++cpu) {
            CPU_SET(cpu, set);
        }
        return 0;
    };
#endif
    raw.open = loadavg_open;
    for (const row &r : rows) {
        SCOPED_TRACE(r.loadavg == nullptr ? "cannot be opened" : r.loadavg);
        given.loadavg.clear();
        if (r.loadavg != nullptr) {
            given.loadavg = at("loadavg");
            write_file(given.loadavg, r.loadavg);
        }
        EXPECT_EQ(operations.idle_cores(), r.idle);
    }
#if QUENDERLIN_HAVE_SCHED_AFFINITY
    EXPECT_EQ(given.calls, 0) << "the online count was asked though the affinity answered";
    // Where the affinity cannot be had, the online count.
    raw.sched_getaffinity = [](pid_t, std::size_t, cpu_set_t *) {
        errno = EINVAL;
        return -1;
    };
    given.loadavg = at("loadavg");
    write_file(given.loadavg, "0.50 0.50 0.50 2/611 4242\n");
    EXPECT_EQ(operations.idle_cores(), 5);
    EXPECT_EQ(given.calls, 1);
#endif
}

#if QUENDERLIN_HAVE_XATTR
TEST_F(raw_calls_test, a_mark_that_cannot_be_made_durable_is_not_said_to_be_written) {
    write_file(at("out"), "joined");
    std::FILE *out = operations.open_kept(at("out").c_str(), 1, 0);
    ASSERT_NE(out, nullptr);
    if (operations.write_mark(out, "join begun 0", 12) != 0) {
        std::fclose(out);
        GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    }
    given.error = EIO;
    raw.fsync = failing_fsync;

    EXPECT_EQ(operations.write_mark(out, "join begun 6", 12), -1);
    EXPECT_EQ(errno, EIO);
    std::fclose(out);
}
#endif

#if QUENDERLIN_HAVE_IO_URING
TEST_F(raw_calls_test, a_ring_the_kernel_refuses_stays_refused_for_the_thread) {
    write_file(at("small"), "a small source");
    ring_after_per_source = {};
    raw.io_uring_queue_init = [](unsigned, io_uring *, unsigned) {
        ++given.calls;
        return -EPERM;
    };
    std::vector<int> answers;
    std::vector<int> errors;
    // On a thread of its own, as the read-ahead's are: the ring is the thread's.
    std::thread([&] {
        char room[64];
        std::string name = at("small");
        for (int batch = 0; batch < 2; ++batch) {
            ahead_read source{name.c_str(), room, sizeof room, 0, {}, -1};
            answers.push_back(operations.read_ahead(&source, 1));
            errors.push_back(errno);
        }
        operations.end_read_ahead();
    }).join();
    ring_after_per_source = default_ring_after_per_source;

    EXPECT_EQ(answers, (std::vector<int>{-1, -1}));
    EXPECT_EQ(errors, (std::vector<int>{EPERM, EPERM}));
    EXPECT_EQ(given.calls, 1);
}
#endif

} // namespace
