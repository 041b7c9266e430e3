// File access on MS-DOS, through the runtime in src/dos/. DOS has no file numbers and no links:
// a file is known by its canonical name (INT 21h/60h), which every spelling of a path to it
// shares ("out", ".\OUT", "SUB\..\OUT", "C:OUT"). There is no in-kernel copy; the stream copy
// does all the work.
#include "transfer/file_access.hpp"

#include "dos/dos_call.hpp"

#include <cerrno>
#include <cstdlib>

namespace {

// What each handle opened here was opened as: the drive and a 64-bit hash of its canonical
// name, which is all that file_facts can hold. Equal names give equal hashes, so the
// destination named again is always found; two different names that hash alike would refuse a
// source that is not the destination, which loses nothing. DOS gives a process 20 handles.
struct opened_name {
    std::uint64_t volume; // 0: not opened here, or its name could not be read
    std::uint64_t number;
};
opened_name opened[20];

std::uint64_t name_hash(const char *text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (; *text != '\0'; ++text) {
        hash = (hash ^ static_cast<unsigned char>(*text)) * 1099511628211ULL;
    }
    return hash;
}

bool is_device(int fd) {
    std::uint16_t info = 0;
    return dos_device_info(static_cast<std::uint16_t>(fd), &info) != 0 &&
           (info & dos_info_device) != 0;
}

std::FILE *open_file(const char *name, const char *mode) {
    std::FILE *stream = std::fopen(name, mode);
    if (stream == nullptr) {
        return nullptr;
    }
    auto handle = static_cast<std::size_t>(fileno(stream));
    if (handle < sizeof opened / sizeof opened[0]) {
        char canonical[128];
        opened[handle] = opened_name{};
        if (dos_canonical_name(name, canonical) != 0) {
            opened[handle].volume = static_cast<unsigned char>(canonical[0]);
            opened[handle].number = name_hash(canonical);
        }
    }
    return stream;
}

int remove_file(const char *name) {
    return std::remove(name);
}

void *allocate(std::size_t size) {
    return std::malloc(size);
}

// 68h writes the file's buffers and its folder entry to the disk. A device is not on storage:
// answered as fsync answers for such files on POSIX.
int sync_fd(int fd) {
    if (is_device(fd)) {
        errno = EINVAL;
        return -1;
    }
    if (dos_commit(static_cast<std::uint16_t>(fd)) == 0) {
        errno = EIO;
        return -1;
    }
    return 0;
}

// The commit of the file itself has written its folder entry already.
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

// A handle that was not opened here (standard output, inherited from the shell) has no name
// that DOS would tell: its facts cannot be read.
std::int16_t read_facts(std::FILE *stream, file_facts *facts) {
    int fd = fileno(stream);
    *facts = file_facts{};
    if (is_device(fd)) {
        return 1;
    }
    auto handle = static_cast<std::size_t>(fd);
    if (handle >= sizeof opened / sizeof opened[0] || opened[handle].volume == 0) {
        return 0;
    }
    // The size is where the end is; the position goes back to where it was.
    std::uint32_t here = 0;
    std::uint32_t end = 0;
    std::uint32_t ignored = 0;
    if (dos_seek(static_cast<std::uint16_t>(fd), 0, 1, &here) == 0 ||
        dos_seek(static_cast<std::uint16_t>(fd), 0, 2, &end) == 0 ||
        dos_seek(static_cast<std::uint16_t>(fd), static_cast<std::int32_t>(here), 0, &ignored) ==
            0) {
        return 0;
    }
    facts->regular = 1;
    facts->size = end;
    facts->volume = opened[handle].volume;
    facts->number = opened[handle].number;
    return 1;
}
