#pragma once

#include "common/arguments.hpp"
#include "common/file_facts.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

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
    std::int16_t src_changed;  // that source changed while it was copied
    progress_hook progress;    // set by the entry when a live indicator is wanted
    // Small sources appended in a batch ahead of their turn (without -d): the argument position
    // after the last of them, and the position of one whose bytes could not all be written, or 0.
    int ahead_end;
    int ahead_failed;
    std::int16_t ahead_able; // 0 not asked yet; 1 the system gives batches; -1 it does not, and
                             // each source goes the normal way
    // The destination was refused because it holds bytes of sources that an unfinished run
    // removed; and, in this run, whether the mark that says so has been put on it.
    std::int16_t dest_held;
    std::int16_t dest_marked;
};

extern run_state state;

// The position of the next source after position p, as the driver walks the arguments; arg_count
// when there is none.
inline int next_source(int p) {
    return next_file_argument(p, state.arg_count, state.keep_switch_pos, state.delete_switch_pos);
}

// Starts a new run: every field back to its first value, except the progress hook, which the
// process entry sets once for all runs.
void reset_run_state();
