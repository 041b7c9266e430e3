#pragma once

#include <cstdint>
#include <string>

// The files that one mask names on DOS, for expand_masks (front/masks.hpp).
std::int16_t dos_mask_matches(const char *mask, std::string *names);
