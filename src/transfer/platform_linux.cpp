// The calls beyond POSIX: Linux's in-kernel copy, read and write leases, holes, extended
// attributes, the kinds of file system, and io_uring for batches of small sources. Each is built
// where it was found when configuring (QUENDERLIN_HAVE_*, from cmake/system_calls.cmake), so that
// this file builds on any POSIX system, with what it finds there.
#include "transfer/platform_posix.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iterator>
#if QUENDERLIN_HAVE_SCHED_AFFINITY
#include <sched.h>
#endif
#include <sys/stat.h>
#include <unistd.h>
#if QUENDERLIN_HAVE_PUNCH_HOLE
#include <linux/falloc.h>
#endif
#if QUENDERLIN_HAVE_XATTR
#include <sys/xattr.h>
#endif
#if QUENDERLIN_HAVE_PSEUDO_FILE_SYSTEMS
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#if QUENDERLIN_HAVE_IO_URING
#include <liburing.h>
#endif

namespace {

#if QUENDERLIN_HAVE_LEASES
// The destination's flags before its end was claimed, put back when it is let go.
int flags_before_claim = 0;

// The read lease of the source being watched, and whether another program broke it.
volatile std::sig_atomic_t watched = -1;
volatile std::sig_atomic_t watch_broken = 0;

// The kernel tells of a lease to break with SIGIO, whose default would end the process. A broken
// watch is let go at once, so that the program that opened the source goes on without waiting,
// and the source is then kept; a claimed end is let go by its step, which is kept short.
void on_lease_break(int) {
    int saved = errno;
    int fd = watched;
    if (fd >= 0 && raw.fcntl(fd, F_GETLEASE, 0) != F_RDLCK) {
        raw.fcntl(fd, F_SETLEASE, F_UNLCK);
        watch_broken = 1;
    }
    errno = saved;
}

void take_lease_breaks() {
    static bool taken = false;
    if (!taken) {
        struct sigaction action {};
        action.sa_handler = on_lease_break;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        raw.sigaction(SIGIO, &action, nullptr);
        taken = true;
    }
}

// A write lease is granted only while no other descriptor of the file is open anywhere, and
// another process's open then waits until the lease is let go: while it is held, the end of the
// file is this process's alone.
int claim_end(std::FILE *stream) {
    take_lease_breaks();
    int fd = descriptor(stream);
    if (raw.fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        return -1;
    }
    // The kernel copy refuses a descriptor in append mode; at the end, and the only writer, it
    // appends all the same.
    int flags = raw.fcntl(fd, F_GETFL, 0);
    if (flags >= 0 && raw.lseek(fd, 0, SEEK_END) >= 0 &&
        raw.fcntl(fd, F_SETFL, flags & ~O_APPEND) == 0) {
        flags_before_claim = flags;
        return 0;
    }
    int saved = errno;
    raw.fcntl(fd, F_SETLEASE, F_UNLCK);
    errno = saved;
    return -1;
}

int release_end(std::FILE *stream) {
    int fd = descriptor(stream);
    int answer = raw.fcntl(fd, F_SETFL, flags_before_claim) == 0 ? 0 : -1;
    int saved = errno;
    raw.fcntl(fd, F_SETLEASE, F_UNLCK);
    errno = saved;
    return answer;
}

// A read lease on a source, on a descriptor of its own that outlives the source's stream: granted
// while no other program has the file open for writing, and broken by any that opens it so (or
// cuts it) afterwards, which waits meanwhile until the lease is let go, or the system's lease
// break time has passed. Not granted on a file of another owner without CAP_LEASE.
int watch(std::FILE *stream) {
    take_lease_breaks();
    int fd = raw.fcntl(descriptor(stream), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    watch_broken = 0;
    watched = fd;
    if (raw.fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        watched = -1;
        close_quietly(fd);
        return -1;
    }
    return fd;
}

int watch_intact(int watch) {
    return watch_broken == 0 && raw.fcntl(watch, F_GETLEASE, 0) == F_RDLCK ? 1 : 0;
}

int end_watch(int watch) {
    watched = -1;
    raw.fcntl(watch, F_SETLEASE, F_UNLCK);
    return raw.close(watch);
}

#endif

#if QUENDERLIN_HAVE_COPY_FILE_RANGE
std::int64_t copy_range(std::FILE *in, std::FILE *out, std::size_t length) {
    return raw.copy_file_range(descriptor(in), nullptr, descriptor(out), nullptr, length, 0);
}

#endif

#if QUENDERLIN_HAVE_SEEK_DATA
// Puts the position back where the look at holes began, keeping the errno of its failure: the
// caller then copies on from there, with no byte skipped.
int holes_unknown(int fd, off_t from) {
    int saved = errno;
    raw.lseek(fd, from, SEEK_SET);
    errno = saved;
    return -1;
}

int next_data(std::FILE *in, std::int64_t *start, std::int64_t *end) {
    int fd = descriptor(in);
    off_t from = raw.lseek(fd, 0, SEEK_CUR);
    if (from < 0) {
        return -1;
    }
    off_t data = raw.lseek(fd, from, SEEK_DATA);
    if (data < 0) {
        // ENXIO: no data from here on, only a hole up to the end (or the end itself).
        off_t size = errno == ENXIO ? raw.lseek(fd, 0, SEEK_END) : -1;
        if (size < 0) {
            return holes_unknown(fd, from);
        }
        *start = *end = size;
        return 0;
    }
    // SEEK_HOLE moves the position too: it goes back to the data.
    off_t hole = raw.lseek(fd, data, SEEK_HOLE);
    if (hole < 0 || raw.lseek(fd, data, SEEK_SET) != data) {
        return holes_unknown(fd, from);
    }
    *start = data;
    *end = hole;
    return 0;
}

// Writes zeros over [from, to): the bytes another program put in the range of a hole.
int write_zeros(int fd, off_t from, off_t to) {
    static const char zeros[16384] = {};
    while (from < to) {
        auto n = static_cast<std::size_t>(std::min<off_t>(to - from, sizeof zeros));
        ssize_t written = raw.pwrite(fd, zeros, n, from);
        if (written <= 0) {
            return -1;
        }
        from += written;
    }
    return 0;
}

// Makes [from, to) a hole: its blocks are given back and it reads as zeros.
int punch_hole([[maybe_unused]] int fd, [[maybe_unused]] off_t from, [[maybe_unused]] off_t to) {
#if QUENDERLIN_HAVE_PUNCH_HOLE
    if (from < to) {
        return raw.fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from);
    }
    return 0;
#else
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// The hole's last byte is written as a zero, which makes the file at least that long and never
// shorter, whatever another program does meanwhile; the rest of the range is then made a hole.
// That gives back blocks that some file systems (XFS) hold past a file's end for the writes they
// expect next, and turns into zeros what another program appended there meanwhile: a destination
// that is not appended is written at the copy's own position, and a hole of the source reads as
// zeros in the join. Where no hole can be made, such bytes are written over with zeros.
int extend(std::FILE *out, std::int64_t length) {
    int fd = descriptor(out);
    off_t at = raw.lseek(fd, 0, SEEK_CUR);
    struct stat info;
    if (at < 0 || length <= 0 || raw.fstat(fd, &info) != 0) {
        return -1;
    }
    off_t end = at + length;
    if (raw.pwrite(fd, "", 1, end - 1) != 1) {
        return -1;
    }
    if (punch_hole(fd, at, end - 1) != 0 && info.st_size > at &&
        write_zeros(fd, at, std::min<off_t>(info.st_size, end - 1)) != 0) {
        return -1;
    }
    return raw.lseek(fd, end, SEEK_SET) == end ? 0 : -1;
}

#endif

#if QUENDERLIN_HAVE_XATTR
// The mark of a join is an extended attribute in the user's namespace. A file system that keeps
// none (vfat, ramfs, some network ones) answers ENOTSUP.
constexpr const char *join_mark_name = "user.quenderlin.held";

int read_mark(std::FILE *stream, char *text, std::size_t room) {
    ssize_t length = raw.fgetxattr(descriptor(stream), join_mark_name, text, room);
    if (length < 0) {
        return errno == ENODATA ? 0 : -1;
    }
    return static_cast<int>(length);
}

// fsync, not fdatasync: the mark is metadata, which fdatasync may leave behind.
int write_mark(std::FILE *stream, const char *text, std::size_t length) {
    int fd = descriptor(stream);
    if (raw.fsetxattr(fd, join_mark_name, text, length, 0) != 0) {
        return -1;
    }
    return raw.fsync(fd);
}

int remove_mark(std::FILE *stream) {
    if (raw.fremovexattr(descriptor(stream), join_mark_name) == 0 || errno == ENODATA ||
        errno == ENOTSUP) {
        return 0;
    }
    return -1;
}

#endif

#if QUENDERLIN_HAVE_IO_URING
// Each thread that reads ahead has a ring of its own, set up when it first needs one, so that
// threads never wait for one another in the kernel. Where the kernel has no io_uring, lacks an
// operation a batch needs, or refuses it (a container's filter, the io_uring_disabled setting), the
// ring stays refused for the thread, with the errno of the refusal.
constexpr int ring_entries = 64;
// The files one pass takes: each needs up to two entries, a read and a close.
constexpr int pass_files = ring_entries / 2;
thread_local struct io_uring ring;
thread_local int ring_state = 0; // 1 ready, -1 refused
thread_local int ring_refusal = ENOSYS;
// A thread reads its batches one call at a time, which costs nothing to set up, until one of them
// waits for a disk (ring_after_per_source): the ring then lets the reads of a batch wait together,
// where one call at a time waits for each in turn. From the cache, a ring and its mappings gain
// nothing.
thread_local bool ring_wanted = false;

int refuse_ring(int error) {
    if (ring_state > 0) {
        raw.io_uring_queue_exit(&ring);
    }
    ring_state = -1;
    ring_refusal = error;
    errno = error;
    return -1;
}

int start_ring() {
    if (ring_state == 0) {
        int answer = raw.io_uring_queue_init(ring_entries, &ring, 0);
        if (answer != 0) {
            return refuse_ring(-answer);
        }
        ring_state = 1;
        io_uring_probe *probe = raw.io_uring_get_probe_ring(&ring);
        bool able = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_OPENAT) != 0 &&
                    io_uring_opcode_supported(probe, IORING_OP_READ) != 0 &&
                    io_uring_opcode_supported(probe, IORING_OP_CLOSE) != 0;
        io_uring_free_probe(probe);
        if (!able) {
            return refuse_ring(ENOSYS);
        }
    }
    if (ring_state < 0) {
        errno = ring_refusal;
        return -1;
    }
    return 0;
}

int end_ring() {
    if (ring_state > 0) {
        raw.io_uring_queue_exit(&ring);
    }
    ring_state = 0;
    ring_wanted = false;
    return 0;
}

// Hands the prepared entries to the kernel, waits for all of them, and passes each completion to
// take. A ring that takes less than it was given is given up for the thread, once what it took
// has ended: until then the kernel may still write to the memory the entries name.
template <typename Take> int run_ring(int prepared, Take &&take) {
    int submitted = raw.io_uring_submit_and_wait(&ring, static_cast<unsigned>(prepared));
    while (submitted == -EINTR) {
        submitted = raw.io_uring_submit_and_wait(&ring, static_cast<unsigned>(prepared));
    }
    if (submitted < 0) {
        return refuse_ring(-submitted);
    }
    for (int seen = 0; seen < submitted; ++seen) {
        io_uring_cqe *done = nullptr;
        int answer = raw.io_uring_wait_cqe(&ring, &done);
        while (answer == -EINTR) {
            answer = raw.io_uring_wait_cqe(&ring, &done);
        }
        if (answer != 0) {
            return refuse_ring(-answer);
        }
        take(io_uring_cqe_get_data64(done), done->res);
        io_uring_cqe_seen(&ring, done);
    }
    return submitted == prepared ? 0 : refuse_ring(EIO);
}

// Closes what the first pass opened, when the second cannot run.
void close_opened(const int *descriptors, int count) {
    for (int i = 0; i < count; ++i) {
        if (descriptors[i] >= 0) {
            raw.close(descriptors[i]);
        }
    }
}

// A source of a batch, opened as fd (-1 when it could not be): described by its descriptor, and
// answers whether it is to be read. One that is not a regular file whose size tells its bytes is
// kept open for its own turn, never closed unread: a FIFO's writer, let go by the opening, then
// writes to the reader that will read it.
bool opened_for_reading(ahead_read &source, int fd) {
    source.got = -1;
    source.kept_open = -1;
    source.facts = file_facts{};
    if (fd < 0) {
        return false;
    }
    if (describe_descriptor(fd, &source.facts) != 0 || source.facts.kind != file_kind::regular ||
        !source.facts.size_known) {
        source.kept_open = fd;
        return false;
    }
    return true;
}

// A batch read one call at a time: open, describe, read, close, as the ring's passes do.
void read_each(ahead_read *batch, int count) {
    for (int i = 0; i < count; ++i) {
        ahead_read &source = batch[i];
        int fd = raw.open(source.name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
        if (!opened_for_reading(source, fd)) {
            continue;
        }
        ssize_t got = raw.read(fd, source.bytes, source.room);
        while (got < 0 && errno == EINTR) {
            got = raw.read(fd, source.bytes, source.room);
        }
        source.got = got < 0 ? -1 : got;
        raw.close(fd);
    }
}

// One call at a time until a batch waits for a disk; then two passes to the kernel for a whole
// batch: the first opens every file; each is then described by its descriptor; the second reads
// each regular file whose size tells its bytes, and closes it once its read is over. A file is
// opened without waiting (O_NONBLOCK), so that a FIFO put in a source's place since it was looked
// at cannot stall the opening.
int read_ahead(ahead_read *batch, int count) {
    if (count > 0 && !ring_wanted && ring_after_per_source.count() > 0) {
        auto began = std::chrono::steady_clock::now();
        read_each(batch, count);
        ring_wanted = std::chrono::steady_clock::now() - began > ring_after_per_source * count;
        return 0;
    }
    if (start_ring() != 0 || count == 0) {
        return ring_state > 0 ? 0 : -1;
    }
    int descriptors[pass_files];
    for (int first = 0; first < count; first += pass_files) {
        int last = std::min(count, first + pass_files);
        for (int i = first; i < last; ++i) {
            io_uring_sqe *entry = io_uring_get_sqe(&ring);
            io_uring_prep_openat(entry, AT_FDCWD, batch[i].name,
                                 O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
            io_uring_sqe_set_data64(entry, static_cast<std::uint64_t>(i - first));
            descriptors[i - first] = -1;
        }
        if (run_ring(last - first, [&](std::uint64_t i, int result) { descriptors[i] = result; }) !=
            0) {
            // An open whose end could not be waited for is not known here, and stays open.
            close_opened(descriptors, last - first);
            return -1;
        }
        int prepared = 0;
        for (int i = first; i < last; ++i) {
            ahead_read &source = batch[i];
            int fd = descriptors[i - first];
            if (!opened_for_reading(source, fd)) {
                descriptors[i - first] = -1; // closed by no one here: kept open, or none
                continue;
            }
            io_uring_sqe *entry = io_uring_get_sqe(&ring);
            io_uring_prep_read(entry, fd, source.bytes, static_cast<unsigned>(source.room), 0);
            // A hard link: the close runs after the read, however the read ends.
            entry->flags |= IOSQE_IO_HARDLINK;
            io_uring_sqe_set_data64(entry, static_cast<std::uint64_t>(i) * 2);
            entry = io_uring_get_sqe(&ring);
            io_uring_prep_close(entry, fd);
            io_uring_sqe_set_data64(entry, static_cast<std::uint64_t>(i) * 2 + 1);
            prepared += 2;
            // Its close is the ring's now: should the ring be given up, a number the ring closed
            // and another file took since must not be closed again here.
            descriptors[i - first] = -1;
        }
        if (run_ring(prepared, [&](std::uint64_t tag, int result) {
                // A close that fails loses nothing of a file that was only read.
                if (tag % 2 == 0) {
                    batch[tag / 2].got = result < 0 ? -1 : result;
                }
            }) != 0) {
            return -1;
        }
    }
    return 0;
}

#endif

#if QUENDERLIN_HAVE_PSEUDO_FILE_SYSTEMS
// True for the file systems whose files' sizes say nothing of what a read gives: /proc's report
// 0, /sys's a page, whatever they hold, and tracefs's pipes give each event once.
bool pseudo_file_system(long type) {
    static const long pseudo[] = {PROC_SUPER_MAGIC,
                                  SYSFS_MAGIC,
                                  TRACEFS_MAGIC,
                                  DEBUGFS_MAGIC,
                                  0x62656570 /* configfs */,
                                  SECURITYFS_MAGIC,
                                  CGROUP2_SUPER_MAGIC,
                                  CGROUP_SUPER_MAGIC,
                                  BPF_FS_MAGIC,
                                  EFIVARFS_MAGIC,
                                  PSTOREFS_MAGIC};
    return std::find(std::begin(pseudo), std::end(pseudo), type) != std::end(pseudo);
}

// Whether the device's file system is a pseudo one, asked of the system once per device: the
// devices of a run are few. A file system that cannot be asked is taken for an ordinary one.
} // namespace

bool on_pseudo_file_system(dev_t device, const char *name, int fd) {
    struct known {
        dev_t device;
        bool pseudo;
    };
    // Each thread keeps its own, so that none waits for another to ask.
    thread_local known seen[16];
    thread_local int count = 0;
    for (int i = 0; i < count; ++i) {
        if (seen[i].device == device) {
            return seen[i].pseudo;
        }
    }
    struct statfs about;
    int asked = name != nullptr ? raw.statfs(name, &about) : raw.fstatfs(fd, &about);
    bool pseudo = asked == 0 && pseudo_file_system(static_cast<long>(about.f_type));
    if (count < static_cast<int>(std::size(seen))) {
        seen[count++] = {device, pseudo};
    }
    return pseudo;
}
#else
} // namespace

// Where the kinds of file system cannot be told apart, every one is taken for an ordinary one.
bool on_pseudo_file_system(dev_t, const char *, int) {
    return false;
}
#endif

namespace {
// The processors this process may run on, which a container or taskset may make fewer than the
// machine's, less the threads of the whole machine that run or wait to run beside the caller, as
// /proc/loadavg counts them at this moment (its fourth field, running/all). The count of online
// processors is asked only where the affinity cannot be: the C library reads it from a file.
int idle_cores() {
    int usable = 0;
#if QUENDERLIN_HAVE_SCHED_AFFINITY
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (raw.sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        usable = CPU_COUNT(&allowed);
    }
#endif
    if (usable <= 0) {
        usable = static_cast<int>(raw.sysconf(_SC_NPROCESSORS_ONLN));
    }
    usable = std::max(usable, 1);
    int fd = raw.open("/proc/loadavg", O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        return usable;
    }
    char text[128];
    ssize_t got = raw.read(fd, text, sizeof text - 1);
    raw.close(fd);
    if (got <= 0) {
        return usable;
    }
    text[got] = '\0';
    int running = 0;
    if (std::sscanf(text, "%*f %*f %*f %d/", &running) != 1) {
        return usable;
    }
    return std::clamp(usable - (running - 1), 0, usable);
}
} // namespace

std::chrono::microseconds ring_after_per_source = default_ring_after_per_source;

void add_linux_calls([[maybe_unused]] file_access *table) {
#if QUENDERLIN_HAVE_LEASES
    table->claim_end = claim_end;
    table->release_end = release_end;
    table->watch = watch;
    table->watch_intact = watch_intact;
    table->end_watch = end_watch;
#endif
#if QUENDERLIN_HAVE_COPY_FILE_RANGE
    table->copy_range = copy_range;
#endif
#if QUENDERLIN_HAVE_SEEK_DATA
    table->next_data = next_data;
    table->extend = extend;
#endif
#if QUENDERLIN_HAVE_XATTR
    table->read_mark = read_mark;
    table->write_mark = write_mark;
    table->remove_mark = remove_mark;
#endif
#if QUENDERLIN_HAVE_IO_URING
    table->read_ahead = read_ahead;
    table->end_read_ahead = end_ring;
#endif
    table->idle_cores = idle_cores;
}
