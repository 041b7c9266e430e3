#pragma once

#include <cstdint>

// What the live indicator needs to know of the terminal; one implementation per system.

// Opens the null device in place of a closed standard input, output or error: a file opened later
// would otherwise take that number, and the tool's report would be written into it.
void open_missing_standard_streams();

// 1 when standard output is a terminal.
std::int16_t stdout_is_terminal();

// The width of standard output's terminal in columns; 80 when it does not tell.
int terminal_columns();

// The columns that text takes on the terminal, or -1 when that cannot be known (a byte that does
// not decode, a control character).
int text_columns(const char *text);

// POSIX: on SIGINT or SIGTERM, the report said so far and the bytes that write_step last kept are
// written to standard output before the process ends by that signal, as it would have without
// them (the shell sees the signal). A signal that the process was started to ignore stays
// ignored. SIGXFSZ is ignored: a write past the file-size limit fails as any write can.
void end_report_on_signals();
// POSIX: the report is kept in a buffer of the tool's own from now on, for standard output that
// is no terminal, so that end_report_on_signals can still write it out.
void keep_report_for_signals();
// POSIX: writes step to standard output, unbuffered, with SIGINT and SIGTERM held off meanwhile,
// and keeps on_signal (at most 255 bytes) for end_report_on_signals. A progress_writer.
void write_step(const char *step, const char *on_signal);
