// A -d join killed (SIGKILL, and at times SIGTERM) at random moments: whenever the process dies,
// every byte of every source is still in its source file or in its place in the destination, and
// the retry that README gives (the same command without the sources already removed, with -k when
// it is refused) ends in the exact join. POSIX only: the tool is killed with signals.
//
// The seed is printed; QUENDERLIN_SEED=<n> replays the same sources and kill moments (the
// moments are then the same, what the tool had done by each of them depends on the machine).
#include "random_runs.hpp"

#include <algorithm>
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

void add_source(join_plan *plan, const std::string &name, std::string bytes) {
    plan->names.push_back(name);
    plan->starts.push_back(plan->joined.size());
    plan->joined += bytes;
    plan->bytes.push_back(std::move(bytes));
}

std::string part_name(int i, int digits) {
    char name[16];
    std::snprintf(name, sizeof name, "part%0*d", digits, i);
    return name;
}

// A few dozen sources from 1 byte to a few hundred KiB, spread evenly over the orders of
// magnitude, with one chunk, one byte more than a chunk, and a single byte among them.
join_plan mixed_sizes(std::mt19937 *rng) {
    join_plan plan;
    std::uniform_real_distribution<double> magnitude(0.0, std::log(400.0 * 1024));
    for (int i = 0; i < 36; ++i) {
        auto size = static_cast<std::size_t>(std::exp(magnitude(*rng)));
        size = i == 5 ? 16384 : i == 6 ? 16385 : i == 7 ? 1 : size;
        add_source(&plan, part_name(i, 2), sample_bytes(size, static_cast<unsigned>((*rng)())));
    }
    plan.starts.push_back(plan.joined.size());
    return plan;
}

// 2,000 small sources, as a folder of logs.
join_plan many_small(std::mt19937 *rng) {
    join_plan plan;
    for (int i = 0; i < 2000; ++i) {
        add_source(&plan, part_name(i, 4),
                   sample_bytes(1 + (*rng)() % 6000, static_cast<unsigned>((*rng)())));
    }
    plan.starts.push_back(plan.joined.size());
    return plan;
}

// Three parts of 100 MiB and more, as split makes of an archive: a kill falls mostly in the middle
// of a copy.
join_plan three_large(std::mt19937 *rng) {
    join_plan plan;
    for (int i = 0; i < 3; ++i) {
        std::size_t size = (std::size_t{100} << 20) + (*rng)() % (1 << 20);
        add_source(&plan, part_name(i, 1), sample_bytes(size, static_cast<unsigned>((*rng)())));
    }
    plan.starts.push_back(plan.joined.size());
    return plan;
}

struct ending {
    bool exited;
    int status;
};

ending wait_for(int pid, int signal) {
    int wait_status = 0;
    EXPECT_EQ(waitpid(pid, &wait_status, 0), pid);
    if (WIFEXITED(wait_status)) {
        return {true, WEXITSTATUS(wait_status)};
    }
    EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == signal);
    return {false, -1};
}

// Polls until the named file is gone or the process has ended, without reaping it; answers
// whether the file went first. Gives up after 60 seconds, when the tool must have hung.
bool saw_removal(int pid, const std::string &path) {
    auto deadline = clock_type::now() + std::chrono::seconds(60);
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
    ADD_FAILURE() << path << " was not removed within 60 seconds";
    return false;
}

long micros_since(clock_type::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - start).count());
}

// How the destination stands before a run: made by it, kept with -k, or overwritten.
enum class start_kind { new_file, kept, overwritten };
const char *start_name(start_kind kind) {
    return kind == start_kind::new_file ? "a new destination"
           : kind == start_kind::kept   ? "-k onto an old one"
                                        : "an old one overwritten";
}

class kill_slow : public memory_folder_test {
  protected:
    void SetUp() override {
        memory_folder_test::SetUp();
        store = dir + "/.store";
        std::filesystem::create_directory(store);
    }

    // A fresh start: the destination goes, and with it the file beside it that keeps its mark
    // where the file system keeps no attributes, as a user who removes a join by hand removes both.
    void remove_destination(const std::string &dest) {
        std::filesystem::remove(at(dest));
        std::filesystem::remove(at("." + dest + ".quenderlin"));
    }

    // Each source is kept whole in a folder of its own and linked into place before a run: a link
    // costs nothing, however large the source, and the tool only reads and removes names.
    void put_sources_back() {
        for (const std::string &name : plan.names) {
            if (!file_exists(at(name))) {
                ASSERT_EQ(link((store + "/" + name).c_str(), at(name).c_str()), 0);
            }
        }
    }

    void kill_at_random(unsigned fixed_seed, join_plan (*make)(std::mt19937 *), int wanted_midway,
                        std::chrono::seconds budget);

    std::string store;
    join_plan plan;
};

// Kills runs of the plan at random moments, each followed by the retry README gives: refused
// without -k once a source was removed, and the exact join.
void kill_slow::kill_at_random(unsigned fixed_seed, join_plan (*make)(std::mt19937 *),
                               int wanted_midway, std::chrono::seconds budget) {
    std::mt19937 rng(test_seed(fixed_seed));
    plan = make(&rng);
    for (std::size_t i = 0; i < plan.names.size(); ++i) {
        write_file(store + "/" + plan.names[i], plan.bytes[i]);
    }
    const std::string dest = "joined";
    const std::string old = "kept before the join\r\n";
    std::vector<std::string> args = {"-d", dest};
    args.insert(args.end(), plan.names.begin(), plan.names.end());

    // Whole runs show how long the tool takes to start, to join and to end here. Starting a
    // process takes much of that time, so half of the kills wait for the first removal and fall
    // between it and the last removal, where a lost byte would show.
    long removals = 0; // from the first removal to the last
    long whole_run = 0;
    for (int i = 0; i < 2; ++i) {
        put_sources_back();
        remove_destination(dest);
        auto started = clock_type::now();
        int pid = start_tool(dir, args);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(saw_removal(pid, at(plan.names.front())));
        long first = micros_since(started);
        ASSERT_TRUE(saw_removal(pid, at(plan.names.back())));
        long last = micros_since(started);
        ASSERT_EQ(wait_tool(pid, std::chrono::seconds(60)), 0);
        long total = micros_since(started);
        ASSERT_TRUE(read_file(at(dest)) == plan.joined);
        removals = i == 0 ? last - first : std::min(removals, last - first);
        whole_run = i == 0 ? total : std::min(whole_run, total);
    }
    removals = std::max(removals, 1L);

    // Kills go on for the budget, and past it until enough of them fell in mid-join, with some
    // sources removed and some not: those are the kills that could catch a byte lost. A machine
    // too busy to get there within the hard limit fails the test rather than pass it unchecked.
    const auto hard_limit = budget * 10;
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
        auto start = static_cast<start_kind>(rng() % 3);
        bool after_first = rng() % 2 == 0;
        // Mostly SIGKILL, which leaves the most undone; SIGTERM, which the tool handles, now and
        // then.
        int signal = rng() % 4 == 0 ? SIGTERM : SIGKILL;
        long delay = std::uniform_int_distribution<long>(0, (after_first ? removals : whole_run) *
                                                                11 / 10)(rng);
        SCOPED_TRACE("run " + std::to_string(runs) + " on " + start_name(start) + ", " +
                     (signal == SIGKILL ? "killed " : "terminated ") + std::to_string(delay) +
                     " us after " + (after_first ? "the first removal" : "the start"));
        put_sources_back();
        remove_destination(dest);
        std::string before = start == start_kind::kept ? old : "";
        if (start != start_kind::new_file) {
            write_file(at(dest), old);
        }
        std::vector<std::string> run_args = args;
        if (start == start_kind::kept) {
            run_args.insert(run_args.begin() + 1 + rng() % (run_args.size() - 1), "-k");
        }

        int pid = start_tool(dir, run_args);
        ASSERT_GT(pid, 0);
        if (after_first) {
            saw_removal(pid, at(plan.names.front()));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        kill(pid, signal);
        ending end = wait_for(pid, signal);

        // The removed sources are the first ones; the others are whole and unchanged.
        std::size_t removed = 0;
        while (removed < plan.names.size() && !file_exists(at(plan.names[removed]))) {
            ++removed;
        }
        for (std::size_t i = removed; i < plan.names.size(); ++i) {
            ASSERT_TRUE(file_exists(at(plan.names[i])))
                << plan.names[i] << " is gone, but " << plan.names[removed] << " before it is not";
        }
        // Every byte of a removed source is in its place in the destination.
        if (removed > 0) {
            std::string got = read_file(at(dest));
            ASSERT_GE(got.size(), before.size() + plan.starts[removed]);
            ASSERT_TRUE(got.compare(0, before.size(), before) == 0) << "earlier contents lost";
            ASSERT_TRUE(got.compare(before.size(), plan.starts[removed], plan.joined, 0,
                                    plan.starts[removed]) == 0)
                << "bytes of removed sources are lost";
        }
        if (end.exited) {
            EXPECT_EQ(end.status, 0);
            EXPECT_EQ(removed, plan.names.size());
            continue;
        }
        if (removed == plan.names.size()) {
            // Killed after the last removal: the join is whole, and there is nothing to retry.
            ASSERT_TRUE(read_file(at(dest)) == before + plan.joined);
            continue;
        }
        cut_midway += removed > 0 ? 1 : 0;
        // README's retry: the same command again, without the sources already removed; when it is
        // refused because the destination holds bytes of removed sources, with -k, as the refusal
        // says. It ends in the exact join, whatever the kill cut: a torn copy is cut off, and a
        // source whose removal had begun is not appended twice.
        std::vector<std::string> again;
        for (const std::string &arg : run_args) {
            auto named = std::find(plan.names.begin(), plan.names.end(), arg);
            if (named == plan.names.end() ||
                named - plan.names.begin() >= static_cast<long>(removed)) {
                again.push_back(arg);
            }
        }
        std::string before_retry = read_file(at(dest));
        tool_result retry = run_tool(
            dir, again, {.out = tool_output::discarded, .limit = std::chrono::seconds(60)});
        if (removed > 0 && start != start_kind::kept) {
            // Without -k it would empty the only copy of the removed sources.
            ASSERT_EQ(retry.status, 2);
        }
        if (retry.status == 2) {
            ASSERT_TRUE(read_file(at(dest)) == before_retry)
                << "the refused retry touched the destination";
            again.insert(again.begin(), "-k");
            retry = run_tool(dir, again,
                             {.out = tool_output::discarded, .limit = std::chrono::seconds(60)});
        }
        ASSERT_EQ(retry.status, 0);
        ASSERT_TRUE(read_file(at(dest)) == before + plan.joined)
            << "the retry's join is " << read_file(at(dest)).size() << " bytes, not "
            << before.size() + plan.joined.size();
    }
    std::cout << runs << " runs, " << cut_midway << " killed between the first and the last "
              << "removal; the removals took " << removals << " us, the whole run " << whole_run
              << " us\n";
    EXPECT_GE(cut_midway, wanted_midway) << "too few kills fell between the first and the last "
                                         << "removal in " << runs << " runs";
}

TEST_F(kill_slow, every_byte_survives_a_kill_at_any_moment_and_the_retry_is_exact) {
    kill_at_random(20261216, mixed_sizes, 20, std::chrono::seconds(3));
}

TEST_F(kill_slow, many_small_sources_killed_at_any_moment) {
    kill_at_random(20261217, many_small, 10, std::chrono::seconds(4));
}

TEST_F(kill_slow, large_sources_killed_in_the_middle_of_a_copy) {
    kill_at_random(20261218, three_large, 4, std::chrono::seconds(6));
}

} // namespace
