#pragma once

#include <cstdint>

// The live indicator that follows "in progress..." on a terminal during a long copy. It is drawn
// and erased with backspaces, which cannot climb back to an earlier screen row, so it is shown
// only where it fits on the row the cursor is on.

// Starts the clock for one copy. line is the text printed so far on the cursor's line, from its
// start; the indicator is left out when that text ends too near the right margin, or holds a
// character whose width on the screen cannot be known. When the indicator is the run's hook
// (state.progress), the source's place in the run is taken from the driver's position in the
// arguments, and, at the run's first copy, every source is looked at for its size.
void progress_start(const char *line);
// Shows how far the copy is, at most four times a second and only after the first second: the
// percentage of size, or the bytes copied when the size is unknown (-1) or 0; then the rate, the
// time left, the source's place ("3/12") and the run's percentage when all sizes are known. Where
// all that does not fit on the row, the first figure alone.
void progress_update(std::int64_t copied, std::int64_t size);
// Erases the indicator, leaving the cursor and the line as they were before the copy.
void progress_end();
// Around a removal, whose line stays unended until its answer: should a signal end the process
// meanwhile, the line is ended; once the answer is printed, nothing is left to end.
void progress_line_pending();
void progress_line_done();

// How the indicator reaches the terminal: writes step (which may be empty) and keeps on_signal,
// the bytes that erase what is shown then and end the line, for the process to write should a
// signal end it before the next step. By default the step is printed and on_signal dropped; the
// entry of a system that can end the line on a signal sets its own.
using progress_writer = void (*)(const char *step, const char *on_signal);
extern progress_writer progress_write;
