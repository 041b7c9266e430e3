// Starts a program, or two in turn, and prints how long they took: "WALL_US CPU_US", the wall
// time from just before the first start to the end of the last, and the processor time (user and
// system, every thread) of the programs. bench/run starts both sides through it, so that the
// timing holds the programs alone: no shell, whose own work of passing 100,000 names to a program
// is a good part of a second and no part of either side.
//
//   launch (--new FILE | --append FILE | --quiet) PROGRAM ARGS... [--then PROGRAM ARGS...]
//
// The first program's standard output goes to FILE, created or emptied before the start (--new,
// as the shell's '>'), or at its end (--append, '>>'), or to /dev/null (--quiet); opening it is
// timed, as it is inside a shell. The program after --then runs only when the first succeeded,
// as after '&&', its output to /dev/null. The exit status is 0 when every program ran and exited
// with 0, else 1; 2 on a usage error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

long long microseconds(const timespec &t) {
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

long long microseconds(const timeval &t) {
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
}

// Runs argv with standard output opened as given; adds its processor time to cpu_us.
bool run(char **argv, const char *output, int flags, long long *cpu_us) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output, flags, 0644);
    pid_t child = 0;
    int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "launch: %s: %s\n", argv[0], std::strerror(error));
        return false;
    }
    int status = 0;
    rusage used{};
    while (wait4(child, &status, 0, &used) < 0) {
        if (errno != EINTR) {
            std::perror("launch: wait4");
            return false;
        }
    }
    *cpu_us += microseconds(used.ru_utime) + microseconds(used.ru_stime);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fputs("usage: launch (--new FILE | --append FILE | --quiet) PROGRAM ARGS... "
                   "[--then PROGRAM ARGS...]\n",
                   stderr);
        return 2;
    }
    const char *output = "/dev/null";
    int flags = O_WRONLY;
    int first = 2;
    if (std::strcmp(argv[1], "--new") == 0 || std::strcmp(argv[1], "--append") == 0) {
        output = argv[2];
        flags |= O_CREAT | (argv[1][2] == 'n' ? O_TRUNC : O_APPEND);
        first = 3;
    } else if (std::strcmp(argv[1], "--quiet") != 0) {
        std::fprintf(stderr, "launch: unknown option %s\n", argv[1]);
        return 2;
    }
    std::vector<char *> one(argv + first, argv + argc);
    std::vector<char *> two;
    for (std::size_t i = 0; i < one.size(); ++i) {
        if (std::strcmp(one[i], "--then") == 0) {
            two.assign(one.begin() + static_cast<std::ptrdiff_t>(i) + 1, one.end());
            one.resize(i);
            break;
        }
    }
    if (one.empty()) {
        std::fputs("launch: no program to run\n", stderr);
        return 2;
    }
    one.push_back(nullptr);
    two.push_back(nullptr);
    long long cpu_us = 0;
    timespec began{};
    timespec ended{};
    clock_gettime(CLOCK_MONOTONIC, &began);
    bool ok = run(one.data(), output, flags, &cpu_us);
    if (ok && two.front() != nullptr) {
        ok = run(two.data(), "/dev/null", O_WRONLY, &cpu_us);
    }
    clock_gettime(CLOCK_MONOTONIC, &ended);
    std::printf("%lld %lld\n", microseconds(ended) - microseconds(began), cpu_us);
    return ok ? 0 : 1;
}
