#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The files that one mask names on Windows, for expand_masks (front/masks.hpp).
std::int16_t windows_mask_matches(const char *mask, std::string *names);

// 1 when a file's name matches the mask's last part: * any run of characters, ? one character,
// every other character itself in either case; *.* matches every name.
std::int16_t name_matches(const char *pattern, const char *name);
