#include "transfer/mark.hpp"

#include "common/run_state.hpp"
#include "transfer/destination.hpp"
#include "transfer/file_access.hpp"

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr std::int16_t with_the_file = 1;
constexpr std::int16_t beside = 2;
constexpr std::int16_t nowhere = -1;
constexpr std::int16_t taken = -2; // the file beside is another file's mark

// The file beside the destination, and the destination's full name that it holds, named when the
// mark is first looked for there in a run.
std::string mark_file;
std::string mark_owner;

// The marks in the file beside the destination, read line by line: each mark is a line of its
// text and a line of its owner's full name. A mark is only ever appended there, never written
// over, so that a write cut short (the process killed, the power cut) leaves the mark before it
// whole: the last whole pair is the mark. A pair whose owner is another file (whose name leads to
// the same file beside, on a system of short names) makes the file another's, and this
// destination can have no mark there. A file that holds no whole pair was cut short as it was
// made: the first mark of a join, which comes before anything of it is written or removed. It
// says a join began, not how far it is whole.
struct mark_lines {
    std::string line;
    std::string text; // the text of the pair being read
    bool text_read = false;
    bool ours = false;
    bool others = false;
    join_mark last;
};

void take_line(mark_lines *read) {
    if (!read->text_read) {
        read->text = read->line;
        read->text_read = true;
    } else if (read->line == mark_owner) {
        read->last = join_mark_from_text(read->text.data(), read->text.size());
        read->ours = true;
        read->text_read = false;
    } else {
        read->others = true;
        read->text_read = false;
    }
    read->line.clear();
}

bool read_mark_file() {
    if (files.mark_file_of(dest_name_as_typed(), &mark_file, &mark_owner) != 0) {
        state.mark_place = nowhere;
        return true;
    }
    state.mark_place = beside;
    std::FILE *stream = files.open(mark_file.c_str(), "rb");
    if (stream == nullptr) {
        return errno == ENOENT || failed_at(failed_step::dest_mark_unknown);
    }
    mark_lines read;
    char block[512];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, stream)) > 0;) {
        for (std::size_t i = 0; i < n; ++i) {
            if (block[i] == '\n') {
                take_line(&read);
            } else if (read.line.size() < 4096) {
                read.line += block[i];
            }
        }
    }
    bool failed = std::ferror(stream) != 0;
    files.close(stream);
    if (failed) {
        return failed_at(failed_step::dest_mark_unknown);
    }
    if (read.others) {
        state.mark_place = taken;
        return true;
    }
    state.dest_mark = read.last;
    if (!read.ours) {
        state.dest_mark.form = join_form::begun;
        state.dest_mark.whole = -1;
    }
    return true;
}

// Appended whole and made durable, with its folder entry when the file is new, which is then
// hidden.
bool write_mark_file(const char *text, std::size_t length) {
    const char *name = mark_file.c_str();
    int folder = -1;
    std::FILE *stream = files.open_kept(name, 1, 0);
    if (stream == nullptr && errno == ENOENT) {
        folder = files.open_folder_of(name);
        stream = folder >= 0 ? files.open_kept(name, 1, 1) : nullptr;
    }
    if (stream == nullptr) {
        int error = errno;
        if (folder >= 0) {
            files.close_folder(folder);
        }
        errno = error;
        return false;
    }
    std::string content(text, length);
    content += '\n';
    content += mark_owner;
    content += '\n';
    bool written = std::fwrite(content.data(), 1, content.size(), stream) == content.size() &&
                   std::fflush(stream) == 0 && files.sync(stream) == 0;
    int error = errno;
    bool closed = files.close(stream) == 0;
    if (folder >= 0 && files.sync_folder(folder) != 0 && errno != EINVAL) {
        return false;
    }
    errno = error;
    if (!written || !closed) {
        return false;
    }
    if (folder >= 0) {
        files.hide(name);
    }
    return true;
}

// The file beside is removed, and its removal made durable: a mark that came back would refuse
// a later run.
bool remove_mark_file() {
    const char *name = mark_file.c_str();
    if (files.remove(name) != 0 && errno != ENOENT) {
        return false;
    }
    int folder = files.open_folder_of(name);
    return folder < 0 || files.sync_folder(folder) == 0 || errno == EINVAL;
}

} // namespace

bool read_dest_mark() {
    char text[join_mark_room];
    int length = files.read_mark(state.dest_stream, text, sizeof text);
    state.dest_mark = join_mark{};
    if (length < 0) {
        return errno == ENOTSUP ? read_mark_file() : failed_at(failed_step::dest_mark_unknown);
    }
    state.mark_place = with_the_file;
    if (length > 0) {
        state.dest_mark = join_mark_from_text(text, static_cast<std::size_t>(length));
    }
    return true;
}

bool write_dest_mark(const join_mark &mark) {
    if (state.mark_place == nowhere) {
        return true;
    }
    if (state.mark_place == taken) {
        return refused_at(failed_step::mark);
    }
    char text[join_mark_room];
    std::size_t length = join_mark_text(mark, text);
    if (state.mark_place != beside) {
        if (files.write_mark(state.dest_stream, text, length) == 0) {
            state.mark_place = with_the_file;
            state.dest_mark = mark;
            return true;
        }
        if (errno != ENOTSUP) {
            return failed_at(failed_step::mark);
        }
        // Where no file beside can be named, the run goes on without a mark, as before; where
        // another file's mark is there, this one can keep none.
        if (!read_mark_file() || state.mark_place == nowhere) {
            return state.mark_place == nowhere;
        }
        if (state.mark_place == taken) {
            return refused_at(failed_step::mark);
        }
    }
    if (!write_mark_file(text, length)) {
        return failed_at(failed_step::mark);
    }
    state.dest_mark = mark;
    return true;
}

bool remove_dest_mark() {
    if (state.dest_mark.form == join_form::none) {
        return true;
    }
    // A mark that an earlier version kept with the file goes too.
    bool removed = files.remove_mark(state.dest_stream) == 0 &&
                   (state.mark_place != beside || remove_mark_file());
    if (!removed) {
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
