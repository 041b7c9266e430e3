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
    std::string name = file_name;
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

std::int64_t copy_range(int in_fd, int out_fd, std::int64_t *out_offset, std::size_t length) {
#if defined(__linux__)
    off_t offset = *out_offset;
    ssize_t n = copy_file_range(in_fd, nullptr, out_fd, &offset, length, 0);
    *out_offset = offset;
    return n;
#else
    (void)in_fd, (void)out_fd, (void)out_offset, (void)length;
    errno = ENOSYS;
    return -1;
#endif
}

int stat_of(std::FILE *stream, struct stat *info) {
    return fstat(fileno(stream), info);
}

} // namespace

file_access system_file_access() {
    return {open_file, remove_file, allocate, sync_fd, sync_folder_of, copy_range};
}

std::int16_t is_regular_file(std::FILE *stream) {
    struct stat info;
    return stat_of(stream, &info) == 0 && S_ISREG(info.st_mode) ? 1 : 0;
}

std::int16_t same_file(std::FILE *a, std::FILE *b) {
    struct stat info_a;
    struct stat info_b;
    if (stat_of(a, &info_a) != 0 || stat_of(b, &info_b) != 0) {
        return 0;
    }
    return info_a.st_dev == info_b.st_dev && info_a.st_ino == info_b.st_ino ? 1 : 0;
}

std::int64_t file_size(std::FILE *stream) {
    struct stat info;
    if (stat_of(stream, &info) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    return info.st_size;
}
