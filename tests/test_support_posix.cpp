// The test support's calls that differ on POSIX: starting and waiting for the tool with fork and
// wait4, and telling files apart by device and inode.
#include "test_process.hpp"
#include "test_support.hpp"
#include "transfer_fixture.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

const char *const null_device = "/dev/null";

// The in-kernel copy where this build has it.
const std::vector<path_kind> copy_paths_here =
    build_has_kernel_copy() ? std::vector<path_kind>{path_kind::kernel, path_kind::stream}
                            : std::vector<path_kind>{path_kind::stream};

bool same_file_as(int fd, const std::string &path) {
    struct stat a;
    struct stat b;
    return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

namespace {

// Puts an open descriptor at the given number, as the child's standard stream.
bool place(int fd, int number) {
    if (fd < 0) {
        return false;
    }
    if (fd == number) {
        return true;
    }
    bool placed = dup2(fd, number) == number;
    close(fd);
    return placed;
}

} // namespace

tool_process spawn_tool(const std::string &folder, const std::vector<std::string> &args,
                        tool_output mode, const char *out_path, const char *err_path) {
    // Everything is made before fork: the child of a process that may run threads calls only
    // what is safe there.
    std::vector<std::string> words = {"quenderlin"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int out_flags = O_WRONLY | (mode == tool_output::appended    ? O_CREAT | O_APPEND
                                : mode == tool_output::discarded ? 0
                                : mode == tool_output::in_place  ? O_CREAT
                                                                 : O_CREAT | O_TRUNC);
    pid_t pid = fork();
    if (pid == 0) {
        bool ready = place(open("/dev/null", O_RDONLY), 0) &&
                     place(open(err_path, O_WRONLY | O_CREAT | O_TRUNC, 0644), 2) &&
                     (out_path == nullptr ? close(1) == 0 || errno == EBADF
                                          : place(open(out_path, out_flags, 0644), 1)) &&
                     chdir(folder.c_str()) == 0;
        if (ready) {
            execv(QUENDERLIN_BINARY, argv.data());
        }
        _exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << QUENDERLIN_BINARY << ": " << std::strerror(errno);
    }
    return pid;
}

// The tool's exit status, or -1 when it did not exit normally. A tool still running after limit
// is killed, and the test fails. Its peak resident memory goes to peak_kib when given.
int finish_tool(tool_process started, std::chrono::milliseconds limit, const std::string &command,
                long *peak_kib) {
    auto pid = static_cast<pid_t>(started);
    if (started == no_process) {
        return -1;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::microseconds(20);
    int wait_status = 0;
    struct rusage usage {};
    for (;;) {
        pid_t ended = wait4(pid, &wait_status, WNOHANG, &usage);
        if (ended == pid) {
            break;
        }
        if (ended < 0 && errno != EINTR) {
            ADD_FAILURE() << "waiting for " << command << ": " << std::strerror(errno);
            return -1;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wait_status, 0);
            ADD_FAILURE() << command << " did not end within " << limit.count()
                          << " ms and was killed";
            return tool_timed_out;
        }
        // Short pauses at first, since most runs end within a few milliseconds.
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(1000));
    }
    if (peak_kib != nullptr) {
        *peak_kib = usage.ru_maxrss;
    }
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

int tool_process_id(tool_process started) {
    return static_cast<int>(started);
}

std::string console_text(const std::string &raw, const char *) {
    return raw;
}
int wait_tool(int pid, std::chrono::milliseconds limit) {
    return finish_tool(pid, limit, "quenderlin, started as process " + std::to_string(pid) + ",",
                       nullptr);
}
