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
// Threads and batches cost something to start; whether a run pays for them is decided at its first
// source, by how many sources are still to come and how many processors are idle then. A run of a
// few dozen sources goes the normal way, as cat would; a longer one on a machine with idle
// processors starts threads at once and reads ahead from a few sources on, the normal copy taking
// the first ones while the threads start; a long run on a busy machine reads its batches on the
// main thread alone. A batch that no thread has taken by its turn is read by the main thread then,
// so that threads that fall behind cost no more than the normal copy would.
//
// turn is the source's position among the arguments, as the driver walks them; 0 for a copy
// outside that walk, which goes the normal way.
//
// done: every byte of the source is in the destination. fall_back: nothing of it was
// appended; the normal copy takes it. failed: a write of its bytes failed; what was appended of
// them stays, as in the normal copy.
copy_outcome append_ahead(int turn);

// How a run decides, as counts of the sources from its first on (switches included).
struct read_ahead_policy {
    int least_for_threads; // from this many, threads read ahead where two processors are idle
    int least_for_batches; // from this many, the main thread reads batches where threads do not
    int lead;              // the sources the normal copy takes while the threads start
    int per_thread;        // one thread for each this many sources, up to four
};
// Measured against the normal copy with 4 KiB sources from the page cache, side by side with cat:
// threads cost about 0.3 ms to start, and pay from about 180 sources (100 sources took 1.2 to 1.3
// of cat's time with them, 1.0 without; 200 sources 0.94 against 1.03; 400 0.79 against 1.04);
// they start at once, two dozen sources before their first batch is due. Batches read by the main
// thread alone, one read per source and one write per batch, pay from a few hundred.
constexpr read_ahead_policy default_ahead_policy = {192, 256, 24, 32};
extern read_ahead_policy ahead_policy;

// The descriptor of a file that a batch opened for the source at turn but did not read (a FIFO put
// in its place, say), kept open so that nothing that came through it is lost; -1 when none. The
// caller owns it from then on.
int take_kept_open(int turn);

// Ends the reading ahead of a run that ends: what was read and not appended is dropped, the
// threads end, and the files kept open for turns that will not come are closed.
void stop_read_ahead();
