#pragma once

#include <cstdint>

// The three file operations of a run. Each answers 1 for success and 0 for failure; the driver
// turns a failure into its message and exit status.

// Opens the destination into state.dest_stream: kept and appended to when -k was given, emptied
// otherwise. Prints the line that names the mode once the file is open.
std::int16_t open_destination(const char *name);

// Appends every byte of the named source to the destination and answers 1 only when all of them
// reached the operating system (and, under -d, storage). A source that is the destination
// itself is refused before anything is appended.
std::int16_t copy_source(const char *name);

// Removes a source whose copy is complete, with its progress and confirmation text.
std::int16_t remove_source(const char *name);

// Ends a run in which every source was joined: the destination no longer holds bytes that exist
// nowhere else, so the mark that said so is taken off. A mark that stays only makes a later run
// without -k refuse the file.
void complete_destination();
