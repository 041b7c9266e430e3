// File access on Windows: the C runtime's streams, with file identity, locks and durability taken
// from the Windows API. There is no in-kernel copy here; the stream copy does all the work. Names
// arrive as UTF-8 and reach the system as UTF-16 through the wide calls alone: an ANSI call would
// pass them through the code page, which swaps a character it lacks for a look-alike and so
// names another file.
#include "transfer/file_access.hpp"

#include "common/names_windows.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

HANDLE handle_of(std::FILE *stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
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
    return wide_name(name, &path) ? _wfopen(path.c_str(), wide_mode.c_str()) : nullptr;
}

std::FILE *open_kept(const char *name, std::int16_t append, std::int16_t create) {
    std::wstring path;
    if (!wide_name(name, &path)) {
        return nullptr;
    }
    int flags = _O_WRONLY | _O_BINARY | _O_NOINHERIT | (append != 0 ? _O_APPEND : 0) |
                (create != 0 ? _O_CREAT | _O_EXCL : 0);
    int fd = _wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return nullptr;
    }
    // _fdopen never empties the file, whatever the mode says.
    std::FILE *stream = _fdopen(fd, append != 0 ? "ab" : "wb");
    if (stream == nullptr) {
        int saved = errno;
        _close(fd);
        errno = saved;
    }
    return stream;
}

int remove_named(const char *name) {
    std::wstring path;
    return wide_name(name, &path) ? _wremove(path.c_str()) : -1;
}

int empty(std::FILE *stream) {
    return _chsize_s(_fileno(stream), 0) == 0 ? 0 : -1;
}

// A lock on the file's very last possible byte, held until the process ends: another run waits
// here before it writes anything. Windows's locks bind every program's reads and writes of the
// bytes they cover, so none of the file's real bytes is locked: a program that reads or appends
// to the destination meanwhile goes on as before.
int lock(std::FILE *stream) {
    OVERLAPPED last_byte{};
    last_byte.Offset = MAXDWORD - 1;
    last_byte.OffsetHigh = MAXDWORD;
    if (LockFileEx(handle_of(stream), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &last_byte) != 0) {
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
    switch (GetFileType(handle)) {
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
    if (GetFileInformationByHandle(handle, &info) == 0) {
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

int name_facts(const char *name, file_facts *facts) {
    std::wstring path;
    if (!wide_name(name, &path)) {
        return -1;
    }
    // Opened for no access at all, so that no other program is kept from its file.
    HANDLE handle =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ENOENT;
        return -1;
    }
    int answer = describe(handle, facts);
    CloseHandle(handle);
    return answer;
}

int sync(std::FILE *stream) {
    HANDLE handle = handle_of(stream);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    // A pipe, a console or NUL is not on storage; answer as fsync does on POSIX for such files.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        errno = EINVAL;
        return -1;
    }
    // _commit hands the file's buffers to FlushFileBuffers, which writes data and metadata.
    return _commit(_fileno(stream));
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
    };
}
