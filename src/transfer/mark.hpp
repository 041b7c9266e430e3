#pragma once

#include "common/join_mark.hpp"

#include <cstdint>

// The destination's mark of a join under -d (common/join_mark.hpp), as the file operations keep
// it. Each answers false with state.failure set when it fails.

// Reads the mark of the open destination into state.dest_mark; a file system that keeps no marks
// gives none. false when the file carries a mark that cannot be read.
bool read_dest_mark();

// Writes mark as the destination's, durable with the whole file before it answers. A file system
// that keeps no marks takes none, and the run goes on without.
bool write_dest_mark(const join_mark &mark);

// Takes the mark off; true when there is none left, or the file system keeps none.
bool remove_dest_mark();

// Puts back a mark as it was before, or none.
bool restore_dest_mark(const join_mark &mark);

// Marks a join begun at the destination's length whole, where it can.
void mark_join_begun(std::int64_t whole);

// Under -d, just before a source is removed: the removal before it is made durable first, then the
// mark says that the join is whole up to the destination's length now, and which source goes.
// *before is the mark as it was, for undo_removal_mark.
bool mark_removal(join_mark *before);

// After a removal that did not happen (a check refused it, or the system did): the source is still
// there, so the mark goes back to what it said before, and a retry appends that source again.
void undo_removal_mark(const join_mark &before, const char *name);

// After a source was removed: its folder is kept, to make the removal durable before the next
// one.
void removal_done(const char *name);
