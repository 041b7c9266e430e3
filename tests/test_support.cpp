#include "test_support.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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
            return (base / name).string();
        }
    }
    ADD_FAILURE() << "cannot make a folder under " << base.string();
    return "";
}

void remove_tree(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
}

std::string read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

bool file_exists(const std::string &path) {
    std::error_code ignored;
    return std::filesystem::symlink_status(path, ignored).type() !=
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
    HANDLE named =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

#if defined(_WIN32)

// Quotes an argument so that the C runtime's parser in the child gives it back as it was. A mask
// such as part*.bin goes unquoted, as cmd.exe passes it, so that the child expands it.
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

HANDLE open_for_child(const char *path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherited, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts the tool from this process; answers its process handle, or a null handle. Under wine the
// binary's Unix path names the same file on the current drive, the one that maps the Unix root.
HANDLE spawn(const std::string &folder, const std::vector<std::string> &args, const char *out_path,
             const char *err_path) {
    std::string command = "quenderlin";
    for (const std::string &arg : args) {
        command += ' ' + command_line_word(arg);
    }
    HANDLE in = open_for_child("NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = open_for_child(out_path, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = open_for_child(err_path, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in;
    start.hStdOutput = out;
    start.hStdError = err;
    PROCESS_INFORMATION process{};
    BOOL started = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE &&
                   err != INVALID_HANDLE_VALUE &&
                   CreateProcessA(QUENDERLIN_BINARY, command.data(), nullptr, nullptr, TRUE, 0,
                                  nullptr, folder.c_str(), &start, &process);
    for (HANDLE handle : {in, out, err}) {
        if (handle != INVALID_HANDLE_VALUE) {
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

// The tool's exit status, or -1 when it crashed (an exception code, far above 255).
int wait_for(HANDLE process) {
    DWORD code = 0;
    bool exited = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 &&
                  GetExitCodeProcess(process, &code) != 0 && code <= 255;
    CloseHandle(process);
    return exited ? static_cast<int>(code) : -1;
}

int process_id(HANDLE process) {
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

pid_t spawn(const std::string &folder, const std::vector<std::string> &args, const char *out_path,
            const char *err_path) {
    std::vector<char *> argv;
    std::string name = "quenderlin";
    argv.push_back(name.data());
    std::vector<std::string> copies = args;
    for (std::string &arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(folder.c_str()) != 0) {
            _exit(127);
        }
        execv(QUENDERLIN_BINARY, argv.data());
        _exit(127);
    }
    return pid;
}

int wait_for(pid_t pid) {
    int wait_status = 0;
    if (pid > 0 && waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    return -1;
}

int process_id(pid_t pid) {
    return pid;
}

std::string console_text(const std::string &raw, const char *) {
    return raw;
}

#endif

} // namespace

tool_result run_tool(const std::string &folder, const std::vector<std::string> &args) {
    std::string capture = make_temp_folder();
    std::string out_path = capture + "/out";
    std::string err_path = capture + "/err";
    tool_result result{-1, "", ""};
    result.status = wait_for(spawn(folder, args, out_path.c_str(), err_path.c_str()));
    result.out = console_text(read_file(out_path), "standard output");
    result.err = console_text(read_file(err_path), "standard error");
    remove_tree(capture);
    return result;
}

int start_tool(const std::string &folder, const std::vector<std::string> &args) {
    return process_id(spawn(folder, args, null_device, null_device));
}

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
