#pragma once

#include <cstdint>

// What the copy needs to know of an open file, read with one call to the system.
struct file_facts {
    std::int16_t regular; // 1 for a regular file, 0 for a pipe, a device, a folder
    std::int64_t size;    // the size of a regular file
    std::uint64_t volume; // volume and file number together name one file
    std::uint64_t number;
};
