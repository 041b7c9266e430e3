#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Wildcard masks (* and ?) in the arguments, for systems whose shell hands them over as typed.

// Lists the files (never folders) in the mask's folder that the mask names, in any order: each
// name without the folder part, followed by a NUL byte, appended to names; answers 0 when the
// system cannot list them.
using mask_matcher = std::int16_t (*)(const char *mask, std::string *names);

// The folder part of a mask ("sub\", "C:", "C:\parts/"), empty when it has none.
std::string_view mask_folder(const char *mask);

// Below 0 when a comes before b in natural order: runs of digits by their value (PART2 before
// PART10), letters without regard to case; names that differ only in case or leading zeros
// are then ordered by their bytes, so the order is total.
int natural_compare(std::string_view a, std::string_view b);

// The order of the names one mask lists: below 0 when a comes first.
using name_order = int (*)(std::string_view a, std::string_view b);

// Replaces every argument that holds * or ? by the files matcher lists for it, in order (natural
// order unless the system has its own); a name in the \\?\ or \\.\ form is never a mask.
// A mask that names nothing stays as typed, and fails later as a missing file would. Entry 0,
// the program's name, and the destination's argument are left alone. The new vector lives until the
// process ends, or until the next call, which builds another.
void expand_masks(int *count, char ***vector, mask_matcher matcher,
                  name_order order = natural_compare);
