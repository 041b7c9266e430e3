// File access on Windows: the C runtime's streams, with file identity, locks and durability taken
// from the Windows API. There is no in-kernel copy here; the stream copy does all the work. Names
// arrive as UTF-8 and reach the system as UTF-16 through the wide calls alone: an ANSI call would
// pass them through the code page, which swaps a character it lacks for a look-alike and so
// names another file.
#include "transfer/file_access.hpp"
#include "transfer/raw_calls_windows.hpp"

#include "common/names_windows.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace {

HANDLE handle_of(std::FILE *stream) {
    return reinterpret_cast<HANDLE>(raw._get_osfhandle(_fileno(stream)));
}

// The wide form of a name, or EINVAL for a name that does not decode, which no file has.
bool wide_name(const char *name, std::wstring *path) {
    if (windows_path(name, path) == 0) {
        errno = EINVAL;
        return false;
    }
    return true;
}

std::FILE *open_source(const char *name, const char *mode) {
    std::wstring path;
    std::wstring wide_mode(mode, mode + std::strlen(mode));
    return wide_name(name, &path) ? raw._wfopen(path.c_str(), wide_mode.c_str()) : nullptr;
}

// The errno of a failed Windows call, as far as the file operations tell them apart.
int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    default:
        return EIO;
    }
}

// A stream of the C runtime over a handle of the system's; the handle is closed when it cannot
// become one.
std::FILE *stream_of(HANDLE handle, const char *mode) {
    int fd = raw._open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
        raw.CloseHandle(handle);
        errno = EMFILE;
        return nullptr;
    }
    // _fdopen never empties the file, whatever the mode says.
    std::FILE *stream = raw._fdopen(fd, mode);
    if (stream == nullptr) {
        int saved = errno;
        raw._close(fd);
        errno = saved;
    }
    return stream;
}

// What the destination's handle may do. Kept (-k), it may append and nothing else: the system
// then puts every write at the file's end as it stands at that moment, so that what another
// program appends meanwhile is never written over. The C runtime's own append mode would seek to
// the end first and write there after, a step that another writer can come between. Reading is
// asked for only because a lock needs it; writing attributes, for the time of the last change.
DWORD destination_access(std::int16_t append) {
    return append != 0 ? FILE_READ_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES |
                             FILE_WRITE_ATTRIBUTES | SYNCHRONIZE
                       : GENERIC_WRITE | FILE_READ_ATTRIBUTES;
}

std::FILE *open_kept(const char *name, std::int16_t append, std::int16_t create) {
    std::wstring path;
    if (!wide_name(name, &path)) {
        return nullptr;
    }
    // Shared for reading and writing, so that other programs may go on reading and appending to
    // it; not inherited by processes started later.
    HANDLE handle = raw.CreateFileW(
        path.c_str(), destination_access(append), FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        create != 0 ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return nullptr;
    }
    return stream_of(handle, append != 0 ? "ab" : "wb");
}

int remove_named(const char *name) {
    std::wstring path;
    return wide_name(name, &path) ? raw._wremove(path.c_str()) : -1;
}

int empty(std::FILE *stream) {
    return raw._chsize_s(_fileno(stream), 0) == 0 ? 0 : -1;
}

// A lock on the file's very last possible byte, held until the process ends: another run waits
// here before it writes anything. Windows's locks bind every program's reads and writes of the
// bytes they cover, so none of the file's real bytes is locked: a program that reads or appends
// to the destination meanwhile goes on as before.
int lock(std::FILE *stream) {
    OVERLAPPED last_byte{};
    last_byte.Offset = MAXDWORD - 1;
    last_byte.OffsetHigh = MAXDWORD;
    if (raw.LockFileEx(handle_of(stream), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &last_byte) != 0) {
        return 0;
    }
    errno = EACCES;
    return -1;
}

std::int64_t join_halves(DWORD high, DWORD low) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

// st_ino is always 0 on Windows: a file is known by its volume's serial number and its index on
// that volume, which hard links and every spelling of its name (any case, "..", "./") share.
int describe(HANDLE handle, file_facts *facts) {
    *facts = file_facts{};
    switch (raw.GetFileType(handle)) {
    case FILE_TYPE_DISK:
        break;
    case FILE_TYPE_PIPE:
        facts->kind = file_kind::pipe;
        return 0;
    case FILE_TYPE_CHAR:
        facts->kind = file_kind::device;
        return 0;
    default:
        facts->kind = file_kind::other;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (raw.GetFileInformationByHandle(handle, &info) == 0) {
        errno = EACCES;
        return -1;
    }
    facts->kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ? file_kind::regular
                                                                          : file_kind::other;
    facts->size = join_halves(info.nFileSizeHigh, info.nFileSizeLow);
    facts->modified =
        join_halves(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    facts->volume = info.dwVolumeSerialNumber;
    facts->number =
        static_cast<std::uint64_t>(join_halves(info.nFileIndexHigh, info.nFileIndexLow));
    return 0;
}

int facts(std::FILE *stream, file_facts *facts) {
    HANDLE handle = handle_of(stream);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    return describe(handle, facts);
}

// A handle on the file a name leads to, opened for no access at all, so that no other program is
// kept from its file; INVALID_HANDLE_VALUE with errno when there is none.
HANDLE open_for_a_look(const char *name) {
    std::wstring path;
    if (!wide_name(name, &path)) {
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle =
        raw.CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
    }
    return handle;
}

int name_facts(const char *name, file_facts *facts) {
    HANDLE handle = open_for_a_look(name);
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    int answer = describe(handle, facts);
    raw.CloseHandle(handle);
    return answer;
}

int sync(std::FILE *stream) {
    HANDLE handle = handle_of(stream);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    // A pipe, a console or NUL is not on storage; answer as fsync does on POSIX for such files.
    if (raw.GetFileType(handle) != FILE_TYPE_DISK) {
        errno = EINVAL;
        return -1;
    }
    // _commit hands the file's buffers to FlushFileBuffers, which writes data and metadata.
    return raw._commit(_fileno(stream));
}

// The full name of the file open on the handle.
int final_path(HANDLE handle, std::wstring *path) {
    DWORD needed = raw.GetFinalPathNameByHandleW(handle, nullptr, 0, VOLUME_NAME_DOS);
    path->assign(needed, L'\0');
    DWORD length =
        needed == 0 ? 0
                    : raw.GetFinalPathNameByHandleW(handle, path->data(), needed, VOLUME_NAME_DOS);
    if (length == 0 || length >= needed) {
        errno = errno_of(GetLastError());
        return -1;
    }
    path->resize(length);
    return 0;
}

// The mark of a join is kept in a stream of the destination, "NAME:quenderlin.join", which NTFS
// keeps with the file under every name and link it has. Where no stream can be made (FAT and
// exFAT volumes, wine's drives), it is the hidden file ".NAME.quenderlin" beside it. Both are
// named after the file's full name as the system resolves it, through any link and in its own
// letter case, and written as any file is.
constexpr std::wstring_view mark_suffix = L".quenderlin";

// An earlier version marked a destination that held bytes of removed sources with an empty
// stream, "NAME:quenderlin.held": such a mark still refuses a run without -k, and goes when a
// join on the file completes. Its path is taken from the open handle.
bool earlier_mark_of(std::FILE *stream, std::wstring *path) {
    HANDLE handle = handle_of(stream);
    DWORD flags = 0;
    if (handle == INVALID_HANDLE_VALUE || raw.GetFileType(handle) != FILE_TYPE_DISK ||
        raw.GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr,
                                          0) == 0 ||
        (flags & FILE_NAMED_STREAMS) == 0 || final_path(handle, path) != 0) {
        return false;
    }
    *path += L":quenderlin.held";
    return true;
}

int read_mark(std::FILE *stream, char *text, std::size_t room) {
    std::wstring path;
    if (!earlier_mark_of(stream, &path) ||
        raw.GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        errno = ENOTSUP;
        return -1;
    }
    static const char removed[] = "sources removed";
    std::size_t length = std::min(room, sizeof removed - 1);
    std::memcpy(text, removed, length);
    return static_cast<int>(length);
}

int remove_mark(std::FILE *stream) {
    std::wstring path;
    if (!earlier_mark_of(stream, &path) || raw.DeleteFileW(path.c_str()) != 0 ||
        GetLastError() == ERROR_FILE_NOT_FOUND) {
        return 0;
    }
    errno = errno_of(GetLastError());
    return -1;
}

int mark_file_of(const char *dest, std::string *path, std::string *owner) {
    HANDLE handle = open_for_a_look(dest);
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    std::wstring full;
    DWORD flags = 0;
    bool streams = raw.GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags,
                                                     nullptr, 0) != 0 &&
                   (flags & FILE_NAMED_STREAMS) != 0;
    int answer = final_path(handle, &full);
    raw.CloseHandle(handle);
    if (answer != 0) {
        return -1;
    }
    std::size_t slash = full.find_last_of(L"\\/");
    std::wstring mark = streams ? full + L":quenderlin.join"
                                : full.substr(0, slash + 1) + L"." + full.substr(slash + 1) +
                                      std::wstring(mark_suffix);
    *owner = utf8_from_utf16(full);
    *path = utf8_from_utf16(mark);
    return 0;
}

// The last part of a name, after its folder.
std::string_view last_part(std::string_view name) {
    return name.substr(name.find_last_of("\\/") + 1);
}

int is_mark_file(const char *name) {
    std::string_view last = last_part(name);
    std::string_view suffix = ".quenderlin";
    if (last.size() <= suffix.size() + 1 || last[0] != '.') {
        return 0;
    }
    std::string_view end = last.substr(last.size() - suffix.size());
    return std::equal(
               end.begin(), end.end(), suffix.begin(),
               [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; })
               ? 1
               : 0;
}

// A stream has no attributes of its own: those of its file are left alone.
int hide(const char *name) {
    std::string_view last = last_part(name);
    if (last.find(':') != std::string_view::npos) {
        return 0;
    }
    std::wstring path;
    if (!wide_name(name, &path)) {
        return -1;
    }
    DWORD attributes = raw.GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        raw.SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN) == 0) {
        errno = errno_of(GetLastError());
        return -1;
    }
    return 0;
}

// A handle kept for appending alone may not set the file's end: the cut goes through a handle of
// its own on the same file, found by its full name.
int cut(std::FILE *stream, std::int64_t length) {
    if (raw._chsize_s(_fileno(stream), length) == 0) {
        return 0;
    }
    std::wstring file_path;
    if (final_path(handle_of(stream), &file_path) != 0) {
        return -1;
    }
    HANDLE writer = raw.CreateFileW(file_path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return -1;
    }
    LARGE_INTEGER at{};
    at.QuadPart = length;
    bool done =
        raw.SetFilePointerEx(writer, at, nullptr, FILE_BEGIN) != 0 && raw.SetEndOfFile(writer) != 0;
    DWORD error = GetLastError();
    raw.CloseHandle(writer);
    if (!done) {
        errno = errno_of(error);
        return -1;
    }
    return 0;
}

// Standard output goes to NUL from here on. What waits in its buffer is written there too when it
// is flushed: the file standard output was never sees it.
int drop_report() {
    int null_device = raw._open("NUL", _O_WRONLY | _O_BINARY);
    if (null_device < 0) {
        return -1;
    }
    int answer = raw._dup2(null_device, _fileno(stdout));
    raw._close(null_device);
    return answer == 0 ? 0 : -1;
}

} // namespace

// Windows gives an ordinary process no call that makes a folder entry durable on its own (a
// volume flush needs administrator rights); the file's own flush is as far as it goes. There is
// no in-kernel copy, no batch of reads and no hole to keep: the stream copy does all the work.
file_access system_file_access() {
    return {
        .open = open_source,
        .open_kept = open_kept,
        .empty = empty,
        .lock = lock,
        .close = close_stream,
        .remove = remove_named,
        .allocate = allocate_memory,
        .facts = facts,
        .name_facts = name_facts,
        .sync = sync,
        .read_mark = read_mark,
        .remove_mark = remove_mark,
        .mark_file_of = mark_file_of,
        .is_mark_file = is_mark_file,
        .hide = hide,
        .cut = cut,
        .drop_report = drop_report,
    };
}
