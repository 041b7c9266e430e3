#include "transfer/read_ahead.hpp"

#include "common/run_state.hpp"
#include "transfer/file_access.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>
#if !defined(_WIN32)
#include <unistd.h>
#else
#include <io.h>
#endif

namespace {

// A batch holds at most this many sources and bytes: enough that the calls to the system cost
// little per source, little enough that memory stays flat.
constexpr int batch_sources = 256;
constexpr std::size_t batch_bytes = std::size_t{1} << 20;
// A larger source is copied inside the kernel, which moves it faster than a read and a write.
constexpr std::int64_t small_source = std::int64_t{64} << 10;

// The one batch of the process, kept from one batch to the next. Bytes that the kernel fills are
// zeros until then for every checker, so that none takes them for unwritten memory.
struct batch_memory {
    ahead_read reads[batch_sources];
    file_facts described[batch_sources];
    int positions[batch_sources]; // each source's position among the arguments
    byte_run runs[batch_sources];
    char bytes[batch_bytes];
};
batch_memory batch;

// Files a batch opened but did not read, by their argument positions, held open for their turns.
struct held_file {
    int position;
    int fd;
};
std::vector<held_file> held_files;

// A new run lets go of what an earlier run of this process held and never reached.
void forget_held_files() {
    for (const held_file &h : held_files) {
        close(h.fd);
    }
    held_files.clear();
}

bool is_held(int position) {
    return std::any_of(held_files.begin(), held_files.end(),
                       [position](const held_file &h) { return h.position == position; });
}

// Describes the sources from position turn on and takes them into the batch, in order, up to the
// first that is not a small regular file, is the destination, or does not fit. Answers how many it
// took.
int gather(int turn) {
    std::size_t used = 0;
    int count = 0;
    for (int p = turn; p < state.arg_count && count < batch_sources; p = next_source(p)) {
        file_facts facts{};
        if (is_held(p) || files.name_facts(state.args[p], &facts) != 0 ||
            facts.kind != file_kind::regular || !facts.size_known || facts.size > small_source ||
            same_file(facts, state.dest_facts) != 0) {
            break;
        }
        // One byte more than described: a source that grew since fills it.
        std::size_t room = static_cast<std::size_t>(facts.size) + 1;
        if (used + room > batch_bytes) {
            break;
        }
        batch.reads[count] = {state.args[p], batch.bytes + used, room, -1, file_facts{}, -1};
        batch.described[count] = facts;
        batch.positions[count] = p;
        used += room;
        ++count;
    }
    return count;
}

// How many of the batch, from its first, were read whole from the file that was described,
// unchanged since: the same file, size and time of last change.
int ready_sources(int count) {
    int ready = 0;
    while (ready < count && same_state(batch.reads[ready].facts, batch.described[ready]) != 0 &&
           batch.reads[ready].got == batch.described[ready].size) {
        ++ready;
    }
    return ready;
}

// Writes the rest of the batch from source first on, each source in chunks of the normal copy's
// size, one write each: after a gathered write that failed whole (a disk short of room for all of
// it), as much goes in as one source at a time would put in, and the same source is blamed.
// Answers how many are in whole.
int append_one_by_one(int first, int count) {
    constexpr std::size_t chunk = 16384;
    for (; first < count; ++first) {
        byte_run &left = batch.runs[first];
        while (left.length > 0) {
            byte_run piece{left.bytes, left.length < chunk ? left.length : chunk};
            std::int64_t written = files.write_runs(state.dest_stream, &piece, 1);
            if (written <= 0) {
                if (written == 0) {
                    errno = EIO; // a write that took nothing, and said nothing
                }
                return first;
            }
            left.bytes += written;
            left.length -= static_cast<std::size_t>(written);
        }
    }
    return count;
}

// Appends the bytes of the first count sources of the batch, in order. Answers how many are in
// whole: count, or the source at which a write failed, part of which may be in.
int append_ready(int count) {
    for (int i = 0; i < count; ++i) {
        batch.runs[i] = {batch.reads[i].bytes, static_cast<std::size_t>(batch.reads[i].got)};
    }
    int first = 0; // the first source not yet in whole
    for (;;) {
        while (first < count && batch.runs[first].length == 0) {
            ++first;
        }
        if (first == count) {
            return count;
        }
        std::int64_t written =
            files.write_runs(state.dest_stream, batch.runs + first, count - first);
        if (written <= 0) {
            return append_one_by_one(first, count);
        }
        auto left = static_cast<std::size_t>(written);
        while (left > 0 && left >= batch.runs[first].length) {
            left -= batch.runs[first].length;
            ++first;
        }
        if (left > 0) {
            batch.runs[first].bytes += left;
            batch.runs[first].length -= left;
        }
    }
}

} // namespace

copy_outcome append_ahead(int turn) {
    // Only a source of the driver's walk: any other copy goes the normal way.
    if (turn <= 0 || turn >= state.arg_count) {
        return copy_outcome::fall_back;
    }
    if (turn < state.ahead_end) {
        if (turn == state.ahead_failed) {
            state.failure = {failed_step::ahead_write, state.ahead_error};
            return copy_outcome::failed;
        }
        return copy_outcome::done;
    }
    if (state.delete_switch_pos != 0) {
        return copy_outcome::fall_back;
    }
    // The system is asked once per run, before any source is looked at for a batch.
    if (state.ahead_able == 0) {
        forget_held_files();
        state.ahead_able = files.read_ahead(batch.reads, 0) == 0 ? 1 : -1;
    }
    // A failure the destination stream has marked fails the normal copy; so it does here.
    if (state.ahead_able < 0 || std::ferror(state.dest_stream) != 0) {
        return copy_outcome::fall_back;
    }
    int count = gather(turn);
    if (count == 0) {
        return copy_outcome::fall_back;
    }
    int answer = files.read_ahead(batch.reads, count);
    // Files held for their turns are kept whatever came of the rest of the batch.
    for (int i = 0; i < count; ++i) {
        if (batch.reads[i].held >= 0) {
            held_files.push_back({batch.positions[i], batch.reads[i].held});
        }
    }
    if (answer != 0) {
        // The system gave up on batches: this source and every later one go the normal way,
        // silently.
        state.ahead_able = -1;
        return copy_outcome::fall_back;
    }
    int ready = ready_sources(count);
    if (ready == 0) {
        return copy_outcome::fall_back;
    }
    int appended = append_ready(ready);
    if (appended == 0) {
        failed_at(failed_step::ahead_write);
        return copy_outcome::failed;
    }
    // The sources after this one find their bytes in at their turn; a source whose write failed
    // fails there, and the run ends with it.
    int last = appended < ready ? appended : appended - 1;
    state.ahead_end = batch.positions[last] + 1;
    state.ahead_failed = appended < ready ? batch.positions[appended] : 0;
    state.ahead_error = appended < ready ? errno : 0;
    return copy_outcome::done;
}

int take_held(int turn) {
    for (auto h = held_files.begin(); h != held_files.end(); ++h) {
        if (h->position == turn) {
            int fd = h->fd;
            held_files.erase(h);
            return fd;
        }
    }
    return -1;
}
