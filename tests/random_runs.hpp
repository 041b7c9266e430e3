#pragma once

#include "test_support.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Support for the randomized runs of the built tool.

// The seed of a randomized test: fixed, so that every run of the suite sees the same cases, or
// taken from QUENDERLIN_SEED to replay or to explore others. Printed either way.
inline unsigned test_seed(unsigned fixed) {
    const char *given = std::getenv("QUENDERLIN_SEED");
    unsigned seed =
        given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : fixed;
    std::cout << "seed " << seed << " (QUENDERLIN_SEED=" << seed << " replays it)\n";
    return seed;
}

// A folder of its own in memory (/dev/shm) where the system has one, else in the temporary
// folder. These tests check the order of the tool's steps, not the storage; in memory a sync
// costs nothing, so many more runs fit in the time.
class memory_folder_test : public folder_test {
  protected:
    void SetUp() override {
        folder_test::SetUp();
        std::string in_memory = "/dev/shm/quenderlin-XXXXXX";
        if (access("/dev/shm", W_OK) == 0 && mkdtemp(in_memory.data()) != nullptr) {
            remove_tree(dir);
            dir = in_memory;
        }
        std::cout << "folder " << dir << "\n";
    }
};

// Waits at most limit for the process to end. A process still running then is killed, and the
// answer is false; else the answer is true with its wait status.
inline bool wait_within(int pid, std::chrono::milliseconds limit, int *wait_status) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::microseconds(20);
    for (;;) {
        pid_t ended = waitpid(pid, wait_status, WNOHANG);
        if (ended == pid) {
            return true;
        }
        if (ended < 0) {
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, wait_status, 0);
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(1000));
    }
}

// As run_tool, but a tool that hangs is killed after limit and answers status -2, so that a
// randomized test reports the command line instead of waiting forever.
inline tool_result run_tool_within(const std::string &folder, const std::vector<std::string> &args,
                                   std::chrono::milliseconds limit) {
    std::string capture = make_temp_folder();
    std::string out_path = capture + "/out";
    std::string err_path = capture + "/err";
    std::vector<std::string> copies = {"quenderlin"};
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(folder.c_str()) != 0) {
            _exit(127);
        }
        execv(QUENDERLIN_BINARY, argv.data());
        _exit(127);
    }
    tool_result result{-1, "", ""};
    int wait_status = 0;
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
    } else if (!wait_within(pid, limit, &wait_status)) {
        result.status = -2;
    } else if (WIFEXITED(wait_status)) {
        result.status = WEXITSTATUS(wait_status);
    }
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    remove_tree(capture);
    return result;
}
