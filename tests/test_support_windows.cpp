// The test support's calls that differ on Windows: starting and waiting for the tool through
// the Win32 process calls, and telling files apart by volume and file index.
#include "test_process.hpp"
#include "test_support.hpp"
#include "transfer_fixture.hpp"

#define WIN32_LEAN_AND_MEAN
#include <filesystem>
#include <io.h>
#include <windows.h>

const char *const null_device = "NUL";

const std::vector<path_kind> copy_paths_here = {path_kind::stream};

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

namespace {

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

} // namespace

namespace {

// Starts program (the command line's first word, found on the PATH, when null) with the command
// line in folder, its standard streams on the handles given, which are closed here whatever comes
// of it; answers its process, or no_process after failing the test.
tool_process start_child(const wchar_t *program, std::wstring command, const std::wstring &folder,
                         HANDLE in, HANDLE out, HANDLE err) {
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in;
    start.hStdOutput = out;
    start.hStdError = err;
    PROCESS_INFORMATION process{};
    BOOL started = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE &&
                   err != INVALID_HANDLE_VALUE &&
                   CreateProcessW(program, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  folder.c_str(), &start, &process);
    DWORD error = GetLastError();
    for (HANDLE handle : {in, out, err == out ? INVALID_HANDLE_VALUE : err}) {
        if (handle != INVALID_HANDLE_VALUE && handle != nullptr) {
            CloseHandle(handle);
        }
    }
    if (started == 0) {
        ADD_FAILURE() << "cannot start " << utf8_path(command) << ": error " << error;
        return no_process;
    }
    CloseHandle(process.hThread);
    return reinterpret_cast<tool_process>(process.hProcess);
}

} // namespace

// Starts the tool from this process; answers its process handle, or a null handle. The command
// line goes to the tool as UTF-16, as a shell hands it over, so that every name arrives whole.
// Under wine the binary's Unix path names the same file on the current drive, the one that maps
// the Unix root.
tool_process spawn_tool(const std::string &folder, const std::vector<std::string> &args,
                        tool_output mode, const char *out_path, const char *err_path) {
    std::string command = "quenderlin";
    for (const std::string &arg : args) {
        command += ' ' + command_line_word(arg);
    }
    HANDLE in = open_for_child("NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = output_for_child(mode, out_path);
    HANDLE err =
        open_for_child(err_path, GENERIC_WRITE,
                       std::string(err_path) == null_device ? OPEN_EXISTING : CREATE_ALWAYS);
    return start_child(wide_text(QUENDERLIN_BINARY).c_str(), wide_text(command), wide_text(folder),
                       in, out, err);
}

tool_process spawn_in_cmd(const std::string &folder, const std::string &line,
                          const char *out_path) {
    HANDLE in = open_for_child("NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = open_for_child(out_path, GENERIC_WRITE, CREATE_ALWAYS);
    std::wstring where = std::filesystem::absolute(native_path(folder)).wstring();
    return start_child(nullptr, L"cmd.exe /c " + wide_text(line), where, in, out, out);
}

// The tool's exit status, or -1 when it crashed (an exception code, far above 255). A tool still
// running after limit is ended, and the test fails.
int finish_tool(tool_process started, std::chrono::milliseconds limit, const std::string &command,
                long * /* peak_kib: not told here */) {
    if (started == no_process) {
        return -1;
    }
    auto process = reinterpret_cast<HANDLE>(started);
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

int tool_process_id(tool_process started) {
    if (started == no_process) {
        return -1;
    }
    auto process = reinterpret_cast<HANDLE>(started);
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