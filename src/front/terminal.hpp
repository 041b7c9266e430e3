#pragma once

#include <cstdint>

// What the live indicator needs to know of the terminal; one implementation per system.

// 1 when standard output is a terminal.
std::int16_t stdout_is_terminal();

// The width of standard output's terminal in columns; 80 when it does not tell.
int terminal_columns();

// The columns that text takes on the terminal, or -1 when that cannot be known (a byte that does
// not decode, a control character).
int text_columns(const char *text);
