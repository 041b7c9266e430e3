// File access on POSIX systems; the in-kernel copy exists on Linux only.
#include "transfer/file_access.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

int sync_fd(int fd) {
#if defined(__linux__)
    // The size is synced with the data; the rest of the metadata does not guard any byte.
    return fdatasync(fd);
#else
    return fsync(fd);
#endif
}

int sync_folder_of(const char *file_name) {
    // The entry to keep is the file's own, wherever a symbolic link led the opening.
    char *resolved = realpath(file_name, nullptr);
    std::string name = resolved != nullptr ? resolved : file_name;
    std::free(resolved);
    std::size_t slash = name.find_last_of('/');
    std::string folder =
        slash == std::string::npos ? std::string(".") : name.substr(0, slash == 0 ? 1 : slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return -1;
    }
    int answer = fsync(fd);
    int saved = errno;
    close(fd);
    errno = saved;
    return answer;
}

std::int64_t copy_range(int in_fd, int out_fd, std::size_t length) {
#if defined(__linux__)
    return copy_file_range(in_fd, nullptr, out_fd, nullptr, length, 0);
#else
    (void)in_fd, (void)out_fd, (void)length;
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

file_access system_file_access() {
    return {open_file, remove_file, allocate, sync_fd, sync_folder_of, copy_range};
}

std::int16_t read_facts(std::FILE *stream, file_facts *facts) {
    struct stat info;
    if (fstat(fileno(stream), &info) != 0) {
        return 0;
    }
    facts->regular = S_ISREG(info.st_mode) ? 1 : 0;
    facts->size = info.st_size;
    facts->volume = static_cast<std::uint64_t>(info.st_dev);
    facts->number = static_cast<std::uint64_t>(info.st_ino);
    return 1;
}
