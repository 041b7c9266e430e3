#pragma once

#include <cstdint>

// What the copy needs to know of an open file, read with one call to the system.
struct file_facts {
    // 1 for a regular file; 0 for a pipe, a device, a folder, or a file whose facts could not be
    // read, which is then never taken for the destination and never synced as a file on storage.
    std::int16_t regular;
    std::int64_t size;    // the size of a regular file
    std::uint64_t volume; // volume and file number together name one file
    std::uint64_t number;
};
