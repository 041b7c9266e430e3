#pragma once

#include "common/arguments.hpp"
#include "common/file_facts.hpp"
#include "common/join_mark.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

// The step at which the latest operation failed. The driver's texts are the same whatever the
// step; it tells the tests, and the driver's one added line, why.
enum class failed_step : std::int16_t {
    none,
    dest_open,            // the destination could not be opened or created
    dest_folder,          // the folder of a new destination could not be opened for its sync
    dest_described,       // the system could not say what the destination is
    dest_lock,            // the run's lock could not be taken
    dest_is_report,       // standard output goes into it
    dest_keeps_no_bytes,  // under -d, it is no regular file
    dest_is_mark,         // it is named as the file beside a destination that keeps its mark
    dest_named_as_source, // a source named after it is the file itself
    dest_holds_removed,   // it holds bytes of sources an unfinished -d run removed
    dest_mark_unknown,    // whether it holds such bytes cannot be told
    dest_empty,           // it could not be emptied, or its torn end cut off
    source_open,          // the source could not be opened
    source_is_dest,       // the source is the destination itself
    buffer,               // no memory for the copy's buffer
    kernel_copy,          // the in-kernel copy failed
    hole,                 // the destination could not be extended over a hole
    read,                 // a read of the source failed
    write,                // a write to the destination failed
    short_copy,           // fewer bytes came than the source held
    sync,                 // the destination could not be made durable
    folder_sync,          // the folder of a new destination could not be made durable
    ahead_write,          // a batch's write stopped within this source
    report_unwritten,     // the removal's line could not be written
    source_changed,       // the source changed while it was copied
    source_in_use,        // another program has the source open for writing
    removal_sync,         // the removal before this one could not be made durable
    mark,                 // the destination's mark could not be written
    source_replaced,      // the source's name leads to another file, or to a changed one
    remove,               // the system refused the removal
};

struct failure_record {
    failed_step step;
    int error; // the system's errno at that step; 0 for a check of the tool's own
};

// Called as a copy goes on: bytes appended so far, and the source's size (-1 when unknown).
using progress_hook = void (*)(std::int64_t copied, std::int64_t size);

// The one record of a run, shared by the driver and the file operations.
struct run_state {
    // Argument positions are wider than 16 bits: a command line here can hold far more than
    // 32,767 arguments, and a 16-bit position would wrap and index outside the vector.
    int arg_index;
    int keep_switch_pos;   // last position of -k; 0 when not given
    int delete_switch_pos; // last position of -d; 0 when not given
    std::int16_t have_destination;
    std::int16_t chunk_size;
    std::int16_t copy_result;
    std::string dest_name;  // as typed until the destination is open, then upper-cased
    std::FILE *dest_stream; // open from open_destination until the process ends
    std::FILE *src_stream;  // the source while one copy runs
    int arg_count;          // the argument vector, for the destination to know its sources
    char **args;
    int source_turn;           // the position of the source the driver is copying; 0 between copies
    file_facts dest_facts;     // read once, when the destination opens
    std::int16_t dest_appends; // the destination was opened in append mode (-k)
    int dest_folder = -1;      // under -d, the folder of a destination this run created, until
                               // it has been synced; else -1
    file_facts src_facts;      // under -d, the last source as its copy ended
    int src_watch = -1;        // under -d, the watch on the last source until its removal
    std::int16_t src_changed;  // that source changed while it was copied
    std::int16_t src_in_use;   // another program had it open for writing when it was opened
    progress_hook progress;    // set by the entry when a live indicator is wanted
    // Small sources appended in a batch ahead of their turn (without -d): the argument position
    // after the last of them, and the position of one whose bytes could not all be written, or 0.
    int ahead_end;
    int ahead_failed;
    int ahead_error;         // the errno of that write
    std::int16_t ahead_able; // 0 not asked yet; 1 the system gives batches; -1 it does not, and
                             // each source goes the normal way
    // The destination is emptied at the first source's turn, once that source is open and has
    // passed its checks: a run whose first source cannot be opened leaves it as it was.
    std::int16_t dest_to_empty;
    std::int16_t join_started; // the first source has passed its checks
    join_mark dest_mark;       // the destination's mark, as read when it opened or last written
    // Where the mark is kept: 0 not known yet; 1 with the file (an attribute, a stream); 2 in a
    // file beside it; -1 nowhere, the file system keeping neither; -2 the file beside is another
    // file's mark.
    std::int16_t mark_place;
    std::int64_t dest_cut; // bytes of an unfinished copy cut off the destination's end
    // Under -d, the folder of the source removed last, until that removal is made durable,
    // before the next one begins; else -1.
    int removed_folder = -1;
    // A named file was taken for the destination by its likeness alone (DOS, another drive whose
    // folder could not be told), so that the refusal says it only may be the destination.
    std::int16_t identity_guessed;
    failure_record failure; // why the latest operation failed
};

extern run_state state;

// The position of the next source after position p, as the driver walks the arguments; arg_count
// when there is none.
inline int next_source(int p) {
    return next_file_argument(p, state.arg_count, state.keep_switch_pos, state.delete_switch_pos);
}

// Record why an operation fails, and answer false, so that a step can end with
// `return failed_at(...)`: with the errno of the failed call, or as a check of the tool's own.
bool failed_at(failed_step step);
bool refused_at(failed_step step);

// Starts a new run: every field back to its first value, except the progress hook, which the
// process entry sets once for all runs.
void reset_run_state();
