#pragma once

#include <cstdint>

// The live indicator that follows "in progress..." on a terminal during a long copy. It is drawn
// and erased with backspaces, which cannot climb back to an earlier screen row, so it is shown
// only where it fits on the row the cursor is on.

// Starts the clock for one copy. line is the text printed so far on the cursor's line, from its
// start; the indicator is left out when that text ends too near the right margin, or holds a
// character whose width on the screen cannot be known.
void progress_start(const char *line);
// Shows how far the copy is, at most a few times a second and only after the first second:
// the percentage of size, or the bytes copied when the size is unknown (-1) or 0.
void progress_update(std::int64_t copied, std::int64_t size);
// Erases the indicator, leaving the cursor and the line as they were before the copy.
void progress_end();
