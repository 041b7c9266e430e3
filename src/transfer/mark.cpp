#include "transfer/mark.hpp"

#include "common/run_state.hpp"
#include "transfer/file_access.hpp"

#include <cerrno>

bool read_dest_mark() {
    char text[join_mark_room];
    int length = files.read_mark(state.dest_stream, text, sizeof text);
    state.dest_mark = join_mark{};
    if (length < 0) {
        if (errno != ENOTSUP) {
            return failed_at(failed_step::dest_mark_unknown);
        }
        state.marks_kept = -1;
        return true;
    }
    state.marks_kept = 1;
    if (length > 0) {
        state.dest_mark = join_mark_from_text(text, static_cast<std::size_t>(length));
    }
    return true;
}

bool write_dest_mark(const join_mark &mark) {
    if (state.marks_kept < 0) {
        return true;
    }
    char text[join_mark_room];
    std::size_t length = join_mark_text(mark, text);
    if (files.write_mark(state.dest_stream, text, length) != 0) {
        if (errno != ENOTSUP) {
            return failed_at(failed_step::mark);
        }
        state.marks_kept = -1;
        return true;
    }
    state.marks_kept = 1;
    state.dest_mark = mark;
    return true;
}

bool remove_dest_mark() {
    if (state.dest_mark.form == join_form::none) {
        return true;
    }
    if (files.remove_mark(state.dest_stream) != 0) {
        return failed_at(failed_step::mark);
    }
    state.dest_mark = join_mark{};
    return true;
}

bool restore_dest_mark(const join_mark &mark) {
    return mark.form == join_form::none ? remove_dest_mark() : write_dest_mark(mark);
}

// The mark of a join begun only saves a retry with -k from appending a torn copy twice: where it
// cannot be written the run goes on without it, and the mark before the first removal, which
// keeps bytes from being lost, fails the removal instead.
void mark_join_begun(std::int64_t whole) {
    join_mark begun;
    begun.form = join_form::begun;
    begun.whole = whole;
    failure_record failure = state.failure;
    write_dest_mark(begun);
    state.failure = failure;
}

namespace {

// The removal before this one reaches storage before the mark names another source: a mark names
// one source whose removal may not have happened, never two.
bool removal_made_durable() {
    int folder = state.removed_folder;
    if (folder < 0) {
        return true;
    }
    state.removed_folder = -1;
    // A file system that cannot sync a folder answers EINVAL: there the removal is as durable as
    // it can be made.
    if (files.sync_folder(folder) != 0 && errno != EINVAL) {
        return failed_at(failed_step::removal_sync);
    }
    return true;
}

} // namespace

bool mark_removal(join_mark *before) {
    *before = state.dest_mark;
    if (!removal_made_durable()) {
        return false;
    }
    file_facts dest{};
    if (files.facts(state.dest_stream, &dest) != 0) {
        return failed_at(failed_step::mark);
    }
    join_mark mark;
    mark.form = join_form::removed;
    mark.whole = dest.size;
    mark.last = state.src_facts;
    // The same mark again (the source's bytes were in before this run) needs no second write.
    if (state.dest_mark.form == join_form::removed && state.dest_mark.whole == mark.whole &&
        is_last_removed(state.dest_mark, mark.last) != 0) {
        return true;
    }
    return write_dest_mark(mark);
}

// Only while the name still leads to the source: a removal refused in name only (a network file
// system's answer to a retried request) may have taken it, and its bytes are then only here.
void undo_removal_mark(const join_mark &before, const char *name) {
    file_facts now{};
    if (files.name_facts(name, &now) != 0 || same_file(now, state.src_facts) == 0) {
        return;
    }
    failure_record failure = state.failure;
    restore_dest_mark(before);
    state.failure = failure;
}

void removal_done(const char *name) {
    state.removed_folder = files.open_folder_of(name);
}
