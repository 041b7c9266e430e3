// File access on MS-DOS, through the runtime in src/dos/. DOS has no file numbers and no links:
// a file is known by its canonical name (INT 21h/60h), which every spelling of a path to it
// shares ("out", ".\OUT", "SUB\..\OUT", "C:OUT"). One program runs at a time: there are no other
// writers to lock out, and no in-kernel copy; the stream copy does all the work.
#include "transfer/file_access.hpp"

#include "dos/dos_call.hpp"

#include <cerrno>

namespace {

// A file's identity: its drive and a 64-bit hash of its canonical name, which is all that
// file_facts can hold. Equal names give equal hashes, so the destination named again is always
// found; two different names that hash alike would refuse a source that is not the destination,
// which loses nothing.
struct identity {
    std::uint64_t volume; // 0: not known
    std::uint64_t number;
};

// The identity of each handle opened here; DOS gives a process 20 handles.
identity opened[20];

std::uint64_t name_hash(const char *text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (; *text != '\0'; ++text) {
        hash = (hash ^ static_cast<unsigned char>(*text)) * 1099511628211ULL;
    }
    return hash;
}

identity identity_of(const char *name) {
    char canonical[128];
    if (dos_canonical_name(name, canonical) == 0) {
        return {};
    }
    return {static_cast<unsigned char>(canonical[0]), name_hash(canonical)};
}

std::uint16_t handle_of(std::FILE *stream) {
    return static_cast<std::uint16_t>(fileno(stream));
}

void remember(std::FILE *stream, const char *name) {
    std::uint16_t handle = handle_of(stream);
    if (handle < sizeof opened / sizeof opened[0]) {
        opened[handle] = identity_of(name);
    }
}

bool is_device(std::uint16_t handle) {
    std::uint16_t info = 0;
    return dos_device_info(handle, &info) != 0 && (info & dos_info_device) != 0;
}

void set_errno() {
    errno = dos_errno();
}

std::FILE *open_file(const char *name, const char *mode) {
    std::FILE *stream = open_stream(name, mode);
    if (stream != nullptr) {
        remember(stream, name);
    }
    return stream;
}

std::FILE *open_kept(const char *name, std::int16_t append, std::int16_t create) {
    std::uint16_t handle = 0;
    // 5Bh creates a file only where none exists; 3Ch would empty one that does.
    bool opened = create != 0 ? dos_create_new(name, &handle) != 0
                              : dos_open(name, dos_write_only, &handle) != 0;
    if (!opened) {
        set_errno();
        return nullptr;
    }
    std::FILE *stream = fdopen(handle, append != 0 ? "ab" : "wb");
    if (stream == nullptr) {
        dos_close(handle);
        return nullptr;
    }
    remember(stream, name);
    return stream;
}

// A write of no bytes cuts the file off where the handle stands: at its start.
int empty(std::FILE *stream) {
    std::uint32_t position = 0;
    std::uint16_t done = 0;
    if (dos_seek(handle_of(stream), 0, 0, &position) == 0 ||
        dos_write(handle_of(stream), "", 0, &done) == 0) {
        set_errno();
        return -1;
    }
    return 0;
}

int lock(std::FILE *) {
    return 0;
}

int describe_named(const identity &known, std::uint16_t handle, file_facts *facts) {
    *facts = file_facts{};
    if (known.volume == 0) {
        errno = EBADF;
        return -1;
    }
    // The size is where the end is; the position goes back to where it was.
    std::uint32_t here = 0;
    std::uint32_t end = 0;
    std::uint32_t ignored = 0;
    if (dos_seek(handle, 0, 1, &here) == 0 || dos_seek(handle, 0, 2, &end) == 0 ||
        dos_seek(handle, static_cast<std::int32_t>(here), 0, &ignored) == 0) {
        set_errno();
        return -1;
    }
    facts->kind = file_kind::regular;
    facts->size = end;
    facts->volume = known.volume;
    facts->number = known.number;
    return 0;
}

// A device (the console, NUL) has no identity. A handle that was not opened here (standard
// output, inherited from the shell) has no name that DOS would tell: its facts cannot be read.
int facts(std::FILE *stream, file_facts *facts) {
    std::uint16_t handle = handle_of(stream);
    if (is_device(handle)) {
        *facts = file_facts{};
        facts->kind = file_kind::device;
        return 0;
    }
    identity known = handle < sizeof opened / sizeof opened[0] ? opened[handle] : identity{};
    return describe_named(known, handle, facts);
}

// Opened for a look at its size; a name that leads to a device is a device.
int name_facts(const char *name, file_facts *facts) {
    std::uint16_t handle = 0;
    if (dos_open(name, dos_read_only, &handle) == 0) {
        set_errno();
        return -1;
    }
    int answer = 0;
    if (is_device(handle)) {
        *facts = file_facts{};
        facts->kind = file_kind::device;
    } else {
        answer = describe_named(identity_of(name), handle, facts);
    }
    dos_close(handle);
    return answer;
}

// 68h writes the file's buffers and its folder entry to the disk. A device is not on storage:
// answered as fsync answers for such files on POSIX.
int sync(std::FILE *stream) {
    std::uint16_t handle = handle_of(stream);
    if (is_device(handle)) {
        errno = EINVAL;
        return -1;
    }
    if (dos_commit(handle) == 0) {
        errno = EIO;
        return -1;
    }
    return 0;
}

} // namespace

// The commit of the file itself writes its folder entry.
file_access system_file_access() {
    return {
        .open = open_file,
        .open_kept = open_kept,
        .empty = empty,
        .lock = lock,
        .close = close_stream,
        .remove = remove_file,
        .allocate = allocate_memory,
        .facts = facts,
        .name_facts = name_facts,
        .sync = sync,
    };
}
