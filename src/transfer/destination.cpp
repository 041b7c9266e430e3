#include "transfer/destination.hpp"
#include "common/arguments.hpp"
#include "common/report.hpp"
#include "common/run_state.hpp"
#include "transfer/file_access.hpp"
#include "transfer/mark.hpp"
#include "transfer/read_ahead.hpp"
#include "transfer/transfer.hpp"

#include <cerrno>
#include <string>

namespace {

// The name the destination was opened by, as typed: the driver upper-cases its own copy once the
// file is open.
std::string typed_name;

} // namespace

const char *dest_name_as_typed() {
    return typed_name.c_str();
}

bool is_the_destination(const char *name, const file_facts &file) {
    if (same_file(file, state.dest_facts) != 0) {
        return true;
    }
    // On a file system that numbers a file anew for each spelling of its name, the names tell.
    return file.kind == file_kind::regular && file.volume == state.dest_facts.volume &&
           files.same_entry(name, typed_name.c_str()) != 0;
}

namespace {

// True when the report written to standard output would land in the destination: standard output
// is the same regular file or pipe. A terminal or the null device takes any number of writers.
bool report_goes_in(const file_facts &dest) {
    file_facts report{};
    return files.facts(stdout, &report) == 0 &&
           (report.kind == file_kind::regular || report.kind == file_kind::pipe) &&
           same_file(report, dest) != 0;
}

// True when one of the sources named after the destination is the destination itself, under
// whatever name: emptying it would lose the bytes that source is to give.
bool named_among_sources() {
    for (int p = next_source(state.arg_index); p < state.arg_count; p = next_source(p)) {
        file_facts source{};
        if (files.name_facts(state.args[p], &source) == 0 &&
            is_the_destination(state.args[p], source)) {
            state.identity_guessed = source.likeness ? 1 : 0;
            return true;
        }
    }
    return false;
}

// Lets go of the folder opened for a new destination's sync, when the destination is refused.
void let_folder_go() {
    if (state.dest_folder >= 0) {
        files.close_folder(state.dest_folder);
        state.dest_folder = -1;
    }
}

// Opens the file without emptying it, creating it when missing, or only creating it when
// fresh_only is set; created says which it was. Under -d a new file's folder is opened first,
// since its entry must be made durable before any source goes. A file that another program creates
// or removes between the two openings is looked at again.
bool open_file(const char *name, bool append, bool fresh_only, bool *created) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        *created = false;
        if (!fresh_only) {
            state.dest_stream = files.open_kept(name, append ? 1 : 0, 0);
            if (state.dest_stream != nullptr) {
                return true;
            }
            if (errno != ENOENT) {
                return failed_at(failed_step::dest_open);
            }
        }
        if (state.delete_switch_pos != 0 && state.dest_folder < 0) {
            state.dest_folder = files.open_folder_of(name);
            if (state.dest_folder < 0) {
                return failed_at(failed_step::dest_folder);
            }
        }
        *created = true;
        state.dest_stream = files.open_kept(name, append ? 1 : 0, 1);
        if (state.dest_stream != nullptr) {
            return true;
        }
        if (errno != EEXIST || fresh_only) {
            return failed_at(failed_step::dest_open);
        }
    }
    return failed_at(failed_step::dest_open);
}

// True when an existing destination may be emptied: no source named after it is the file itself,
// and it does not hold bytes of sources that an unfinished -d run removed, which are nowhere else.
bool may_empty(bool regular) {
    if (named_among_sources()) {
        return refused_at(failed_step::dest_named_as_source);
    }
    if (!regular) {
        return true;
    }
    if (!read_dest_mark()) {
        return false;
    }
    if (state.dest_mark.form == join_form::removed) {
        return refused_at(failed_step::dest_holds_removed);
    }
    return true;
}

// With -k, a join that a -d run left unfinished goes on where it is whole: what lies past that is
// a torn copy of a source that is still there, and is cut off. A mark that cannot be read cuts
// nothing, and is taken for one of removed sources.
bool cut_torn_end() {
    if (!read_dest_mark()) {
        state.dest_mark = join_mark{};
        state.dest_mark.form = join_form::removed;
        return true;
    }
    std::int64_t whole = state.dest_mark.whole;
    if (state.dest_mark.form == join_form::none || whole < 0 || state.dest_facts.size <= whole) {
        return true;
    }
    if (files.cut(state.dest_stream, whole) != 0) {
        return failed_at(failed_step::dest_empty);
    }
    state.dest_cut = state.dest_facts.size - whole;
    state.dest_facts.size = whole;
    return true;
}

// True when the open destination passes every check: locked against other runs, not where the
// report goes, able to keep what -d removes, and, when it is to be overwritten, free to be emptied
// at the first source's turn.
bool check_file(bool append, bool created) {
    // A file whose kind is not known could be neither emptied nor locked safely.
    if (files.facts(state.dest_stream, &state.dest_facts) != 0) {
        return failed_at(failed_step::dest_described);
    }
    files.destination_is(state.dest_stream, &state.dest_facts);
    bool regular = state.dest_facts.kind == file_kind::regular;
    if (regular && files.lock(state.dest_stream) != 0) {
        return failed_at(failed_step::dest_lock);
    }
    if (report_goes_in(state.dest_facts)) {
        // Not even the report may go into it: what waits of it is dropped, and the rest too.
        files.drop_report();
        return refused_at(failed_step::dest_is_report);
    }
    // A device, a pipe or a socket keeps no bytes: what -d removed would be nowhere.
    if (state.delete_switch_pos != 0 && !regular) {
        return refused_at(failed_step::dest_keeps_no_bytes);
    }
    if (created) {
        return true;
    }
    if (append) {
        return !regular || cut_torn_end();
    }
    if (!may_empty(regular)) {
        return false;
    }
    state.dest_to_empty = regular ? 1 : 0;
    return true;
}

// Takes the destination for this run: locked against other runs, checked, and only then emptied
// when it is to be overwritten. A refused destination is closed with nothing changed.
bool take_file(const char *name, bool append, bool fresh_only) {
    // The file that keeps another destination's mark is never joined into.
    if (files.is_mark_file(name) != 0) {
        return refused_at(failed_step::dest_is_mark);
    }
    // Under -d a name that leads to a device, a FIFO or a socket is refused before it is opened:
    // a FIFO's opening would wait for a reader that no one may start.
    file_facts named{};
    if (state.delete_switch_pos != 0 && files.name_facts(name, &named) == 0 &&
        named.kind != file_kind::regular) {
        return refused_at(failed_step::dest_keeps_no_bytes);
    }
    bool created = false;
    if (!open_file(name, append, fresh_only, &created)) {
        // A file that the shell holds open as standard output can refuse a second opening (a
        // Windows shell shares it with no writer): the report still must not go into it.
        file_facts shell_output{};
        if (files.name_facts(name, &shell_output) == 0 && report_goes_in(shell_output)) {
            files.drop_report();
        }
        let_folder_go();
        return false;
    }
    state.dest_appends = append ? 1 : 0;
    if (!check_file(append, created)) {
        files.destination_is(nullptr, nullptr);
        files.close(state.dest_stream);
        state.dest_stream = nullptr;
        let_folder_go();
        return false;
    }
    // Every chunk goes to the system in one write, whole, and nothing waits in the stream when the
    // kernel appends behind it.
    std::setvbuf(state.dest_stream, nullptr, _IONBF, 0);
    return true;
}

} // namespace

std::int16_t open_destination(const char *name) {
    typed_name = name;
    if (state.keep_switch_pos != 0) {
        // Where an append opening is refused, a fresh file may still be created; an existing one
        // is kept as -k says, never emptied, and one refused by a check stays refused. The first
        // refusal is the reason.
        if (!take_file(name, true, false)) {
            failure_record first = state.failure;
            if (first.step != failed_step::dest_open || !take_file(name, false, true)) {
                state.failure = first;
                return 0;
            }
        }
        say("-k switch provided. Keeping original destination file.\n\n");
        return 1;
    }
    if (!take_file(name, false, false)) {
        return 0;
    }
    say("-k switch NOT provided. Overwriting destination file if it exists.\n\n");
    return 1;
}

bool begin_join(const file_facts &source, bool *already_in) {
    state.join_started = 1;
    *already_in = false;
    if (state.dest_to_empty != 0) {
        // The mark of a stopped join says nothing of the file once it is emptied: it goes first,
        // so that a stop at any moment leaves no mark that a later -k would cut back to.
        if (!remove_dest_mark()) {
            return false;
        }
        if (files.empty(state.dest_stream) != 0) {
            return failed_at(failed_step::dest_empty);
        }
        state.dest_to_empty = 0;
        state.dest_facts.size = 0;
        // Marked only once it is empty: a run stopped before that leaves the file's bytes, which
        // a later run with -k keeps, and the mark it had.
        if (state.delete_switch_pos != 0) {
            mark_join_begun(0);
        }
        return true;
    }
    if (state.dest_facts.kind != file_kind::regular) {
        return true;
    }
    // What another program appended since the opening is part of the join's start.
    file_facts dest{};
    if (files.facts(state.dest_stream, &dest) != 0) {
        return failed_at(failed_step::dest_described);
    }
    state.dest_facts.size = dest.size;
    // A source whose removal began when the join stopped, and whose bytes are in already, is
    // not appended again.
    *already_in =
        dest.size == state.dest_mark.whole && is_last_removed(state.dest_mark, source) != 0;
    // Under -d the join is marked from its start, before anything of it is written: a retry with
    // -k then cuts back to it whatever stopped the run, before or after its first removal.
    if (state.delete_switch_pos != 0 && state.dest_mark.form == join_form::none) {
        mark_join_begun(dest.size);
    }
    return true;
}

void complete_destination() {
    // -d reads nothing ahead.
    if (state.delete_switch_pos == 0) {
        stop_read_ahead();
    }
    if (state.removed_folder >= 0) {
        files.sync_folder(state.removed_folder);
        state.removed_folder = -1;
    }
    if (state.dest_stream != nullptr && state.dest_facts.kind == file_kind::regular) {
        remove_dest_mark();
    }
}
