#include "test_support.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

std::filesystem::path native_path(const std::string &utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8_path(const std::filesystem::path &path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string make_temp_folder() {
    static std::mt19937_64 pick{std::random_device{}()};
    std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, "quenderlin-%016llx",
                      static_cast<unsigned long long>(pick()));
        std::error_code error;
        // Answers false for a folder that exists already: someone else's, so try another name.
        if (std::filesystem::create_directory(base / name, error)) {
            return utf8_path(base / name);
        }
    }
    ADD_FAILURE() << "cannot make a folder under " << utf8_path(base);
    return "";
}

void remove_tree(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove_all(native_path(path), ignored);
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream file(native_path(path), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
}

std::string read_file(const std::string &path) {
    std::ifstream file(native_path(path), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

bool file_exists(const std::string &path) {
    std::error_code ignored;
    return std::filesystem::symlink_status(native_path(path), ignored).type() !=
           std::filesystem::file_type::not_found;
}

std::string sample_bytes(std::size_t n, unsigned seed) {
    static const unsigned char special[] = {10, 13, 26, 0, 255};
    std::string bytes(n, '\0');
    unsigned x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        unsigned pick = (x >> 16) & 0xff;
        bytes[i] = static_cast<char>(pick < 40 ? special[pick % 5] : pick);
    }
    return bytes;
}

#if defined(_WIN32)

bool same_file_as(int fd, const std::string &path) {
    HANDLE named = CreateFileW(native_path(path).c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION a;
    BY_HANDLE_FILE_INFORMATION b;
    bool same = GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &a) != 0 &&
                GetFileInformationByHandle(named, &b) != 0 &&
                a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(named);
    return same;
}

#else

bool same_file_as(int fd, const std::string &path) {
    struct stat a;
    struct stat b;
    return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

#endif

namespace {

// The command line as a user would type it, for the message of a failure.
std::string shown_command(const std::vector<std::string> &args) {
    std::string line = "quenderlin";
    for (const std::string &arg : args) {
        line += " '" + arg + "'";
    }
    return line;
}

// The file the tool's standard output goes to; nullptr when it has none.
const char *output_path(const tool_setup &setup, const std::string &capture_path) {
    switch (setup.out) {
    case tool_output::captured:
        return capture_path.c_str();
    case tool_output::discarded:
        return null_device;
    case tool_output::closed:
        return nullptr;
    case tool_output::to_file:
    case tool_output::appended:
    case tool_output::in_place:
        break;
    }
    return setup.out_file.c_str();
}

#if defined(_WIN32)

// Quotes an argument so that the C runtime's parser in the child gives it back as it was. One
// without spaces, tabs or quotes goes as it is, as a user types it: a mask such as part*.bin too.
std::string command_line_word(const std::string &arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
        return arg;
    }
    std::string word = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        word.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        word += c;
    }
    word.append(backslashes * 2, '\\');
    return word + '"';
}

// UTF-16 text of UTF-8 text, converted here by the system's own call rather than the tool's.
std::wstring wide_text(const std::string &utf8) {
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                     static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        wide.data(), length);
    if (length == 0 && !utf8.empty()) {
        ADD_FAILURE() << "not UTF-8: " << utf8;
    }
    return wide;
}

HANDLE open_for_child(const char *path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(wide_text(path).c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The standard output handle for the child; a null handle when it has none.
HANDLE output_for_child(tool_output out, const char *path) {
    if (path == nullptr) {
        return nullptr;
    }
    if (out == tool_output::appended) {
        // Without write access to the data, only to its end, every write appends.
        return open_for_child(path, FILE_APPEND_DATA, OPEN_ALWAYS);
    }
    DWORD disposition = out == tool_output::discarded  ? OPEN_EXISTING
                        : out == tool_output::in_place ? OPEN_ALWAYS
                                                       : CREATE_ALWAYS;
    return open_for_child(path, GENERIC_WRITE, disposition);
}

// Starts the tool from this process; answers its process handle, or a null handle. The command
// line goes to the tool as UTF-16, as a shell hands it over, so that every name arrives whole.
// Under wine the binary's Unix path names the same file on the current drive, the one that maps
// the Unix root.
HANDLE spawn(const std::string &folder, const std::vector<std::string> &args, tool_output mode,
             const char *out_path, const char *err_path) {
    std::string command = "quenderlin";
    for (const std::string &arg : args) {
        command += ' ' + command_line_word(arg);
    }
    std::wstring wide_command = wide_text(command);
    HANDLE in = open_for_child("NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = output_for_child(mode, out_path);
    HANDLE err =
        open_for_child(err_path, GENERIC_WRITE,
                       std::string(err_path) == null_device ? OPEN_EXISTING : CREATE_ALWAYS);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in;
    start.hStdOutput = out;
    start.hStdError = err;
    PROCESS_INFORMATION process{};
    BOOL started =
        in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
        CreateProcessW(wide_text(QUENDERLIN_BINARY).c_str(), wide_command.data(), nullptr, nullptr,
                       TRUE, 0, nullptr, wide_text(folder).c_str(), &start, &process);
    for (HANDLE handle : {in, out, err}) {
        if (handle != INVALID_HANDLE_VALUE && handle != nullptr) {
            CloseHandle(handle);
        }
    }
    if (started == 0) {
        ADD_FAILURE() << "cannot start " << QUENDERLIN_BINARY << ": error " << GetLastError();
        return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

// The tool's exit status, or -1 when it crashed (an exception code, far above 255). A tool still
// running after limit is ended, and the test fails.
int finish(HANDLE process, std::chrono::milliseconds limit, const std::string &command,
           long * /* peak_kib: not told here */) {
    if (process == nullptr) {
        return -1;
    }
    if (WaitForSingleObject(process, static_cast<DWORD>(limit.count())) == WAIT_TIMEOUT) {
        TerminateProcess(process, 255);
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
        ADD_FAILURE() << command << " did not end within " << limit.count() << " ms";
        return tool_timed_out;
    }
    DWORD code = 0;
    bool exited = GetExitCodeProcess(process, &code) != 0 && code <= 255;
    CloseHandle(process);
    return exited ? static_cast<int>(code) : -1;
}

int process_id(HANDLE process) {
    if (process == nullptr) {
        return -1;
    }
    int id = static_cast<int>(GetProcessId(process));
    CloseHandle(process);
    return id;
}

// Console text in text mode: every "\n" the tool printed arrives as CR LF.
std::string console_text(const std::string &raw, const char *stream) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
            text += '\n';
            ++i;
            continue;
        }
        if (raw[i] == '\n' || raw[i] == '\r') {
            ADD_FAILURE() << "a line end on " << stream << " is not CR LF, at byte " << i;
        }
        text += raw[i];
    }
    return text;
}

#else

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

pid_t spawn(const std::string &folder, const std::vector<std::string> &args, tool_output mode,
            const char *out_path, const char *err_path) {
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
int finish(pid_t pid, std::chrono::milliseconds limit, const std::string &command, long *peak_kib) {
    if (pid < 0) {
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

int process_id(pid_t pid) {
    return pid;
}

std::string console_text(const std::string &raw, const char *) {
    return raw;
}

#endif

} // namespace

tool_result run_tool(const std::string &folder, const std::vector<std::string> &args,
                     const tool_setup &setup) {
    std::string capture = make_temp_folder();
    std::string out_path = capture + "/out";
    std::string err_path = capture + "/err";
    tool_result result{-1, "", "", -1};
    result.status =
        finish(spawn(folder, args, setup.out, output_path(setup, out_path), err_path.c_str()),
               setup.limit, shown_command(args), &result.peak_kib);
    if (setup.out == tool_output::captured) {
        result.out = console_text(read_file(out_path), "standard output");
    }
    result.err = console_text(read_file(err_path), "standard error");
    remove_tree(capture);
    return result;
}

int start_tool(const std::string &folder, const std::vector<std::string> &args) {
    return process_id(spawn(folder, args, tool_output::discarded, null_device, null_device));
}

#if !defined(_WIN32)
int wait_tool(int pid, std::chrono::milliseconds limit) {
    return finish(pid, limit, "quenderlin, started as process " + std::to_string(pid) + ",",
                  nullptr);
}
#endif

std::string banner_text() {
    return "\nQuenderlin 1.00\n"
           "Joins files byte for byte. Made by the Quenderlin developers.\n\n";
}

std::string usage_text() {
    return banner_text() +
           "   Accepted arguments:\n"
           "      [-k]    Do not delete destination file before starting. Default\n"
           "              is to delete it first\n"
           "      [-d]    Delete the source file after the copy is complete\n"
           "      [file1] Destination filename. Where all the files get thrown\n"
           "              together\n"
           "      [mask1] File mask to expand to give list of files to throw together\n"
           "              to make [file1]. You can have as many of these as you want\n"
           "              as long as they command line does not exceed 255 characters.\n"
           "              If you want more, you will need to invoke Quenderlin more\n"
           "              than once. Hey, it's a DOS limitation... :-)\n\n";
}

// The name as the tool shows it: ASCII letters upper-cased, every other byte as it was.
std::string display(std::string name) {
    for (char &c : name) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
    return name;
}

std::string opened(bool keep, const std::string &shown) {
    return banner_text() +
           (keep ? "-k switch provided. Keeping original destination file.\n\n"
                 : "-k switch NOT provided. Overwriting destination file if it exists.\n\n") +
           "Destination filename: " + shown + "\n";
}

std::string progress(const std::string &source, const std::string &dest) {
    return "Copy from " + source + " to " + dest + " in progress...";
}

std::string copied(const std::string &source, const std::string &dest) {
    return progress(source, dest) + "Complete!\n";
}

std::string removed(const std::string &source) {
    return "Now trying to delete source file " + source + "...Done!\n";
}

std::string copy_failed(const std::string &source) {
    return "\n  *** Open of source file '" + source + "' failed. ***\n";
}
