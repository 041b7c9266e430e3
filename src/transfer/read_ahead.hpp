#pragma once

#include "transfer/kernel_copy.hpp"

// Small regular sources are joined a batch at a time. At the turn of a source that is one, it and
// the sources after it on the command line are taken in batches of consecutive sources; each batch
// is described, then read in a few calls to the system, by one of a few threads where the system
// has several processors, while the main thread appends the batches before it in order, each with
// as few writes; when a source's own turn comes, its bytes are in. A batch stops before the first
// source that is not a small regular file, or is the destination itself; and before one whose
// file, when read, is not the one described a moment before (renamed over, grown, rewritten).
// That one is taken afresh at its own turn, and whatever was read past it is dropped and read
// again after it. Never under -d, whose removal of each source must follow its own copy.
//
// turn is the source's position among the arguments, as the driver walks them; 0 for a copy
// outside that walk, which goes the normal way.
//
// done: every byte of the source is in the destination. fall_back: nothing of it was
// appended; the normal copy takes it. failed: a write of its bytes failed; what was appended of
// them stays, as in the normal copy.
copy_outcome append_ahead(int turn);

// The descriptor of a file that a batch opened for the source at turn but did not read (a FIFO put
// in its place, say), kept open so that nothing that came through it is lost; -1 when none. The
// caller owns it from then on.
int take_kept_open(int turn);

// Ends the reading ahead of a run that ends: what was read and not appended is dropped, the
// threads end, and the files kept open for turns that will not come are closed.
void stop_read_ahead();
