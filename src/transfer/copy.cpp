#include "common/display.hpp"
#include "common/report.hpp"
#include "common/run_state.hpp"
#include "transfer/destination.hpp"
#include "transfer/file_access.hpp"
#include "transfer/kernel_copy.hpp"
#include "transfer/mark.hpp"
#include "transfer/read_ahead.hpp"
#include "transfer/transfer.hpp"

#include <cerrno>
#include <cstdlib>

namespace {

void report(std::int64_t copied, std::int64_t size) {
    if (state.progress != nullptr) {
        state.progress(copied, size);
    }
}

// The plain loop: up to chunk_size bytes at a time until the source's end, each written as soon as
// it is read, every write checked. A read error ends it as a failure; what was appended before
// the error stays.
bool stream_copy(char *buffer, std::int64_t *copied, std::int64_t size) {
    auto chunk = static_cast<std::size_t>(state.chunk_size);
    for (;;) {
        std::int64_t n = files.read(state.src_stream, buffer, chunk);
        if (n < 0) {
            return failed_at(failed_step::read);
        }
        if (n == 0) {
            return true;
        }
        auto length = static_cast<std::size_t>(n);
        if (std::fwrite(buffer, 1, length, state.dest_stream) != length) {
            return failed_at(failed_step::write);
        }
        *copied += n;
        report(*copied, size);
    }
}

bool append_bytes(const file_facts &source, char *buffer) {
    std::int64_t copied = 0;
    std::int64_t size = source.kind == file_kind::regular && source.size_known ? source.size : -1;
    copy_outcome outcome = kernel_copy(source, &copied);
    if (outcome == copy_outcome::failed) {
        return false;
    }
    if (outcome == copy_outcome::fall_back && !stream_copy(buffer, &copied, size)) {
        return false;
    }
    // A regular file gives at least the bytes it held when it was opened; fewer means some were
    // skipped or the file was cut meanwhile, and the join is not the file.
    if (size >= 0 && copied < size) {
        return refused_at(failed_step::short_copy);
    }
    // A complete copy means that every byte reached the operating system: a failure the stream
    // met on the way is marked on its error flag.
    if (std::fflush(state.dest_stream) != 0 || std::ferror(state.dest_stream) != 0) {
        return failed_at(failed_step::write);
    }
    return true;
}

// Under -d the source goes next, so its bytes must first be on storage, and so must the
// destination's folder entry, once per run, when this run created the destination. A regular
// file that cannot be synced is a failure; -d takes no other destination.
bool make_durable() {
    if (files.sync(state.dest_stream) != 0) {
        return failed_at(failed_step::sync);
    }
    if (state.dest_folder < 0) {
        return true;
    }
    // The folder is let go by its sync. A file system that cannot sync a folder answers EINVAL;
    // the file's own bytes are on storage by then.
    int folder = state.dest_folder;
    state.dest_folder = -1;
    if (files.sync_folder(folder) != 0 && errno != EINVAL) {
        return failed_at(failed_step::folder_sync);
    }
    return true;
}

// Under -d, what the source was when its copy ended, for remove_source to check that the name
// still leads to it. A source that changed while it was copied has bytes that may not be in.
void remember_source(const file_facts &at_open) {
    file_facts at_end{};
    state.src_changed =
        files.facts(state.src_stream, &at_end) != 0 || same_state(at_open, at_end) == 0 ? 1 : 0;
    state.src_facts = at_end;
}

bool append_open_source(const char *name) {
    // A source the system cannot describe is neither a regular file nor the destination: it goes
    // through the stream loop, and under -d it is not removed.
    file_facts source{};
    if (files.facts(state.src_stream, &source) != 0) {
        source = file_facts{};
    }
    // A file appended to itself grows until the disk is full, and -d would then delete it; a
    // pipe read by its only writer never ends.
    if (is_the_destination(name, source)) {
        state.identity_guessed = source.likeness ? 1 : 0;
        return refused_at(failed_step::source_is_dest);
    }
    // A folder opens, but gives no bytes: it fails as one that cannot be opened, before the
    // destination is touched.
    if (source.kind == file_kind::other) {
        errno = EISDIR;
        return failed_at(failed_step::source_open);
    }
    // Where less memory than a chunk is to be had (DOS), the copy goes in chunks of what is.
    std::size_t room = 16384;
    auto *buffer = static_cast<char *>(files.allocate(&room));
    if (buffer == nullptr) {
        return failed_at(failed_step::buffer);
    }
    state.chunk_size = static_cast<std::int16_t>(room);
    bool already_in = false;
    bool appended = (state.join_started != 0 || begin_join(source, &already_in)) &&
                    (already_in || append_bytes(source, buffer));
    std::free(buffer);
    if (!appended) {
        return false;
    }
    if (state.delete_switch_pos != 0) {
        remember_source(source);
        return make_durable();
    }
    return true;
}

void end_watch() {
    if (state.src_watch >= 0) {
        files.end_watch(state.src_watch);
        state.src_watch = -1;
    }
}

// True when the name still leads to the file that was copied, unchanged since.
bool still_the_copied_file(const char *name) {
    file_facts now{};
    if (files.name_facts(name, &now) != 0) {
        return failed_at(failed_step::source_replaced);
    }
    if (same_state(now, state.src_facts) == 0) {
        return refused_at(failed_step::source_replaced);
    }
    return true;
}

// True when nothing says that the file at the name is not the one copied, unchanged and written
// by no other program: the name, its facts and, where the system keeps one, the watch on it.
bool still_untouched(const char *name) {
    if (!still_the_copied_file(name)) {
        return false;
    }
    if (state.src_watch >= 0 && files.watch_intact(state.src_watch) == 0) {
        return refused_at(failed_step::source_changed);
    }
    return true;
}

// Removes the source once its report is out, the destination's mark says that it goes, and every
// check, made as late as can be, says it is the file that was copied. A source that stays puts
// the mark back.
bool remove_copied(const char *name) {
    if (say_flush() != 0) {
        return failed_at(failed_step::report_unwritten);
    }
    if (state.src_changed != 0) {
        return refused_at(failed_step::source_changed);
    }
    if (state.src_in_use != 0) {
        return refused_at(failed_step::source_in_use);
    }
    join_mark before;
    if (!mark_removal(&before)) {
        return false;
    }
    bool removed = still_untouched(name);
    if (removed && files.remove(name) != 0) {
        removed = failed_at(failed_step::remove);
    }
    if (!removed) {
        undo_removal_mark(before, name);
        return false;
    }
    removal_done(name);
    return true;
}

// The copy of one source at its turn: its bytes read ahead, or read through the opening kept for
// it, or opened by its name now.
bool copy_one(const char *name) {
    copy_outcome ahead = append_ahead(state.source_turn);
    if (ahead != copy_outcome::fall_back) {
        return ahead == copy_outcome::done;
    }
    // A file that a batch kept open for this turn is the one its name led to then: read through
    // that opening, so that nothing that came through it (a FIFO's writer) is lost.
    int kept_open = take_kept_open(state.source_turn);
    state.src_stream = kept_open >= 0 ? files.adopt(kept_open) : files.open(name, "rb");
    if (state.src_stream == nullptr) {
        return failed_at(failed_step::source_open);
    }
    // Under -d the system is asked to tell of any program that opens the source to write to it
    // from now until its removal.
    if (state.delete_switch_pos != 0) {
        state.src_watch = files.watch(state.src_stream);
        // Refused because another program has the file open for writing: its later bytes would
        // go to a removed file.
        state.src_in_use = state.src_watch < 0 && errno == EAGAIN ? 1 : 0;
    }
    bool copied = append_open_source(name);
    files.close(state.src_stream);
    state.src_stream = nullptr;
    if (!copied) {
        end_watch();
    }
    return copied;
}

} // namespace

std::int16_t copy_source(const char *name) {
    bool copied = copy_one(name);
    // A failed copy ends the run, and the reading ahead with it, where there is one: -d reads
    // nothing ahead.
    if (!copied && state.delete_switch_pos == 0) {
        stop_read_ahead();
    }
    return copied ? 1 : 0;
}

// The report is flushed first, so that a log of the run names every source whose removal began,
// even when the run is killed; a report that cannot be written keeps the source. A source is
// removed only while its name still leads to the file that was copied, unchanged since.
std::int16_t remove_source(const char *name) {
    say("Now trying to delete source file %s...", display_name(name).c_str());
    bool removed = remove_copied(name);
    end_watch();
    if (!removed) {
        return 0;
    }
    say("Done!\n");
    return 1;
}
