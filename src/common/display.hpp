#pragma once

#include <string>

// Turns the bytes 'a' to 'z' of text into 'A' to 'Z' in place; every other byte stays.
void display_upper(std::string &text);

// The upper-cased form of a name, for messages; the name itself is left as typed.
std::string display_name(const char *name);
