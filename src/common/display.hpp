#pragma once

#include <string>

// Turns the bytes 'a' to 'z' of text into 'A' to 'Z' in place; every other byte stays.
void display_upper(std::string &text);

// The upper-cased form of a name, for messages; the name itself is left as typed.
std::string display_name(const char *name);

// The columns that text takes on a screen where only printable ASCII has a known width; -1 when it
// holds any other byte.
int ascii_columns(const char *text);
