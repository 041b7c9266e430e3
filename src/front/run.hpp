#pragma once

#include <cstdint>

// Runs the tool on an argument vector (entry 0 is the program's name) and answers the exit
// status: 0 every argument was processed, 1 usage or too few arguments, 2 the destination cannot
// be opened, 3 a source cannot be copied, 4 a source cannot be removed.
std::int16_t run(int count, char **vector);

// 1 when count holds the program's name, a destination and a source, plus one entry for each
// switch found; else 0.
std::int16_t enough_arguments(int count);

// 1 when the whole argument is '-' and the letter, in either case.
std::int16_t is_switch(const char *argument, char letter);

void show_banner();
void show_usage();
