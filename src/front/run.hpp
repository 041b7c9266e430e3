#pragma once

#include <cstdint>

// Runs the tool on an argument vector (entry 0 is the program's name) and answers the exit
// status: 0 every argument was processed, 1 usage or too few arguments, 2 the destination cannot
// be opened, 3 a source cannot be copied, 4 a source cannot be removed.
std::int16_t run(int count, char **vector);

// 1 when count holds the program's name, a destination and a source, plus one entry for each
// switch found; else 0.
std::int16_t enough_arguments(int count);

// Finds the last position of -k and of -d among the arguments after the program's name; 0 for a
// switch not given. Switches count wherever they stand, so all are found before any file is
// opened, and a repeated switch is taken at its last position.
void find_switches(int count, char **vector, int *keep, int *remove);

// 1 when the whole argument is '-' and the letter, in either case.
std::int16_t is_switch(const char *argument, char letter);

void show_banner();
void show_usage();
