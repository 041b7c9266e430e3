// File access on a POSIX system: the calls every one has. Those beyond POSIX, where the system
// has them, are added by platform_linux.cpp.
#include "transfer/platform_posix.hpp"
#include "transfer/ahead_workers.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

std::chrono::steady_clock::time_point steady_now() {
    return std::chrono::steady_clock::now();
}

// Straight from the descriptor: the stream's buffer is never used for a source, so nothing waits
// there, and a pipe's bytes are written as they come.
std::int64_t read_some(std::FILE *stream, char *buffer, std::size_t size) {
    for (;;) {
        ssize_t n = raw.read(descriptor(stream), buffer, size);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

std::FILE *open_kept(const char *name, std::int16_t append, std::int16_t create) {
    int flags =
        O_WRONLY | O_CLOEXEC | (append != 0 ? O_APPEND : 0) | (create != 0 ? O_CREAT | O_EXCL : 0);
    int fd = raw.open(name, flags, 0666);
    if (fd < 0) {
        return nullptr;
    }
    // fdopen never empties the file, whatever the mode says.
    std::FILE *stream = raw.fdopen(fd, append != 0 ? "ab" : "wb");
    if (stream == nullptr) {
        close_quietly(fd);
    }
    return stream;
}

// A file that is empty already is left alone: on ext4 cutting a file to nothing, even an empty
// one, makes its close write all that was written to it since, as a file replaced in place.
int empty(std::FILE *stream) {
    struct stat info;
    int fd = descriptor(stream);
    if (raw.fstat(fd, &info) == 0 && info.st_size == 0) {
        return 0;
    }
    return raw.ftruncate(fd, 0);
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_but_for_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view last_part(std::string_view name) {
    return name.substr(name.find_last_of('/') + 1);
}

// The folder part of a name: "." when it has none.
std::string folder_part(std::string_view name) {
    std::size_t slash = name.find_last_of('/');
    return slash == std::string_view::npos ? std::string(".")
                                           : std::string(name.substr(0, slash == 0 ? 1 : slash));
}

// Asked of every source at its turn: the last parts are compared before anything else is made.
int same_entry(const char *a, const char *b) {
    std::string_view last_a = last_part(a);
    if (last_a.empty() || last_a == "." || last_a == ".." ||
        !equal_but_for_case(last_a, last_part(b))) {
        return 0;
    }
    std::string folder_a = folder_part(a);
    std::string folder_b = folder_part(b);
    struct stat info_a;
    struct stat info_b;
    if (raw.stat(folder_a.c_str(), &info_a) != 0 || raw.stat(folder_b.c_str(), &info_b) != 0 ||
        info_a.st_dev != info_b.st_dev || info_a.st_ino != info_b.st_ino) {
        return 0;
    }
    DIR *folder = raw.opendir(folder_a.c_str());
    if (folder == nullptr) {
        return 0;
    }
    int spelled_so = 0;
    while (const dirent *entry = raw.readdir(folder)) {
        spelled_so += equal_but_for_case(entry->d_name, last_a) ? 1 : 0;
    }
    raw.closedir(folder);
    return spelled_so == 1 ? 1 : 0;
}

// The mark of a join, where the file system keeps no extended attributes, is ".NAME.quenderlin"
// beside the file NAME: hidden, as names that start with a dot are, so that no shell's wildcard
// takes it for a part. Named after the file itself, through any link, so that every name of it
// finds the one mark.
constexpr std::string_view mark_suffix = ".quenderlin";

int mark_file_of(const char *dest, std::string *path, std::string *owner) {
    char *full = raw.realpath(dest, nullptr);
    if (full == nullptr) {
        return -1;
    }
    *owner = full;
    std::free(full);
    std::size_t slash = owner->find_last_of('/');
    *path = owner->substr(0, slash + 1) + "." + owner->substr(slash + 1) + std::string(mark_suffix);
    return 0;
}

int is_mark_file(const char *name) {
    std::string_view last = last_part(name);
    return last.size() > mark_suffix.size() + 1 && last[0] == '.' && last.ends_with(mark_suffix)
               ? 1
               : 0;
}

int cut(std::FILE *stream, std::int64_t length) {
    return raw.ftruncate(descriptor(stream), static_cast<off_t>(length));
}

int lock(std::FILE *stream) {
    for (;;) {
        if (raw.flock(descriptor(stream), LOCK_EX) == 0) {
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

[[maybe_unused]] std::int64_t nanoseconds(const struct timespec &time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 +
           static_cast<std::int64_t>(time.tv_nsec);
}

// The file system is asked about through fd, an open descriptor of the file, or else its name.
void describe(const struct stat &info, const char *name, int fd, file_facts *facts) {
    facts->kind = kind_of(info.st_mode);
    facts->size = info.st_size;
#if QUENDERLIN_HAVE_ST_MTIM
    facts->modified = nanoseconds(info.st_mtim);
    facts->changed = nanoseconds(info.st_ctim);
#elif defined(__APPLE__)
    facts->modified = nanoseconds(info.st_mtimespec);
    facts->changed = nanoseconds(info.st_ctimespec);
#else
    // Whole seconds: a change within the second of the look before it is not seen.
    facts->modified = static_cast<std::int64_t>(info.st_mtime) * 1000000000;
    facts->changed = static_cast<std::int64_t>(info.st_ctime) * 1000000000;
#endif
    facts->volume = static_cast<std::uint64_t>(info.st_dev);
    facts->number = static_cast<std::uint64_t>(info.st_ino);
    facts->allocated = static_cast<std::int64_t>(info.st_blocks) * 512;
    facts->size_known = facts->kind != file_kind::regular ||
                        (info.st_size > 0 && !on_pseudo_file_system(info.st_dev, name, fd));
}

int facts(std::FILE *stream, file_facts *facts) {
    return describe_descriptor(descriptor(stream), facts);
}

int name_facts(const char *name, file_facts *facts) {
    struct stat info;
    if (raw.stat(name, &info) != 0) {
        return -1;
    }
    describe(info, name, -1, facts);
    return 0;
}

int sync(std::FILE *stream) {
    // The size is synced with the data; the rest of the metadata does not guard any byte.
#if QUENDERLIN_HAVE_FDATASYNC
    return raw.fdatasync(descriptor(stream));
#else
    return raw.fsync(descriptor(stream));
#endif
}

int open_folder_of(const char *file_name) {
    std::string name = file_name;
    std::size_t slash = name.find_last_of('/');
    std::string folder =
        slash == std::string::npos ? std::string(".") : name.substr(0, slash == 0 ? 1 : slash);
    return raw.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
}

int close_descriptor(int fd) {
    return raw.close(fd);
}

// The folder is needed for this one sync: it is let go at once, whatever the answer.
int sync_folder(int folder) {
    int answer = raw.fsync(folder);
    close_quietly(folder);
    return answer;
}

// What waits in standard output's buffer is written, at the latest when the process ends, to the
// null device that now stands in its place.
int drop_report() {
    int null = raw.open("/dev/null", O_WRONLY | O_CLOEXEC, 0);
    if (null < 0) {
        return -1;
    }
    int answer = raw.dup2(null, fileno(stdout)) < 0 ? -1 : 0;
    close_quietly(null);
    return answer;
}

// A file kept open by a batch, for its own turn: read as if just opened, waiting for its bytes.
// A FIFO opened without waiting reads as ended while no writer has come yet, where an opening
// at its turn would have waited for one: it waits here until a writer has come (and written, or
// gone).
std::FILE *adopt(int fd) {
    int flags = raw.fcntl(fd, F_GETFL, 0);
    if (flags < 0 || raw.fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return nullptr;
    }
    struct stat info;
    if (raw.fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) {
        pollfd ready{fd, POLLIN, 0};
        while (raw.poll(&ready, 1, -1) < 0) {
            if (errno != EINTR) {
                return nullptr;
            }
        }
    }
    return raw.fdopen(fd, "rb");
}

// As one writev; runs past the system's limit for one call are left for the next.
std::int64_t write_runs(std::FILE *stream, const byte_run *runs, int count) {
    iovec parts[IOV_MAX];
    int used = std::min(count, IOV_MAX);
    for (int i = 0; i < used; ++i) {
        parts[i].iov_base = const_cast<char *>(runs[i].bytes);
        parts[i].iov_len = runs[i].length;
    }
    return raw.writev(descriptor(stream), parts, used);
}

constexpr std::size_t thread_stack = std::size_t{256} << 10;

// The threads of the read-ahead, by number. Each is started and joined by the main thread only.
pthread_t threads[most_workers];
struct thread_work {
    void (*work)(int);
    int number;
};
thread_work thread_works[most_workers];

void *run_thread(void *argument) {
    const thread_work *given = static_cast<const thread_work *>(argument);
    given->work(given->number);
    return nullptr;
}

int start_thread(void (*work)(int), int number) {
    if (number < 0 || number >= static_cast<int>(std::size(threads))) {
        errno = EINVAL;
        return -1;
    }
    thread_works[number] = {work, number};
    // The thread takes no signals: Ctrl-C, SIGTERM and a lease's SIGIO go to the main thread,
    // whose handlers know its state.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    // A thread only looks at files and hands batches to the kernel: a small stack does, and a
    // run under a limit of its address space (ulimit -v) still has room for its threads.
    pthread_attr_t small_stack;
    pthread_attr_init(&small_stack);
    pthread_attr_setstacksize(&small_stack, thread_stack);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    int answer =
        raw.pthread_create(&threads[number], &small_stack, run_thread, &thread_works[number]);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&small_stack);
    if (answer != 0) {
        errno = answer;
        return -1;
    }
    return 0;
}

int join_thread(int number) {
    int answer = raw.pthread_join(threads[number], nullptr);
    if (answer != 0) {
        errno = answer;
        return -1;
    }
    return 0;
}

int online_cores() {
    long online = raw.sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(std::min(online, 1024L)) : 1;
}

} // namespace

int describe_descriptor(int fd, file_facts *facts) {
    struct stat info;
    if (raw.fstat(fd, &info) != 0) {
        return -1;
    }
    describe(info, nullptr, fd, facts);
    return 0;
}

file_access system_file_access() {
    file_access table = {
        .open = open_stream,
        .read = read_some,
        .open_kept = open_kept,
        .empty = empty,
        .lock = lock,
        .close = close_stream,
        .remove = remove_file,
        .allocate = allocate_memory,
        .facts = facts,
        .name_facts = name_facts,
        .sync = sync,
        .open_folder_of = open_folder_of,
        .sync_folder = sync_folder,
        .close_folder = close_descriptor,
        .adopt = adopt,
        .release = close_descriptor,
        .idle_cores = online_cores,
        .start_thread = start_thread,
        .join_thread = join_thread,
        .write_runs = write_runs,
        .mark_file_of = mark_file_of,
        .is_mark_file = is_mark_file,
        .cut = cut,
        .same_entry = same_entry,
        .drop_report = drop_report,
        .now = steady_now,
    };
    add_linux_calls(&table);
    return table;
}
