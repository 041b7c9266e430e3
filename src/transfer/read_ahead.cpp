#include "transfer/read_ahead.hpp"

#include "common/run_state.hpp"
#include "transfer/ahead_workers.hpp"
#include "transfer/destination.hpp"
#include "transfer/file_access.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// A batch holds at most this many consecutive sources: enough that the calls to the system cost
// little per source, few enough that several threads share the work of a run of a few hundred.
constexpr int batch_sources = 32;
// A larger source is copied inside the kernel, which moves it faster than a read and a write.
constexpr std::int64_t small_source = std::int64_t{64} << 10;
// The bytes read and not yet written stay near this: as many batches go out as it holds, going by
// the size of the last batch appended (a run whose files grow may have up to eight larger batches
// out for a moment).
constexpr std::size_t bytes_in_flight = std::size_t{2} << 20;
// A slot keeps up to this much room for its next batch; more is let go once written or dropped.
constexpr std::size_t kept_room = std::size_t{256} << 10;

// The sources of one batch: set by the main thread before it is queued, then filled by one thread.
struct batch {
    int positions[batch_sources]; // each source's position among the arguments
    int count;
    // How many sources, from the first, were described as small regular files and read; -1 until
    // the batch is filled. The fill stops before the first source that is not one, or is the
    // destination itself.
    int taken;
    int answer;       // read_ahead's answer
    bool no_room;     // there was no memory for the sources' bytes, and nothing was read
    std::size_t used; // the room the sources taken use
    ahead_read reads[batch_sources];
    file_facts described[batch_sources];
    // The sources' bytes, one after the other. The room only grows and is zeroed as it grows:
    // bytes that the kernel fills are zeros until then for every checker, so that none takes them
    // for unwritten memory. Taken from the file access's allocator, whose failure a thread can
    // answer: the run then fails at this batch's turn.
    char *room;
    std::size_t room_size;
};
// Made at the first run that reads ahead, and kept: as a static array they would be set up, and
// their pages touched, at the start of every run, most of which read nothing ahead.
batch *batches = nullptr;
byte_run runs[batch_sources]; // the write of the batch being appended

// The batches of a run, by sequence number: batch n lives in slot n % ahead_slots.
struct batch_line {
    int oldest;        // the oldest batch queued and not yet appended
    int next;          // the next batch to queue
    int next_position; // the first source of the next batch; arg_count when none is to be queued
    int window;        // how many batches may be out, the one being appended included
    // A source taken at its own turn, past which nothing is queued until then; 0 when none.
    int stop;
    int from;       // the first source read ahead: those before it go the normal way
    bool restarted; // the batches were started once in this run
};
batch_line line;

// Files a batch opened but did not read, by their argument positions, kept open for their turns.
struct kept_open_file {
    int position;
    int fd;
};
std::vector<kept_open_file> kept_open_files;

void close_kept_open() {
    for (const kept_open_file &h : kept_open_files) {
        files.release(h.fd);
    }
    kept_open_files.clear();
}

bool is_kept_open(int position) {
    return std::any_of(kept_open_files.begin(), kept_open_files.end(),
                       [position](const kept_open_file &h) { return h.position == position; });
}

bool small_regular(const file_facts &facts) {
    return facts.kind == file_kind::regular && facts.size_known && facts.size <= small_source;
}

void free_room(batch &c) {
    std::free(c.room);
    c.room = nullptr;
    c.room_size = 0;
}

// What the room held is not kept: the batch is filled afresh.
bool grow_room(batch &c, std::size_t need) {
    free_room(c);
    std::size_t given = need;
    c.room = static_cast<char *>(files.allocate(&given));
    if (c.room == nullptr || given < need) {
        std::free(c.room);
        c.room = nullptr;
        return false;
    }
    std::memset(c.room, 0, need);
    c.room_size = need;
    return true;
}

// Runs on any thread: describes the batch's sources by name, in order, up to the first that may
// not be read ahead, then opens, reads and closes those in a few calls to the system. Only the
// batch is written to; the arguments and the destination's facts stay as they are while a run
// goes on.
void fill_batch(int slot) {
    batch &c = batches[slot];
    std::size_t need = 0;
    int taken = 0;
    for (; taken < c.count; ++taken) {
        file_facts &facts = c.described[taken];
        if (files.name_facts(state.args[c.positions[taken]], &facts) != 0 ||
            !small_regular(facts) || is_the_destination(state.args[c.positions[taken]], facts)) {
            break;
        }
        // One byte more than described: a source that grew since fills it.
        need += static_cast<std::size_t>(facts.size) + 1;
    }
    if (c.room_size < need && !grow_room(c, need)) {
        c.no_room = true;
        c.answer = -1;
        c.taken = 0;
        return;
    }
    c.used = 0;
    for (int i = 0; i < taken; ++i) {
        std::size_t room = static_cast<std::size_t>(c.described[i].size) + 1;
        c.reads[i] = {state.args[c.positions[i]], c.room + c.used, room, -1, file_facts{}, -1};
        c.used += room;
    }
    c.no_room = false;
    c.answer = taken > 0 ? files.read_ahead(c.reads, taken) : 0;
    c.taken = taken;
}

// Files kept open for their turns are kept whatever came of the rest of the batch.
void keep_open_files(const batch &c) {
    for (int i = 0; i < c.taken; ++i) {
        if (c.reads[i].kept_open >= 0) {
            kept_open_files.push_back({c.positions[i], c.reads[i].kept_open});
        }
    }
}

// A slot keeps up to kept_room for its next batch; more is let go.
void let_room_go(batch &c) {
    if (c.room_size > kept_room) {
        free_room(c);
    }
}

// Takes back the batches from sequence number first on: those not filled yet are never read, those
// filled are dropped, keeping the files they hold.
void drop_from(int first) {
    drop_queued();
    for (int n = first; n < line.next; ++n) {
        batch &c = batches[n % ahead_slots];
        if (c.taken >= 0) {
            keep_open_files(c);
        }
        let_room_go(c);
    }
    line.next = std::max(first, line.oldest);
}

// Queues batches of the sources from next_position on while the window lets more out, up to the
// stop or a source kept open for its turn, which is taken at that turn.
void queue_more() {
    while (line.next - line.oldest < line.window && line.next_position < state.arg_count &&
           line.next_position != line.stop) {
        batch &c = batches[line.next % ahead_slots];
        c.count = 0;
        c.taken = -1;
        int p = line.next_position;
        for (; p < state.arg_count && c.count < batch_sources; p = next_source(p)) {
            if (is_kept_open(p)) {
                line.stop = p;
                break;
            }
            c.positions[c.count++] = p;
        }
        line.next_position = p;
        if (c.count == 0) {
            return;
        }
        queue_slot(line.next % ahead_slots);
        ++line.next;
    }
}

// Starts the batches afresh at the source of this turn. The run's first start sends out four at
// once, so that every thread has one from the start; a start after a source taken at its own turn
// sends one, and more as they come back whole, so that little is read past the next such source
// of a run that mixes them.
void restart(int turn) {
    drop_from(line.oldest);
    line.oldest = line.next;
    line.next_position = turn;
    line.window = line.restarted ? 1 : 4;
    line.restarted = true;
    queue_more();
}

// After a batch appended whole, twice as many may go out, as far as the slots and the bytes in
// flight allow.
void widen_window(const batch &c) {
    int by_bytes = static_cast<int>(bytes_in_flight / std::max<std::size_t>(c.used, 1));
    line.window = std::clamp(std::min(line.window * 2, by_bytes), 2, ahead_slots);
}

// How many of the batch, from its first, were read whole from the file that was described,
// unchanged since: the same file, size and time of last change.
int ready_sources(const batch &c) {
    int ready = 0;
    while (ready < c.taken && same_state(c.reads[ready].facts, c.described[ready]) != 0 &&
           c.reads[ready].got == c.described[ready].size) {
        ++ready;
    }
    return ready;
}

// Writes the rest of the batch from source first on, each source in chunks of the normal copy's
// size, one write each: after a gathered write that failed whole (a disk short of room for all of
// it), as much goes in as one source at a time would put in, and the same source is blamed.
// Answers how many are in whole.
int append_one_by_one(int first, int count) {
    constexpr std::size_t piece_size = 16384;
    for (; first < count; ++first) {
        byte_run &left = runs[first];
        while (left.length > 0) {
            byte_run piece{left.bytes, left.length < piece_size ? left.length : piece_size};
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
int append_ready(const batch &c, int count) {
    for (int i = 0; i < count; ++i) {
        runs[i] = {c.reads[i].bytes, static_cast<std::size_t>(c.reads[i].got)};
    }
    int first = 0; // the first source not yet in whole
    for (;;) {
        while (first < count && runs[first].length == 0) {
            ++first;
        }
        if (first == count) {
            return count;
        }
        std::int64_t written = files.write_runs(state.dest_stream, runs + first, count - first);
        if (written <= 0) {
            return append_one_by_one(first, count);
        }
        auto left = static_cast<std::size_t>(written);
        while (left > 0 && left >= runs[first].length) {
            left -= runs[first].length;
            ++first;
        }
        if (left > 0) {
            runs[first].bytes += left;
            runs[first].length -= left;
        }
    }
}

// Appends what the oldest batch, which starts at this turn, read ahead: the sources from its
// first up to the first not read whole or changed. Nothing is read ahead past that one until its
// own turn: the batches after it are dropped, to be read again after it, so that the bytes joined
// are those a run without read-ahead joins.
copy_outcome append_oldest() {
    int slot = line.oldest % ahead_slots;
    batch &c = batches[slot];
    wait_slot(slot, fill_batch);
    keep_open_files(c);
    if (c.no_room) {
        // No memory for the batch's bytes is the run's failure, at the first source it holds.
        drop_from(line.oldest + 1);
        ++line.oldest;
        errno = ENOMEM;
        failed_at(failed_step::buffer);
        return copy_outcome::failed;
    }
    if (c.answer != 0) {
        // The system gave up on batches: this source and every later one go the normal way,
        // silently.
        state.ahead_able = -1;
        drop_from(line.oldest + 1);
        ++line.oldest;
        return copy_outcome::fall_back;
    }
    int ready = ready_sources(c);
    if (ready < c.count) {
        drop_from(line.oldest + 1);
        line.next_position = state.arg_count;
        // A source that may not be read ahead is taken at its own turn, before anything after
        // it is read; one that changed while it was read starts the batches afresh at its turn.
        line.stop = ready > 0 && ready == c.taken ? c.positions[ready] : 0;
    } else {
        widen_window(c);
        queue_more(); // the threads read on while this batch is written
    }
    // The destination is made ready once the first source was read whole from the file it is.
    bool already_in = false;
    if (ready > 0 && state.join_started == 0 && !begin_join(c.reads[0].facts, &already_in)) {
        let_room_go(c);
        ++line.oldest;
        return copy_outcome::failed;
    }
    int appended = ready > 0 ? append_ready(c, ready) : 0;
    let_room_go(c);
    ++line.oldest;
    if (ready == 0) {
        return copy_outcome::fall_back;
    }
    if (appended == 0) {
        failed_at(failed_step::ahead_write);
        return copy_outcome::failed;
    }
    // The sources after this one find their bytes in at their turn; a source whose write failed
    // fails there, and the run ends with it.
    int last = appended < ready ? appended : appended - 1;
    state.ahead_end = c.positions[last] + 1;
    state.ahead_failed = appended < ready ? c.positions[appended] : 0;
    state.ahead_error = appended < ready ? errno : 0;
    return copy_outcome::done;
}

// Decides at the run's first source whether it reads ahead, and how; answers whether it does.
// Threads start at once, so that they are running when the first batch is due, a few sources on.
bool plan_run(int turn) {
    int left = state.arg_count - turn;
    line.from = turn;
    int wanted = 0;
    if (left >= ahead_policy.least_for_threads) {
        int per_thread = std::max(ahead_policy.per_thread, 1);
        wanted =
            std::min({most_workers, files.idle_cores() - 1, (left + per_thread - 1) / per_thread});
    }
    if (wanted <= 0 && left < ahead_policy.least_for_batches) {
        return false;
    }
    // Made only for a run that uses them: a run the normal copy takes touches none of their pages.
    if (batches == nullptr) {
        batches = new (std::nothrow) batch[ahead_slots]();
        if (batches == nullptr) {
            return false; // the normal copy needs no more memory than it has
        }
    }
    if (wanted > 0) {
        // The batches are queued first: each thread takes one as soon as it runs.
        for (int i = 0; i < ahead_policy.lead && line.from < state.arg_count; ++i) {
            line.from = next_source(line.from);
        }
        restart(line.from);
        if (start_workers(wanted, fill_batch) > 0) {
            return true;
        }
        stop_read_ahead();
        line.from = turn;
    }
    return left >= ahead_policy.least_for_batches;
}

} // namespace

read_ahead_policy ahead_policy = default_ahead_policy;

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
    // A join that a stopped run left may hold the first source's bytes already: that source goes
    // the normal way, which looks.
    if (state.delete_switch_pos != 0 ||
        (state.join_started == 0 && state.dest_mark.form == join_form::removed)) {
        return copy_outcome::fall_back;
    }
    if (state.ahead_able == 0) {
        stop_read_ahead();
        state.ahead_able = plan_run(turn) ? 1 : -1;
    }
    // A failure the destination stream has marked fails the normal copy; so it does here.
    if (state.ahead_able < 0 || turn < line.from || std::ferror(state.dest_stream) != 0) {
        return copy_outcome::fall_back;
    }
    if (turn == line.stop) {
        line.stop = 0;
        return copy_outcome::fall_back;
    }
    if (line.oldest == line.next || batches[line.oldest % ahead_slots].positions[0] != turn) {
        restart(turn);
    }
    if (line.oldest == line.next) {
        return copy_outcome::fall_back; // a file kept open for this turn
    }
    return append_oldest();
}

int take_kept_open(int turn) {
    for (auto h = kept_open_files.begin(); h != kept_open_files.end(); ++h) {
        if (h->position == turn) {
            int fd = h->fd;
            kept_open_files.erase(h);
            return fd;
        }
    }
    return -1;
}

// What the main thread set up when it filled a batch itself ends with the rest.
void stop_read_ahead() {
    drop_from(line.oldest);
    stop_workers();
    close_kept_open();
    line = batch_line{};
    files.end_read_ahead();
}
