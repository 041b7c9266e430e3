// Runs of the built tool that stop, and what the user types next: the same command again, a run
// that meets another one, a full disk, a read-only mount, a writer that holds a source open, the
// limits of the machine and a signal with the report in a file or a pipe. Every stop leaves each
// byte in its source or in the destination, ends cleanly, and README's retry ends in the exact
// join. POSIX only: FIFOs, signals, resource limits and mounts.
#include "test_support.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

namespace {

using clock_type = std::chrono::steady_clock;

// How a run ended: its exit status, or the signal that ended it.
struct ending {
    int status = -1;
    int signal = 0;
};

// What a started tool is given beyond its arguments.
struct child_setup {
    int out = -1;           // its standard output; the null device when -1
    rlim_t address = 0;     // RLIMIT_AS in bytes; 0 for none
    rlim_t file_size = 0;   // RLIMIT_FSIZE in bytes; 0 for none
    std::string err_path{}; // where its standard error goes; the null device when empty
};

pid_t start_child(const std::string &folder, const std::vector<std::string> &args,
                  const child_setup &setup) {
    std::vector<std::string> words = {"quenderlin"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::string err = setup.err_path.empty() ? null_device : setup.err_path;
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(null_device, O_RDONLY);
        int out = setup.out >= 0 ? setup.out : open(null_device, O_WRONLY);
        int error = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || error < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(error, 2) < 0 || chdir(folder.c_str()) != 0) {
            _exit(127);
        }
        for (auto [resource, limit] :
             {std::pair{RLIMIT_AS, setup.address}, std::pair{RLIMIT_FSIZE, setup.file_size}}) {
            struct rlimit to {
                limit, limit
            };
            if (limit != 0 && setrlimit(resource, &to) != 0) {
                _exit(127);
            }
        }
        execv(QUENDERLIN_BINARY, argv.data());
        _exit(127);
    }
    return pid;
}

ending wait_child(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto deadline = clock_type::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (clock_type::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the tool did not end within " << limit.count() << " s";
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WIFEXITED(status) ? ending{WEXITSTATUS(status), 0} : ending{-1, WTERMSIG(status)};
}

// Waits until the tool has the FIFO open for reading, or blocks in opening it, and gives back the
// writing end, opened without waiting; -1 after 20 seconds.
int writer_once_read(const std::string &fifo) {
    auto deadline = clock_type::now() + std::chrono::seconds(20);
    int fd = -1;
    while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
           clock_type::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return fd;
}

// Waits until the process is in a call that opens a file, as it stays while it opens a FIFO that
// no writer opens; false after 20 seconds, or where the system does not show a process's call.
bool in_an_open_call(pid_t pid) {
    auto deadline = clock_type::now() + std::chrono::seconds(20);
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    while (clock_type::now() < deadline) {
        long number = -1;
        if (std::sscanf(read_file(path).c_str(), "%ld", &number) == 1 && (number == SYS_openat
#ifdef SYS_open
                                                                          || number == SYS_open
#endif
                                                                          )) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool is_root() {
    return geteuid() == 0;
}

bool run_shell(const std::string &command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

using stops = folder_test;

TEST_F(stops, the_same_delete_command_twice_keeps_the_join) {
    // The up arrow and Enter after a run that completed: its first part is gone, and the join
    // stays as it is.
    std::string joined;
    for (const char *part : {"p.aa", "p.ab", "p.ac"}) {
        std::string bytes = sample_bytes(30000, static_cast<unsigned>(part[3]));
        write_file(at(part), bytes);
        joined += bytes;
    }
    const std::vector<std::string> command = {"-d", "J", "p.aa", "p.ab", "p.ac"};
    ASSERT_EQ(run_tool(dir, command).status, 0);
    tool_result again = run_tool(dir, command);
    EXPECT_EQ(again.status, 3);
    EXPECT_EQ(again.out, opened(false, "J") + progress("P.AA", "J") + copy_failed("P.AA"));
    EXPECT_TRUE(read_file(at("J")) == joined);
}

#ifdef __linux__
TEST_F(stops, the_mark_is_the_attribute_the_documents_name) {
    // The mark of a stopped -d join is user.quenderlin.held, as the documents tell users who
    // look for it, copy it or take it off by hand; an earlier version wrote "sources removed"
    // there, and files marked so are still about.
    const std::string joined = "what the removed parts held\n";
    write_file(at("J"), joined);
    write_file(at("p.ab"), "the next part\n");
    if (!build_has_marks_with_the_file()) {
        GTEST_SKIP() << "this build keeps the mark in a file beside the destination";
    }
    const char *mark = "sources removed";
    if (setxattr(at("J").c_str(), "user.quenderlin.held", mark, std::strlen(mark), 0) != 0) {
        GTEST_SKIP() << "this file system keeps no user attributes";
    }
    tool_result refused = run_tool(dir, {"-d", "J", "p.ab"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(read_file(at("J")) == joined);
    // Taken off by hand, the mark refuses nothing.
    ASSERT_EQ(removexattr(at("J").c_str(), "user.quenderlin.held"), 0);
    EXPECT_EQ(run_tool(dir, {"J", "p.ab"}).status, 0);
    EXPECT_TRUE(read_file(at("J")) == "the next part\n");
}
#endif

TEST_F(stops, a_run_without_keep_waits_for_a_keep_delete_run_and_empties_nothing) {
    // A -k -d run holds its destination while it waits for a FIFO, after it removed a part; a run
    // without -k over the same parts waits for the lock, and once the first run has completed it
    // finds its first source gone: the destination keeps the whole join.
    write_file(at("J"), "joined before ");
    write_file(at("p.ab"), "second part ");
    ASSERT_EQ(mkfifo(at("p.ac").c_str(), 0600), 0);
    pid_t first = start_child(dir, {"-k", "-d", "J", "p.ab", "p.ac"}, {});
    ASSERT_GT(first, 0);
    int writer = writer_once_read(at("p.ac"));
    ASSERT_GE(writer, 0);
    EXPECT_FALSE(file_exists(at("p.ab")));
    pid_t second = start_child(dir, {"J", "p.ab", "p.ac"}, {});
    ASSERT_GT(second, 0);
    // The second run waits for the lock: /proc/locks shows a waiter ("->").
    auto deadline = clock_type::now() + std::chrono::seconds(10);
    while (read_file("/proc/locks").find("->") == std::string::npos &&
           clock_type::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_NE(read_file("/proc/locks").find("->"), std::string::npos)
        << "the second run never waited for the lock";
    ASSERT_EQ(write(writer, "last part", 9), 9);
    close(writer);
    EXPECT_EQ(wait_child(first).status, 0);
    EXPECT_EQ(wait_child(second).status, 3);
    EXPECT_EQ(read_file(at("J")), "joined before second part last part");
}

TEST_F(stops, a_run_stopped_before_its_first_source_leaves_the_file_to_keep) {
    // A -d run without -k on an existing file, stopped while it opens its first source (a FIFO
    // that no writer opens): nothing is emptied and nothing marked, so that a later run with -k
    // keeps the file's bytes and cuts none of them.
    write_file(at("out"), "old bytes");
    write_file(at("a"), "aa");
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    pid_t pid = start_child(dir, {"-d", "out", "fifo"}, {});
    ASSERT_GT(pid, 0);
    if (!in_an_open_call(pid)) {
        kill(pid, SIGKILL);
        wait_child(pid);
        GTEST_SKIP() << "/proc does not show the call the tool is in";
    }
    kill(pid, SIGINT);
    EXPECT_EQ(wait_child(pid).signal, SIGINT);
    EXPECT_EQ(read_file(at("out")), "old bytes");
    int report = open(at("report").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(report, 0);
    pid = start_child(dir, {"-k", "out", "a"}, {report, 0, 0, ""});
    close(report);
    EXPECT_EQ(wait_child(pid).status, 0);
    EXPECT_EQ(read_file(at("out")), "old bytesaa");
    EXPECT_EQ(read_file(at("report")).find("Cut off"), std::string::npos)
        << read_file(at("report"));
}

TEST_F(stops, a_full_disk_in_the_middle_of_a_copy_then_the_retry_gives_the_exact_join) {
    // The destination lives on a small file system that fills during the second part: that part
    // fails and is kept, with part of it in the destination. Once there is room again, the retry
    // README gives finishes the join byte for byte.
    const std::string small = at("small");
    std::filesystem::create_directory(small);
    if (!is_root() || !run_shell("mount -t tmpfs -o size=2m tmpfs '" + small + "'")) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    std::string joined;
    std::vector<std::string> parts = {"p1", "p2", "p3"};
    std::size_t sizes[] = {1 << 20, 3 << 19, 1 << 18};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string bytes = sample_bytes(sizes[i], static_cast<unsigned>(i + 3));
        write_file(at(parts[i]), bytes);
        joined += bytes;
    }
    tool_result r = run_tool(dir, {"-d", "small/J", "p1", "p2", "p3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(file_exists(at("p1")));
    EXPECT_TRUE(file_exists(at("p2")));
    EXPECT_GT(read_file(small + "/J").size(), std::size_t{1} << 20) << "no piece of p2 was cut";
    ASSERT_TRUE(run_shell("mount -o remount,size=8m '" + small + "'"));
    r = run_tool(dir, {"-d", "small/J", "p2", "p3"});
    EXPECT_EQ(r.status, 2) << "the retry without -k would empty the only copy of p1";
    r = run_tool(dir, {"-k", "-d", "small/J", "p2", "p3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Cut off "), std::string::npos);
    EXPECT_TRUE(read_file(small + "/J") == joined);
    EXPECT_TRUE(run_shell("umount '" + small + "'"));
}

TEST_F(stops, sources_that_cannot_be_removed_leave_nothing_that_refuses_the_next_run) {
    // On a read-only mount every removal fails: the run keeps every source (status 4), and the
    // next run without -k is not refused; it joins anew.
    const std::string parts = at("parts");
    const std::string read_only = at("read-only");
    std::filesystem::create_directory(parts);
    std::filesystem::create_directory(read_only);
    write_file(parts + "/a", "first part ");
    write_file(parts + "/b", "second part");
    if (!is_root() || !run_shell("mount --bind '" + parts + "' '" + read_only + "'")) {
        GTEST_SKIP() << "a bind mount needs root";
    }
    ASSERT_TRUE(run_shell("mount -o remount,ro,bind '" + read_only + "'"));
    tool_result r = run_tool(dir, {"-d", "J", "read-only/a", "read-only/b"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(read_file(at("J")), "first part ");
    for (const std::vector<std::string> &next :
         {std::vector<std::string>{"J", "read-only/a", "read-only/b"},
          std::vector<std::string>{"-d", "J", "read-only/a", "read-only/b"}}) {
        r = run_tool(dir, next);
        EXPECT_NE(r.status, 2) << r.out;
        EXPECT_EQ(read_file(at("J")), next[0] == "-d" ? "first part " : "first part second part");
    }
    EXPECT_TRUE(run_shell("umount '" + read_only + "'"));
}

TEST_F(stops, a_source_another_program_writes_to_is_kept_under_delete) {
    if (!build_has_leases()) {
        GTEST_SKIP() << "this build does without leases";
    }

    // A log that a program still holds open for writing: its later lines would go to a removed
    // file. The read lease is refused for it, and the source is kept.
    write_file(at("all.log"), "old lines\n");
    write_file(at("today.log"), "today's lines\n");
    int writer = open(at("today.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    tool_result r = run_tool(dir, {"-k", "-d", "all.log", "today.log"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, opened(true, "ALL.LOG") + copied("TODAY.LOG", "ALL.LOG") +
                         "Now trying to delete source file TODAY.LOG...\nCould not delete source "
                         "file TODAY.LOG.\n");
    ASSERT_EQ(write(writer, "a later line\n", 13), 13);
    close(writer);
    EXPECT_EQ(read_file(at("today.log")), "today's lines\na later line\n");
    EXPECT_EQ(read_file(at("all.log")), "old lines\ntoday's lines\n");
    // Once the writer has gone, the same command removes it.
    write_file(at("all.log"), "old lines\n");
    r = run_tool(dir, {"-k", "-d", "all.log", "today.log"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(file_exists(at("today.log")));
}

using stops_slow = folder_test;

TEST_F(stops_slow, a_memory_limit_ends_the_run_cleanly) {
    // 20,000 sources of mixed sizes, read ahead on several threads, under limits of the address
    // space: the run completes, or fails with its line and status 3; never a crash, a cut report
    // or a line on standard error.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory takes more address space than any limit here";
#endif
    std::string folder = dir;
    std::string in_memory = "/dev/shm/quenderlin-XXXXXX";
    if (access("/dev/shm", W_OK) == 0 && mkdtemp(in_memory.data()) != nullptr) {
        folder = in_memory;
    }
    std::vector<std::string> args = {"out"};
    std::string joined;
    static const std::size_t sizes[] = {10, 100, 1000, 4000, 20000, 65000};
    for (int i = 0; i < 20000; ++i) {
        std::string name = "s" + std::to_string(i);
        std::string bytes = sample_bytes(sizes[i % 6], static_cast<unsigned>(i));
        write_file(folder + "/" + name, bytes);
        joined += bytes;
        args.push_back(name);
    }
    for (rlim_t megabytes : {8, 10, 12, 14, 16, 24, 32}) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        std::filesystem::remove(folder + "/out");
        std::string report = dir + "/report";
        int out = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(out, 0);
        pid_t pid = start_child(folder, args, {out, megabytes << 20, 0, dir + "/errors"});
        close(out);
        ending end = wait_child(pid, std::chrono::seconds(120));
        std::string said = read_file(report);
        EXPECT_EQ(end.signal, 0);
        EXPECT_TRUE(end.status == 0 || end.status == 3) << end.status;
        EXPECT_EQ(read_file(dir + "/errors"), "");
        if (end.status == 0) {
            EXPECT_TRUE(read_file(folder + "/out") == joined);
        } else {
            std::string tail = " failed. ***\n";
            ASSERT_GE(said.size(), tail.size());
            EXPECT_EQ(said.substr(said.size() - tail.size()), tail);
        }
    }
    if (folder != dir) {
        remove_tree(folder);
    }
}

TEST_F(stops, a_file_size_limit_is_a_write_failure) {
    // Past the limit a write fails as on a full disk: the line of the source that failed, status
    // 3, that source kept; not a process ended by SIGXFSZ.
    write_file(at("tiny"), "tiny");
    write_file(at("big"), sample_bytes(3 << 20, 8));
    std::string report = at("report");
    int out = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    pid_t pid = start_child(dir, {"-d", "out", "tiny", "big"}, {out, 0, 2 << 20, at("errors")});
    close(out);
    ending end = wait_child(pid);
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.status, 3);
    EXPECT_EQ(read_file(report), opened(false, "OUT") + copied("TINY", "OUT") + removed("TINY") +
                                     progress("BIG", "OUT") + copy_failed("BIG"));
    EXPECT_FALSE(file_exists(at("tiny")));
    EXPECT_TRUE(read_file(at("big")) == sample_bytes(3 << 20, 8));
    EXPECT_LE(read_file(at("out")).size(), std::size_t{2} << 20);
}

TEST_F(stops, a_signal_writes_out_the_report_said_so_far) {
    // SIGTERM while the third source, a FIFO, is read: the report in a file, or in a pipe, holds
    // every line said before it, the line of the copy that began among them.
    write_file(at("s1"), "first");
    write_file(at("b1"), sample_bytes(100000, 4));
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    const std::string expected = opened(false, "OUT") + copied("S1", "OUT") + removed("S1") +
                                 copied("B1", "OUT") + removed("B1") + progress("FIFO", "OUT");
    for (bool to_pipe : {false, true}) {
        SCOPED_TRACE(to_pipe ? "a pipe" : "a file");
        write_file(at("s1"), "first");
        write_file(at("b1"), sample_bytes(100000, 4));
        std::filesystem::remove(at("out"));
        int ends[2] = {-1, -1};
        int out = -1;
        if (to_pipe) {
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            out = ends[1];
        } else {
            out = open(at("report").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        }
        ASSERT_GE(out, 0);
        pid_t pid = start_child(dir, {"-d", "out", "s1", "b1", "fifo"}, {out, 0, 0, ""});
        close(out);
        // Once the FIFO has its reader, the line of its copy has been said.
        int writer = writer_once_read(at("fifo"));
        ASSERT_GE(writer, 0);
        kill(pid, SIGTERM);
        std::string said;
        if (to_pipe) {
            char buffer[4096];
            for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) {
                said.append(buffer, static_cast<std::size_t>(n));
            }
            close(ends[0]);
        }
        ending end = wait_child(pid);
        close(writer);
        if (!to_pipe) {
            said = read_file(at("report"));
        }
        EXPECT_EQ(end.signal, SIGTERM);
        EXPECT_EQ(said, expected);
        EXPECT_TRUE(file_exists(at("fifo")));
    }
}

} // namespace
