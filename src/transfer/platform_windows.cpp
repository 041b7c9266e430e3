// File access on Windows: the C runtime's streams, with file identity and durability taken from
// the Windows API. There is no in-kernel copy here; the stream copy does all the work.
#include "transfer/file_access.hpp"

#include <cerrno>
#include <cstdlib>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

std::FILE *open_file(const char *name, const char *mode) {
    return std::fopen(name, mode);
}

int remove_file(const char *name) {
    return std::remove(name);
}

void *allocate(std::size_t size) {
    return std::malloc(size);
}

HANDLE handle_of(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

int sync_fd(int fd) {
    HANDLE handle = handle_of(fd);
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
    return _commit(fd);
}

// Windows gives an ordinary process no call that makes a folder entry durable on its own (a
// volume flush needs administrator rights); the file's own flush is as far as it goes.
int sync_folder_of(const char *) {
    return 0;
}

std::int64_t copy_range(int, int, std::size_t) {
    errno = ENOSYS;
    return -1;
}

} // namespace

file_access system_file_access() {
    return {open_file, remove_file, allocate, sync_fd, sync_folder_of, copy_range};
}

// st_ino is always 0 on Windows: a file is known by its volume's serial number and its index on
// that volume, which hard links and every spelling of its name (any case, "..", "./") share.
std::int16_t read_facts(std::FILE *stream, file_facts *facts) {
    HANDLE handle = handle_of(_fileno(stream));
    if (handle == INVALID_HANDLE_VALUE) {
        return 0;
    }
    *facts = file_facts{};
    // A pipe, a console or NUL is not a file on a volume, and has no identity to compare.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        return 1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info) == 0) {
        return 0;
    }
    facts->regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ? 1 : 0;
    facts->size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                            info.nFileSizeLow);
    facts->volume = info.dwVolumeSerialNumber;
    facts->number = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return 1;
}
