#pragma once

#include "common/file_facts.hpp"

// The name the destination was opened by, as typed.
const char *dest_name_as_typed();

// True when the file that name leads to, described by file, is the destination itself: the same
// file, or, where a file's number depends on the spelling of its name, the same entry of the same
// folder under another letter case.
bool is_the_destination(const char *name, const file_facts &file);

// At the first source's turn, once that source is open and has passed its checks: the destination
// is emptied when it is to be overwritten, and under -d its mark says that a join begins. A
// source whose bytes a stopped join put in already, just before its removal, is told by
// *already_in. false with state.failure set when the destination could not be made ready.
bool begin_join(const file_facts &source, bool *already_in);
