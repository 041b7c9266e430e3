#include "fake_files.hpp"

#include "common/run_state.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <thread>

fake_files fake;

namespace {

const file_access real = system_file_access();

// The threads that read ahead call the stand-in too: its log and counts change under this lock.
std::mutex bookkeeping;
std::thread::id main_thread;

// --- The file system in memory ---

std::shared_ptr<memory_file> memory_file_of(std::FILE *stream) {
    auto found = fake.disk_streams.find(stream);
    if (found == fake.disk_streams.end()) {
        return nullptr;
    }
    settle_memory_stream(stream);
    return found->second;
}

// What is written through every open stream reaches its file.
void settle_disk() {
    for (const auto &open : fake.disk_streams) {
        settle_memory_stream(open.first);
    }
}

std::FILE *open_in_memory(const std::shared_ptr<memory_file> &file, const char *mode) {
    std::FILE *stream = memory_stream(file, mode);
    if (stream != nullptr) {
        fake.disk_streams[stream] = file;
    }
    return stream;
}

std::FILE *disk_open(const char *name, const char *mode) {
    auto found = fake.disk.find(name);
    if (found == fake.disk.end()) {
        errno = ENOENT;
        return nullptr;
    }
    return open_in_memory(found->second, mode);
}

std::FILE *disk_open_kept(const char *name, std::int16_t append, std::int16_t create) {
    auto found = fake.disk.find(name);
    if (create != 0 && found != fake.disk.end()) {
        errno = EEXIST;
        return nullptr;
    }
    if (create == 0 && found == fake.disk.end()) {
        errno = ENOENT;
        return nullptr;
    }
    if (create != 0) {
        put_memory_file(name, "");
        found = fake.disk.find(name);
    }
    return open_in_memory(found->second, append != 0 ? "ab" : "r+b");
}

int disk_empty(std::FILE *stream) {
    if (fake.disk_streams.count(stream) == 0) {
        errno = EBADF;
        return -1;
    }
    cut_memory_stream(stream, 0);
    return 0;
}

int disk_cut(std::FILE *stream, std::int64_t length) {
    if (fake.disk_streams.count(stream) == 0) {
        errno = EBADF;
        return -1;
    }
    cut_memory_stream(stream, static_cast<std::size_t>(length));
    return 0;
}

// One process holds its files alone: a lock has no one to wait for.
int disk_lock(std::FILE *) {
    return 0;
}

int disk_close(std::FILE *stream) {
    if (fake.disk_streams.erase(stream) == 0) {
        return std::fclose(stream);
    }
    return close_memory_stream(stream);
}

int disk_remove(const char *name) {
    if (fake.disk.erase(name) == 0) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

file_facts disk_facts_of(const memory_file &file) {
    file_facts facts{file_kind::regular, static_cast<std::int64_t>(file.bytes.size()),
                     file.modified, 1, file.number};
    facts.allocated = facts.size;
    facts.changed = file.modified;
    return facts;
}

int disk_facts(std::FILE *stream, file_facts *facts) {
    std::shared_ptr<memory_file> file = memory_file_of(stream);
    if (file == nullptr) {
        errno = EBADF;
        return -1;
    }
    *facts = disk_facts_of(*file);
    return 0;
}

int disk_name_facts(const char *name, file_facts *facts) {
    settle_disk();
    auto found = fake.disk.find(name);
    if (found == fake.disk.end()) {
        errno = ENOENT;
        return -1;
    }
    *facts = disk_facts_of(*found->second);
    return 0;
}

// Memory is as durable as a test needs.
int disk_sync(std::FILE *stream) {
    return memory_file_of(stream) != nullptr ? 0 : (errno = EINVAL, -1);
}

int disk_read_mark(std::FILE *stream, char *text, std::size_t room) {
    std::shared_ptr<memory_file> file = memory_file_of(stream);
    if (file == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (file->mark.size() > room) {
        errno = ERANGE;
        return -1;
    }
    std::copy(file->mark.begin(), file->mark.end(), text);
    return static_cast<int>(file->mark.size());
}

int disk_write_mark(std::FILE *stream, const char *text, std::size_t length) {
    std::shared_ptr<memory_file> file = memory_file_of(stream);
    if (file == nullptr) {
        errno = EBADF;
        return -1;
    }
    file->mark.assign(text, length);
    return 0;
}

int disk_remove_mark(std::FILE *stream) {
    return disk_write_mark(stream, "", 0);
}

// The calls of the file system in memory; what it leaves out answers as a system without it.
const file_access disk_calls = {
    .open = disk_open,
    .open_kept = disk_open_kept,
    .empty = disk_empty,
    .lock = disk_lock,
    .close = disk_close,
    .remove = disk_remove,
    .allocate = allocate_memory,
    .facts = disk_facts,
    .name_facts = disk_name_facts,
    .sync = disk_sync,
    .read_mark = disk_read_mark,
    .write_mark = disk_write_mark,
    .remove_mark = disk_remove_mark,
    .cut = disk_cut,
    .now = real.now,
};

// Where a call goes that no plan fails: the system, or the file system in memory.
const file_access &below() {
    return fake.memory_disk ? disk_calls : real;
}

// --- The stand-in's calls ---

// Counts the call and answers true when the plan fails it, with errno set.
bool planned_to_fail(call what, const std::string &name) {
    std::lock_guard<std::mutex> locked(bookkeeping);
    bool off_main = std::this_thread::get_id() != main_thread;
    int all = ++fake.calls[what];
    int threads = off_main ? ++fake.calls_off_main[what] : 0;
    int on_name = ++fake.calls_on[{what, name}];
    for (const planned_failure &p : fake.plan) {
        int nth = p.off_main ? threads : !p.name.empty() ? on_name : all;
        if ((p.off_main && !off_main) || (!p.name.empty() && p.name != name)) {
            continue;
        }
        if (p.what == what && (p.nth == 0 || p.nth == nth || (p.onward && nth > p.nth))) {
            errno = p.error;
            return true;
        }
    }
    return false;
}

std::string name_of(std::FILE *stream) {
    auto found = fake.names.find(stream);
    return found == fake.names.end() ? std::string() : found->second;
}

bool in_memory(std::FILE *stream) {
    return fake.memory.count(name_of(stream)) != 0;
}

std::string watched_bytes() {
    return fake.memory_disk ? memory_file_bytes(fake.watched) : read_file(fake.watched);
}

// Runs one call: the plan first, then the hook and the system's call; logs what came of it.
template <typename Call>
int logged(call what, const std::string &name, Call &&system_call, std::int64_t amount = 0) {
    // Between a claim of the destination's end and its release, an open of the destination
    // would wait for the claim to be let go: for ever, from this process.
    bool claimed = what == call::copy_range || what == call::release_end;
    bool off_main = std::this_thread::get_id() != main_thread;
    fake_event seen{what,
                    name,
                    fake.watched.empty() || claimed ? "" : watched_bytes(),
                    0,
                    0,
                    amount,
                    off_main ? -1 : state.arg_index,
                    off_main};
    if (fake.before) {
        fake.before(what, name);
    }
    int answer = planned_to_fail(what, name) ? -1 : system_call();
    int saved = errno;
    seen.answer = answer < 0 ? -1 : 0;
    seen.error = answer < 0 ? saved : 0;
    {
        std::lock_guard<std::mutex> locked(bookkeeping);
        fake.log.push_back(seen);
    }
    errno = saved;
    return answer;
}

std::FILE *fake_open(const char *name, const char *mode) {
    std::FILE *stream = nullptr;
    logged(call::open, name, [&] {
        auto in_memory = fake.memory.find(name);
        stream = in_memory != fake.memory.end() ? fault_stream(in_memory->second, mode)
                                                : below().open(name, mode);
        return stream != nullptr ? 0 : -1;
    });
    if (stream != nullptr) {
        fake.names[stream] = name;
    }
    return stream;
}

// Reads are not logged, there are many; a stream in memory is read through the stream's own read.
std::int64_t fake_read(std::FILE *stream, char *buffer, std::size_t size) {
    return in_memory(stream) ? read_stream(stream, buffer, size)
                             : below().read(stream, buffer, size);
}

std::FILE *fake_open_kept(const char *name, std::int16_t append, std::int16_t create) {
    std::FILE *stream = nullptr;
    logged(call::open_kept, name, [&] {
        auto in_memory = fake.memory.find(name);
        if (in_memory != fake.memory.end()) {
            stream = fault_stream(in_memory->second, append != 0 ? "ab" : "wb");
        } else {
            stream = below().open_kept(name, append, create);
        }
        return stream != nullptr ? 0 : -1;
    });
    if (stream != nullptr) {
        fake.names[stream] = name;
    }
    return stream;
}

int fake_empty(std::FILE *stream) {
    return logged(call::empty, name_of(stream), [&] {
        if (in_memory(stream)) {
            fake.memory[name_of(stream)]->written.clear();
            return 0;
        }
        return below().empty(stream);
    });
}

int fake_lock(std::FILE *stream) {
    return logged(call::lock, name_of(stream),
                  [&] { return in_memory(stream) ? 0 : below().lock(stream); });
}

int fake_close(std::FILE *stream) {
    std::string name = name_of(stream);
    fake.names.erase(stream);
    return logged(call::close, name, [&] { return below().close(stream); });
}

int fake_remove(const char *name) {
    return logged(call::remove, name, [&] {
        // A name in memory has no file to remove; it is gone once the plan is dropped.
        return fake.memory.erase(name) != 0 ? 0 : below().remove(name);
    });
}

void *fake_allocate(std::size_t *size) {
    void *memory = nullptr;
    logged(call::allocate, "", [&] {
        memory = below().allocate(size);
        return memory != nullptr ? 0 : -1;
    });
    return memory;
}

// A file in memory has no descriptor: it is described as a pipe, which the copy takes through its
// stream loop, known by its name; or, when the test says so, as a regular file, which -d needs of
// its destination, and which the stand-in then locks and empties in memory.
file_facts memory_facts(const std::string &name) {
    file_kind kind = fake.regular_in_memory.count(name) != 0 ? file_kind::regular : file_kind::pipe;
    return {kind, static_cast<std::int64_t>(fake.memory[name]->data.size()), 0, 1,
            std::hash<std::string>{}(name)};
}

int fake_facts(std::FILE *stream, file_facts *facts) {
    return logged(call::facts, name_of(stream), [&] {
        if (in_memory(stream)) {
            *facts = memory_facts(name_of(stream));
            return 0;
        }
        return below().facts(stream, facts);
    });
}

int fake_name_facts(const char *name, file_facts *facts) {
    return logged(call::name_facts, name, [&] {
        if (fake.memory.count(name) != 0) {
            *facts = memory_facts(name);
            return 0;
        }
        return below().name_facts(name, facts);
    });
}

int fake_sync(std::FILE *stream) {
    return logged(call::sync, name_of(stream),
                  [&] { return in_memory(stream) ? 0 : below().sync(stream); });
}

// Each folder opened gets a handle of the stand-in's own, so that its sync and close are logged
// under the name of the file it was opened for, even on a system that answers one handle for all.
struct open_folder {
    int handle;
    std::string name;
};
std::map<int, open_folder> folders;
int folders_opened = 0;

open_folder folder_of(int folder) {
    std::lock_guard<std::mutex> locked(bookkeeping);
    auto found = folders.find(folder);
    return found == folders.end() ? open_folder{folder, ""} : found->second;
}

int fake_open_folder_of(const char *name) {
    int folder = logged(call::open_folder_of, name, [&] { return below().open_folder_of(name); });
    if (folder < 0) {
        return folder;
    }
    std::lock_guard<std::mutex> locked(bookkeeping);
    int own = 1000 + ++folders_opened;
    folders[own] = {folder, name};
    return own;
}

int fake_sync_folder(int folder) {
    open_folder opened = folder_of(folder);
    return logged(call::sync_folder, opened.name,
                  [&] { return below().sync_folder(opened.handle); });
}

int fake_close_folder(int folder) {
    open_folder opened = folder_of(folder);
    return logged(call::close_folder, opened.name,
                  [&] { return below().close_folder(opened.handle); });
}

int fake_claim_end(std::FILE *stream) {
    return logged(call::claim_end, name_of(stream), [&] { return below().claim_end(stream); });
}

int fake_release_end(std::FILE *stream) {
    // A planned failure stands for an append flag that could not be put back; the end is let go
    // all the same, as the system's call does.
    int answer =
        logged(call::release_end, name_of(stream), [&] { return below().release_end(stream); });
    if (answer != 0) {
        int saved = errno;
        below().release_end(stream);
        errno = saved;
    }
    return answer;
}

std::int64_t fake_copy_range(std::FILE *in, std::FILE *out, std::size_t length) {
    std::int64_t copied = -1;
    logged(
        call::copy_range, name_of(in),
        [&] {
            copied = below().copy_range(
                in, out, fake.copy_limit == 0 ? length : std::min(length, fake.copy_limit));
            return copied < 0 ? -1 : 0;
        },
        static_cast<std::int64_t>(length));
    return copied;
}

int fake_next_data(std::FILE *in, std::int64_t *start, std::int64_t *end) {
    return logged(call::next_data, name_of(in), [&] { return below().next_data(in, start, end); });
}

int fake_extend(std::FILE *out, std::int64_t length) {
    return logged(
        call::extend, name_of(out), [&] { return below().extend(out, length); }, length);
}

int fake_read_ahead(ahead_read *batch, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.emplace_back(batch[i].name);
    }
    if (count > 0) {
        std::lock_guard<std::mutex> locked(bookkeeping);
        fake.batches.push_back(names);
    }
    return logged(
        call::read_ahead, names.empty() ? std::string() : names[0],
        [&] {
            int answer = below().read_ahead(batch, count);
            std::lock_guard<std::mutex> locked(bookkeeping);
            for (int i = 0; answer == 0 && i < count; ++i) {
                if (fake.cut_short == batch[i].name && batch[i].got > 0) {
                    --batch[i].got;
                    fake.cut_short.clear();
                }
            }
            return answer;
        },
        count);
}

int fake_end_read_ahead() {
    return logged(call::end_read_ahead, "", [] { return real.end_read_ahead(); });
}
int fake_idle_cores() {
    int cores = 0;
    logged(call::idle_cores, "", [&] {
        cores = fake.cores > 0 ? fake.cores : real.idle_cores();
        return 0;
    });
    return cores;
}
int fake_start_thread(void (*work)(int), int number) {
    return logged(call::start_thread, "", [&] { return real.start_thread(work, number); });
}
int fake_join_thread(int number) {
    return logged(call::join_thread, "", [&] { return real.join_thread(number); });
}
int fake_release(int kept_open) {
    return logged(call::release, "", [&] { return below().release(kept_open); });
}

std::FILE *fake_adopt(int kept_open) {
    std::FILE *stream = nullptr;
    logged(call::adopt, "", [&] {
        stream = below().adopt(kept_open);
        return stream != nullptr ? 0 : -1;
    });
    return stream;
}

// A stream in memory takes the runs through its own writes, which fail as its plan says.
std::int64_t write_to_memory(std::FILE *stream, const byte_run *runs, int count) {
    std::int64_t written = 0;
    for (int i = 0; i < count; ++i) {
        std::size_t n = std::fwrite(runs[i].bytes, 1, runs[i].length, stream);
        written += static_cast<std::int64_t>(n);
        if (n < runs[i].length) {
            return written > 0 ? written : -1;
        }
    }
    return written;
}

std::int64_t fake_write_runs(std::FILE *stream, const byte_run *runs, int count) {
    std::int64_t written = -1;
    std::int64_t offered = 0;
    for (int i = 0; i < count; ++i) {
        offered += static_cast<std::int64_t>(runs[i].length);
    }
    logged(
        call::write_runs, name_of(stream),
        [&] {
            // At most write_limit bytes: the runs cut short there, as a system that takes part of a
            // write does.
            std::vector<byte_run> taken;
            std::size_t room =
                fake.write_limit == 0 ? static_cast<std::size_t>(-1) : fake.write_limit;
            for (int i = 0; i < count && room > 0; ++i) {
                taken.push_back({runs[i].bytes, std::min(runs[i].length, room)});
                room -= taken.back().length;
            }
            int n = static_cast<int>(taken.size());
            written = in_memory(stream) ? write_to_memory(stream, taken.data(), n)
                                        : below().write_runs(stream, taken.data(), n);
            return written < 0 ? -1 : 0;
        },
        offered);
    return written;
}

int fake_watch(std::FILE *stream) {
    int handle = -1;
    logged(call::watch, name_of(stream), [&] {
        handle = in_memory(stream) ? -1 : below().watch(stream);
        return handle;
    });
    return handle;
}

int fake_watch_intact(int watch) {
    return logged(call::watch_intact, "", [&] { return below().watch_intact(watch); });
}

int fake_end_watch(int watch) {
    return logged(call::end_watch, "", [&] { return below().end_watch(watch); });
}

// Files in memory keep their mark in the stand-in; files on disk go to the system.
int fake_read_mark(std::FILE *stream, char *text, std::size_t room) {
    return logged(call::read_mark, name_of(stream), [&] {
        if (!in_memory(stream)) {
            return below().read_mark(stream, text, room);
        }
        const std::string &mark = fake.marks[name_of(stream)];
        std::copy(mark.begin(), mark.begin() + static_cast<long>(std::min(room, mark.size())),
                  text);
        return static_cast<int>(std::min(room, mark.size()));
    });
}

int fake_write_mark(std::FILE *stream, const char *text, std::size_t length) {
    return logged(call::write_mark, name_of(stream), [&] {
        if (in_memory(stream)) {
            fake.marks[name_of(stream)].assign(text, length);
            return 0;
        }
        return below().write_mark(stream, text, length);
    });
}

int fake_remove_mark(std::FILE *stream) {
    return logged(call::remove_mark, name_of(stream), [&] {
        if (in_memory(stream)) {
            fake.marks[name_of(stream)].clear();
            return 0;
        }
        return below().remove_mark(stream);
    });
}

int fake_cut(std::FILE *stream, std::int64_t length) {
    return logged(call::cut, name_of(stream), [&] {
        if (in_memory(stream)) {
            std::string &written = fake.memory[name_of(stream)]->written;
            written.resize(std::min(written.size(), static_cast<std::size_t>(length)));
            return 0;
        }
        return below().cut(stream, length);
    });
}

// Naming the file beside a destination touches no file: not logged.
int fake_mark_file_of(const char *dest, std::string *path, std::string *owner) {
    return below().mark_file_of(dest, path, owner);
}

int fake_is_mark_file(const char *name) {
    return below().is_mark_file(name);
}

int fake_hide(const char *name) {
    return logged(call::hide, name, [&] { return below().hide(name); });
}

// Not logged: the time is read around every in-kernel step.
std::chrono::steady_clock::time_point fake_now() {
    return real.now() + fake.clock_ahead;
}

// The test process's own standard output stays as it is: the call is only logged.
int fake_drop_report() {
    return logged(call::drop_report, "", [] { return 0; });
}

} // namespace

const char *call_name(call what) {
    static const char *const names[] = {
        "open",           "read",           "open_kept",    "empty",        "lock",
        "close",          "remove",         "allocate",     "facts",        "name_facts",
        "sync",           "open_folder_of", "sync_folder",  "close_folder", "claim_end",
        "release_end",    "copy_range",     "read_ahead",   "adopt",        "release",
        "end_read_ahead", "idle_cores",     "start_thread", "join_thread",  "write_runs",
        "next_data",      "extend",         "watch",        "watch_intact", "end_watch",
        "read_mark",      "write_mark",     "remove_mark",  "cut",          "hide",
        "drop_report"};
    static_assert(std::size(names) == static_cast<std::size_t>(call::drop_report) + 1,
                  "a name for every call");
    return names[static_cast<int>(what)];
}

void install_fake_files() {
    // The file system in memory stays, as a disk does.
    fake_files fresh{};
    fresh.memory_disk = fake.memory_disk;
    fresh.disk = std::move(fake.disk);
    fresh.disk_streams = std::move(fake.disk_streams);
    fresh.files_made = fake.files_made;
    fake = std::move(fresh);
    main_thread = std::this_thread::get_id();
    files = {
        .open = fake_open,
        .read = fake_read,
        .open_kept = fake_open_kept,
        .empty = fake_empty,
        .lock = fake_lock,
        .close = fake_close,
        .remove = fake_remove,
        .allocate = fake_allocate,
        .facts = fake_facts,
        .name_facts = fake_name_facts,
        .sync = fake_sync,
        .open_folder_of = fake_open_folder_of,
        .sync_folder = fake_sync_folder,
        .close_folder = fake_close_folder,
        .claim_end = fake_claim_end,
        .release_end = fake_release_end,
        .copy_range = fake_copy_range,
        .read_ahead = fake_read_ahead,
        .adopt = fake_adopt,
        .release = fake_release,
        .end_read_ahead = fake_end_read_ahead,
        .idle_cores = fake_idle_cores,
        .start_thread = fake_start_thread,
        .join_thread = fake_join_thread,
        .write_runs = fake_write_runs,
        .next_data = fake_next_data,
        .extend = fake_extend,
        .watch = fake_watch,
        .watch_intact = fake_watch_intact,
        .end_watch = fake_end_watch,
        .read_mark = fake_read_mark,
        .write_mark = fake_write_mark,
        .remove_mark = fake_remove_mark,
        .mark_file_of = fake_mark_file_of,
        .is_mark_file = fake_is_mark_file,
        .hide = fake_hide,
        .cut = fake_cut,
        .drop_report = fake_drop_report,
        .now = fake_now,
    };
}

void use_memory_disk() {
    fake.memory_disk = true;
}

void put_memory_file(const std::string &name, const std::string &bytes) {
    std::shared_ptr<memory_file> &file = fake.disk[name];
    if (file == nullptr) {
        file = std::make_shared<memory_file>();
        file->number = ++fake.files_made;
    }
    file->bytes = bytes;
    ++file->modified;
}

std::string memory_file_bytes(const std::string &name) {
    settle_disk();
    auto found = fake.disk.find(name);
    return found == fake.disk.end() ? std::string() : found->second->bytes;
}

bool memory_file_exists(const std::string &name) {
    return fake.disk.count(name) != 0;
}

void remove_memory_file(const std::string &name) {
    fake.disk.erase(name);
}

void close_unlogged(std::FILE *stream) {
    fake.names.erase(stream);
    if (fake.disk_streams.erase(stream) != 0) {
        close_memory_stream(stream);
    } else {
        std::fclose(stream);
    }
}

void fake_progress(std::int64_t copied, std::int64_t) {
    if (fake.progress) {
        fake.progress(copied);
    }
}

std::vector<fake_event> calls_of(call what) {
    std::vector<fake_event> found;
    std::copy_if(fake.log.begin(), fake.log.end(), std::back_inserter(found),
                 [what](const fake_event &e) { return e.what == what; });
    return found;
}

std::vector<std::vector<std::string>> batches_so_far() {
    std::lock_guard<std::mutex> locked(bookkeeping);
    return fake.batches;
}
