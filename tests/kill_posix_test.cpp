// A -d join killed at random moments: whenever the process dies, every byte of every source is
// still in its source file or in its place in the destination. POSIX only: the tool is killed
// with SIGKILL.
//
// The seed is printed; QUENDERLIN_SEED=<n> replays the same sources and kill moments (the
// moments are then the same, what the tool had done by each of them depends on the machine).
#include "random_runs.hpp"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;

struct join_plan {
    std::vector<std::string> names;
    std::vector<std::string> bytes;
    std::vector<std::size_t> starts; // offset of each source in the join, and the join's size
    std::string joined;
};

// A few dozen sources from 1 byte to a few hundred KiB, spread evenly over the orders of
// magnitude, with one chunk, one byte more than a chunk, and a single byte among them.
join_plan make_plan(std::mt19937 *rng) {
    join_plan plan;
    std::uniform_real_distribution<double> magnitude(0.0, std::log(400.0 * 1024));
    for (int i = 0; i < 36; ++i) {
        std::size_t size = static_cast<std::size_t>(std::exp(magnitude(*rng)));
        if (i == 5) {
            size = 16384;
        } else if (i == 6) {
            size = 16385;
        } else if (i == 7) {
            size = 1;
        }
        char name[16];
        std::snprintf(name, sizeof name, "part%02d", i);
        plan.names.push_back(name);
        plan.starts.push_back(plan.joined.size());
        plan.bytes.push_back(sample_bytes(size, static_cast<unsigned>((*rng)())));
        plan.joined += plan.bytes.back();
    }
    plan.starts.push_back(plan.joined.size());
    return plan;
}

struct ending {
    bool exited;
    int status;
};

ending wait_for(int pid) {
    int wait_status = 0;
    EXPECT_EQ(waitpid(pid, &wait_status, 0), pid);
    if (WIFEXITED(wait_status)) {
        return {true, WEXITSTATUS(wait_status)};
    }
    EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGKILL);
    return {false, -1};
}

using kill_test = memory_folder_test;

// Polls until the named file is gone or the process has ended, without reaping it; answers
// whether the file went first. Gives up after 20 seconds, when the tool must have hung.
bool saw_removal(int pid, const std::string &path) {
    auto deadline = clock_type::now() + std::chrono::seconds(20);
    while (clock_type::now() < deadline) {
        if (!file_exists(path)) {
            return true;
        }
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    ADD_FAILURE() << path << " was not removed within 20 seconds";
    return false;
}

long micros_since(clock_type::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - start).count());
}

TEST_F(kill_test, every_byte_survives_a_kill_at_any_moment) {
    std::mt19937 rng(test_seed(20261216));
    join_plan plan = make_plan(&rng);
    const std::string dest = "joined";
    const std::string old = "kept before the join\r\n";
    std::vector<std::string> args = {"-d", dest};
    args.insert(args.end(), plan.names.begin(), plan.names.end());
    auto restore_sources = [&] {
        for (std::size_t i = 0; i < plan.names.size(); ++i) {
            if (!file_exists(at(plan.names[i]))) {
                write_file(at(plan.names[i]), plan.bytes[i]);
            }
        }
    };

    // Whole runs show how long the tool takes to start, to join and to end here. Starting a
    // process takes much of that time, so half of the kills wait for the first removal and fall
    // between it and the last removal, where a lost byte would show.
    long to_first_removal = 0;
    long removals = 0; // from the first removal to the last
    long whole_run = 0;
    for (int i = 0; i < 3; ++i) {
        restore_sources();
        auto started = clock_type::now();
        int pid = start_tool(dir, args);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(saw_removal(pid, at(plan.names.front())));
        long first = micros_since(started);
        ASSERT_TRUE(saw_removal(pid, at(plan.names.back())));
        long last = micros_since(started);
        ASSERT_EQ(wait_tool(pid, std::chrono::seconds(20)), 0);
        long total = micros_since(started);
        ASSERT_TRUE(read_file(at(dest)) == plan.joined);
        to_first_removal = i == 0 ? first : std::min(to_first_removal, first);
        removals = i == 0 ? last - first : std::min(removals, last - first);
        whole_run = i == 0 ? total : std::min(whole_run, total);
    }
    removals = std::max(removals, 1L);

    // Kills go on for the budget, and past it until enough of them fell in mid-join, with some
    // sources removed and some not: those are the kills that could catch a byte lost. A machine
    // too busy to get there within a minute fails the test rather than pass it unchecked.
    const auto budget = std::chrono::seconds(3);
    const auto hard_limit = std::chrono::seconds(60);
    const int wanted_midway = 20;
    auto test_start = clock_type::now();
    int runs = 0;
    int cut_midway = 0;
    auto more_runs = [&] {
        auto spent = clock_type::now() - test_start;
        if (cut_midway < wanted_midway) {
            return spent < hard_limit;
        }
        return runs < 300 && spent < budget;
    };
    while (more_runs()) {
        ++runs;
        bool keep = rng() % 2 == 0;
        bool after_first = rng() % 2 == 0;
        long delay = std::uniform_int_distribution<long>(0, (after_first ? removals : whole_run) *
                                                                11 / 10)(rng);
        SCOPED_TRACE("run " + std::to_string(runs) + (keep ? " with -k" : "") + ", killed " +
                     std::to_string(delay) + " us after " +
                     (after_first ? "the first removal" : "the start"));
        restore_sources();
        std::filesystem::remove(at(dest));
        std::string before = keep ? old : "";
        if (keep) {
            write_file(at(dest), old);
        }
        std::vector<std::string> run_args = args;
        if (keep) {
            run_args.insert(run_args.begin() + 1 + rng() % (run_args.size() - 1), "-k");
        }

        int pid = start_tool(dir, run_args);
        ASSERT_GT(pid, 0);
        if (after_first) {
            saw_removal(pid, at(plan.names.front()));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        kill(pid, SIGKILL);
        ending end = wait_for(pid);

        // The removed sources are the first ones; the others are whole and unchanged.
        std::size_t removed = 0;
        while (removed < plan.names.size() && !file_exists(at(plan.names[removed]))) {
            ++removed;
        }
        for (std::size_t i = removed; i < plan.names.size(); ++i) {
            ASSERT_TRUE(file_exists(at(plan.names[i])))
                << plan.names[i] << " is gone, but " << plan.names[removed] << " before it is not";
            ASSERT_TRUE(read_file(at(plan.names[i])) == plan.bytes[i]) << plan.names[i];
        }
        // The destination is what it held before, then the join up to some byte, and that byte
        // lies past every removed source.
        if (!file_exists(at(dest))) {
            ASSERT_EQ(removed, 0u) << "sources removed, but no destination";
            ASSERT_FALSE(keep);
        } else {
            std::string got = read_file(at(dest));
            ASSERT_GE(got.size(), before.size());
            ASSERT_TRUE(got.compare(0, before.size(), before) == 0) << "earlier contents lost";
            std::size_t appended = got.size() - before.size();
            ASSERT_LE(appended, plan.joined.size());
            ASSERT_TRUE(got.compare(before.size(), appended, plan.joined, 0, appended) == 0)
                << "the destination is not a prefix of the join";
            ASSERT_GE(appended, plan.starts[removed])
                << "bytes of removed source " << plan.names[removed - 1] << " are lost";
        }
        if (end.exited) {
            EXPECT_EQ(end.status, 0);
            EXPECT_EQ(removed, plan.names.size());
        }
        if (removed > 0 && removed < plan.names.size()) {
            ++cut_midway;
            // The natural retry without -k would empty the only copy of the removed sources: it is
            // refused, untouched. With -k it finishes the join.
            std::vector<std::string> rest = {dest};
            rest.insert(rest.end(), plan.names.begin() + static_cast<long>(removed),
                        plan.names.end());
            std::string held = read_file(at(dest));
            tool_result retry = run_tool(dir, rest, {.out = tool_output::discarded});
            ASSERT_EQ(retry.status, 2);
            ASSERT_TRUE(read_file(at(dest)) == held);
            // What the killed run had appended of the first source still there stays, and that
            // source follows it whole: bytes doubled, none lost.
            rest.insert(rest.begin(), {"-k", "-d"});
            retry = run_tool(dir, rest, {.out = tool_output::discarded});
            ASSERT_EQ(retry.status, 0);
            ASSERT_TRUE(read_file(at(dest)) == held + plan.joined.substr(plan.starts[removed]));
        }
    }
    std::cout << runs << " runs, " << cut_midway << " killed between the first and the last "
              << "removal; the first removal came after " << to_first_removal << " us, the last "
              << removals << " us later, the whole run took " << whole_run << " us\n";
    EXPECT_GE(cut_midway, wanted_midway) << "too few kills fell between the first and the last "
                                         << "removal in " << runs << " runs";
}

} // namespace
