#pragma once

#include <cstdint>

// 1 when DOS cut the command line: its tail filled the program segment prefix (126 characters)
// and the environment held no full line (CMDLINE) that begins with it. The arguments then lack
// what was cut, so the run must not go on with them.
extern std::int16_t dos_command_line_cut;

// Runs after every static initialiser, just before main: empty, unless a test build of the tool
// defines its own to put watching calls in the file table, which is filled by then.
void dos_before_main();
