#pragma once

#include <cstdint>

// What the DOS entry settles before the run touches any file.

// Reserves the copy buffer for the whole run: 16,384 bytes, or the largest of 8,192, 4,096 ...
// 128 that fits beside the names and the run's lines. 0 when not even 128 bytes fit.
std::int16_t reserve_copy_buffer();

// 1 when DOS would shorten the name, so that it names another file than the one typed: a part
// of its path longer than 8 characters, or an extension longer than 3.
std::int16_t shortened_by_dos(const char *name);
