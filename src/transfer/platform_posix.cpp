// File access on Linux: POSIX calls, with Linux's own for the in-kernel copy, the write lease
// and fdatasync.
#include "transfer/file_access.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int descriptor(std::FILE *stream) {
    return fileno(stream);
}

// Closes fd keeping the errno of the failure that made it go.
void close_quietly(int fd) {
    int saved = errno;
    close(fd);
    errno = saved;
}

std::FILE *open_kept(const char *name, std::int16_t append, std::int16_t create) {
    int flags =
        O_WRONLY | O_CLOEXEC | (append != 0 ? O_APPEND : 0) | (create != 0 ? O_CREAT | O_EXCL : 0);
    int fd = open(name, flags, 0666);
    if (fd < 0) {
        return nullptr;
    }
    // fdopen never empties the file, whatever the mode says.
    std::FILE *stream = fdopen(fd, append != 0 ? "ab" : "wb");
    if (stream == nullptr) {
        close_quietly(fd);
    }
    return stream;
}

int empty(std::FILE *stream) {
    return ftruncate(descriptor(stream), 0);
}

int lock(std::FILE *stream) {
    for (;;) {
        if (flock(descriptor(stream), LOCK_EX) == 0) {
            return 0;
        }
        if (errno == EINTR) {
            continue;
        }
        // A file system that keeps no locks (some network ones) still takes the bytes.
        return errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL ? 0 : -1;
    }
}

file_kind kind_of(mode_t mode) {
    if (S_ISREG(mode)) {
        return file_kind::regular;
    }
    if (S_ISFIFO(mode)) {
        return file_kind::pipe;
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return file_kind::device;
    }
    return file_kind::other;
}

void describe(const struct stat &info, file_facts *facts) {
    facts->kind = kind_of(info.st_mode);
    facts->size = info.st_size;
    facts->modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                      static_cast<std::int64_t>(info.st_mtim.tv_nsec);
    facts->volume = static_cast<std::uint64_t>(info.st_dev);
    facts->number = static_cast<std::uint64_t>(info.st_ino);
}

int facts(std::FILE *stream, file_facts *facts) {
    struct stat info;
    if (fstat(descriptor(stream), &info) != 0) {
        return -1;
    }
    describe(info, facts);
    return 0;
}

int name_facts(const char *name, file_facts *facts) {
    struct stat info;
    if (stat(name, &info) != 0) {
        return -1;
    }
    describe(info, facts);
    return 0;
}

int sync(std::FILE *stream) {
    // The size is synced with the data; the rest of the metadata does not guard any byte.
    return fdatasync(descriptor(stream));
}

int open_folder_of(const char *file_name) {
    std::string name = file_name;
    std::size_t slash = name.find_last_of('/');
    std::string folder =
        slash == std::string::npos ? std::string(".") : name.substr(0, slash == 0 ? 1 : slash);
    return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int sync_folder(int folder) {
    return fsync(folder);
}

// A write lease is granted only while no other descriptor of the file is open anywhere, and
// another process's open then waits until the lease is let go: while it is held, the end of the
// file is this process's alone. The kernel tells the holder of such an open with SIGIO, which
// would end the process; the step in progress is finished and the lease let go regardless.
int claim_end(std::FILE *stream) {
    static bool sigio_ignored = false;
    if (!sigio_ignored) {
        std::signal(SIGIO, SIG_IGN);
        sigio_ignored = true;
    }
    int fd = descriptor(stream);
    if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        return -1;
    }
    // The kernel copy refuses a descriptor in append mode; at the end, and the only writer, it
    // appends all the same.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && lseek(fd, 0, SEEK_END) >= 0 && fcntl(fd, F_SETFL, flags & ~O_APPEND) == 0) {
        return 0;
    }
    int saved = errno;
    fcntl(fd, F_SETLEASE, F_UNLCK);
    errno = saved;
    return -1;
}

int release_end(std::FILE *stream) {
    int fd = descriptor(stream);
    int flags = fcntl(fd, F_GETFL);
    int answer = flags >= 0 && fcntl(fd, F_SETFL, flags | O_APPEND) == 0 ? 0 : -1;
    int saved = errno;
    fcntl(fd, F_SETLEASE, F_UNLCK);
    errno = saved;
    return answer;
}

std::int64_t copy_range(std::FILE *in, std::FILE *out, std::size_t length) {
    return copy_file_range(descriptor(in), nullptr, descriptor(out), nullptr, length, 0);
}

} // namespace

file_access system_file_access() {
    return {open_stream,    open_kept,       empty,     lock,        close_stream,
            remove_file,    allocate_memory, facts,     name_facts,  sync,
            open_folder_of, sync_folder,     claim_end, release_end, copy_range};
}
