#pragma once

#include <cstdint>

// What the DOS entry settles before the run touches any file.

// Reserves the copy buffer for the whole run: 16,384 bytes, or the largest of 8,192, 4,096 ...
// 128 that fits beside the names and the run's lines. 0 when not even 128 bytes fit.
std::int16_t reserve_copy_buffer();

// What DOS would do with a name that the tool must not let it do: 0 when it takes the name as
// typed; dos_name_shortened when it would shorten a part of the path (longer than 8 characters,
// or an extension longer than 3), so that it names another file than the one typed;
// dos_name_refused when a part holds a dot after its first (a trailing dot: ABC.TXT.), which is
// no DOS name.
constexpr std::int16_t dos_name_shortened = 1;
constexpr std::int16_t dos_name_refused = 2;
std::int16_t dos_name_fault(const char *name);
