#include "common/arguments.hpp"
#include "common/run_state.hpp"
#include "transfer/file_access.hpp"
#include "transfer/transfer.hpp"

#include <cerrno>

namespace {

// 1 when the report written to standard output would land in the destination: standard output is
// the same regular file or pipe. A terminal or the null device takes any number of writers.
std::int16_t report_goes_in(const file_facts &dest) {
    file_facts report{};
    return files.facts(stdout, &report) == 0 &&
                   (report.kind == file_kind::regular || report.kind == file_kind::pipe) &&
                   same_file(report, dest) != 0
               ? 1
               : 0;
}

// 1 when one of the sources named after the destination is the destination itself, under
// whatever name: emptying it would lose the bytes that source is to give.
std::int16_t named_among_sources(const file_facts &dest) {
    for (int p = next_source(state.arg_index); p < state.arg_count; p = next_source(p)) {
        file_facts source{};
        if (files.name_facts(state.args[p], &source) == 0 && same_file(source, dest) != 0) {
            return 1;
        }
    }
    return 0;
}

// Opens the file without emptying it, creating it when missing, or only creating it when
// fresh_only is 1; created says which it was. Under -d a new file's folder is opened first, since
// its entry must be made durable before any source goes. A file that another program creates or
// removes between the two openings is looked at again.
std::int16_t open_file(const char *name, std::int16_t append, std::int16_t fresh_only,
                       std::int16_t *created) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        *created = 0;
        if (fresh_only == 0) {
            state.dest_stream = files.open_kept(name, append, 0);
            if (state.dest_stream != nullptr || errno != ENOENT) {
                return state.dest_stream != nullptr ? 1 : 0;
            }
        }
        if (state.delete_switch_pos != 0 && state.dest_folder < 0) {
            state.dest_folder = files.open_folder_of(name);
            if (state.dest_folder < 0) {
                return 0;
            }
        }
        *created = 1;
        state.dest_stream = files.open_kept(name, append, 1);
        if (state.dest_stream != nullptr || errno != EEXIST || fresh_only != 0) {
            return state.dest_stream != nullptr ? 1 : 0;
        }
    }
    return 0;
}

// 1 when the destination may be emptied: no source named after it is the file itself, and it does
// not hold bytes of sources that an unfinished -d run removed, which are nowhere else.
std::int16_t may_empty(std::int16_t created) {
    if (created != 0) {
        return 1;
    }
    if (named_among_sources(state.dest_facts) != 0) {
        return 0;
    }
    int held = files.marked(state.dest_stream);
    state.dest_held = held > 0 ? 1 : 0;
    return held == 0 ? 1 : 0;
}

// 1 when the open destination passes every check: locked against other runs, not where the report
// goes, able to keep what -d removes, and emptied when it is to be overwritten.
std::int16_t check_file(std::int16_t append, std::int16_t created) {
    // A file whose kind is not known could be neither emptied nor locked safely.
    if (files.facts(state.dest_stream, &state.dest_facts) != 0) {
        return 0;
    }
    bool regular = state.dest_facts.kind == file_kind::regular;
    if (regular && files.lock(state.dest_stream) != 0) {
        return 0;
    }
    if (report_goes_in(state.dest_facts) != 0) {
        // Not even the report may go into it: what waits of it is dropped, and the rest too.
        files.drop_report();
        return 0;
    }
    // A device, a pipe or a socket keeps no bytes: what -d removed would be nowhere.
    if (state.delete_switch_pos != 0 && !regular) {
        return 0;
    }
    if (append != 0) {
        return 1;
    }
    if (may_empty(created) == 0) {
        return 0;
    }
    return !regular || files.empty(state.dest_stream) == 0 ? 1 : 0;
}

// Takes the destination for this run: locked against other runs, checked, and only then emptied
// when it is to be overwritten. A refused destination is closed with nothing changed.
std::int16_t take_file(const char *name, std::int16_t append, std::int16_t fresh_only) {
    // Under -d a name that leads to a device, a FIFO or a socket is refused before it is opened:
    // a FIFO's opening would wait for a reader that no one may start.
    file_facts named{};
    if (state.delete_switch_pos != 0 && files.name_facts(name, &named) == 0 &&
        named.kind != file_kind::regular) {
        return 0;
    }
    std::int16_t created = 0;
    if (open_file(name, append, fresh_only, &created) == 0) {
        return 0;
    }
    state.dest_appends = append;
    if (check_file(append, created) == 0) {
        files.close(state.dest_stream);
        state.dest_stream = nullptr;
        return 0;
    }
    // Every chunk goes to the system in one write, whole, and nothing waits in the stream when the
    // kernel appends behind it.
    std::setvbuf(state.dest_stream, nullptr, _IONBF, 0);
    return 1;
}

} // namespace

std::int16_t open_destination(const char *name) {
    if (state.keep_switch_pos != 0) {
        // Where an append opening is refused, a fresh file may still be created; an existing one
        // is kept as -k says, never emptied.
        if (take_file(name, 1, 0) == 0 && take_file(name, 0, 1) == 0) {
            return 0;
        }
        std::printf("-k switch provided. Keeping original destination file.\n\n");
        return 1;
    }
    if (take_file(name, 0, 0) == 0) {
        return 0;
    }
    std::printf("-k switch NOT provided. Overwriting destination file if it exists.\n\n");
    return 1;
}

void complete_destination() {
    if (state.dest_stream != nullptr && state.dest_facts.kind == file_kind::regular) {
        files.unmark(state.dest_stream);
    }
}
