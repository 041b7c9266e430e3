#pragma once

#include <cstdint>

// The live indicator that follows "in progress..." on a terminal during a long copy.

// Starts the clock for one copy.
void progress_start();
// Shows how far the copy is, at most a few times a second and only after the first second.
void progress_update(std::int64_t copied, std::int64_t size);
// Erases the indicator, leaving the line as it was before the copy.
void progress_end();

// 1 when standard output is a terminal.
std::int16_t stdout_is_terminal();
