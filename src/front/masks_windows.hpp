#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The files that one mask names on Windows, for expand_masks (front/masks.hpp).
std::int16_t windows_mask_matches(const char *mask, std::string *names);

// After expand_masks turned the typed arguments into expanded ones: remembers the file each
// argument that a mask gave stands for, so that it reaches exactly the file listed
// (remember_found_name). Every other argument, typed, is left to be taken as typed.
void keep_found_names(int typed_count, char *const *typed, char *const *expanded);

// 1 when a file's name matches the mask's last part: * any run of characters, ? one character,
// every other character itself in either case; *.* matches every name. Blanks and dots at the
// mask's end are left out, as Windows leaves them out of a name, except that a mask ending in *.
// matches the names without an extension.
std::int16_t name_matches(const char *pattern, const char *name);

// Below 0 when a comes before b in the order Explorer shows a folder in, for expand_masks.
int windows_name_order(std::string_view a, std::string_view b);
