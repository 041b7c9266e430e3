#pragma once

#include <cstdint>
#include <cstdio>

// The runtime's side of the C streams: set up at start-up, flushed and closed at exit.

// Makes stdin, stdout and stderr of handles 0, 1 and 2. Standard output is buffered unless it is
// a device (the console, NUL), where every text must show the moment it is printed.
void stdio_start();

// Flushes standard output and error and closes every stream that fopen opened.
void stdio_finish();

// Forgets what waits in the stream's buffer: it is never written.
void stdio_discard(std::FILE *file);

// Puts the stream at its end: every later read answers no bytes (the NUL device as a source,
// which some systems read as endless zero bytes).
void stdio_mark_end(std::FILE *file);

// The two calls through which every stream reads and writes, so that a test can put a failing
// call in place of DOS's own (dos_read and dos_write to begin with).
struct stdio_calls {
    std::int16_t (*read)(std::uint16_t handle, void *buffer, std::uint16_t count,
                         std::uint16_t *done);
    std::int16_t (*write)(std::uint16_t handle, const void *buffer, std::uint16_t count,
                          std::uint16_t *done);
};

extern stdio_calls stdio_system;
