#pragma once

#include "dos/dos_call.hpp"

#include <cstdint>

// The DOS calls (INT 21h, dos/dos_call.hpp) that the file access of MS-DOS (platform_dos.cpp)
// makes, one entry per call, each of the call's own type. The file access makes them through this
// table alone, so that a test build can put a failing or watching call in place of one. What does
// not go through it: the runtime's streams (made over a handle, closed, emptied of what waits in
// their buffer), whose own reads and writes go through stdio_system (dos/stdio.hpp), and the
// runtime's heap.
struct raw_calls {
    decltype(&::dos_create_new) dos_create_new;
    decltype(&::dos_create_unique) dos_create_unique;
    decltype(&::dos_open) dos_open;
    decltype(&::dos_close) dos_close;
    decltype(&::dos_read) dos_read;
    decltype(&::dos_write) dos_write;
    decltype(&::dos_seek) dos_seek;
    decltype(&::dos_delete) dos_delete;
    decltype(&::dos_set_attributes) dos_set_attributes;
    decltype(&::dos_device_info) dos_device_info;
    decltype(&::dos_force_duplicate) dos_force_duplicate;
    decltype(&::dos_file_stamp) dos_file_stamp;
    decltype(&::dos_canonical_name) dos_canonical_name;
    decltype(&::dos_commit) dos_commit;
    decltype(&::dos_disk_reset) dos_disk_reset;
};

// The table the file access calls through; it starts out with DOS's own calls.
extern raw_calls raw;
