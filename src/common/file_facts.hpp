#pragma once

#include <cstdint>

// What the file operations need to know of a file, read with one call to the system.
enum class file_kind : std::int16_t {
    unknown, // the system could not tell
    regular, // a file on storage: copied in the kernel, synced, locked
    pipe,    // a pipe or FIFO
    device,  // a terminal, the null device, a disk
    other,   // a folder, a socket
};

struct file_facts {
    file_kind kind;
    std::int64_t size;     // the size of a regular file
    std::int64_t modified; // the time of the last change to its bytes, in the system's own unit
    // volume and number together name one file; both 0 when the system gives no identity.
    std::uint64_t volume;
    std::uint64_t number;
    // The bytes the file system holds for a regular file's data: less than its size when it has
    // holes, parts never written that read as zeros. 0 where the system does not tell.
    std::int64_t allocated = 0;
    // False where a regular file's size says nothing of what a read gives: a file of a pseudo file
    // system (/proc, /sys), or one that reports no bytes. It is read once, to its end, at its turn.
    bool size_known = true;
    // The time of the last change to the file itself, its bytes or its other facts: a rewrite
    // that put the time of last change to its bytes back still moves it. 0 where not told.
    std::int64_t changed = 0;
    // Taken for the destination by its likeness alone (its size, stamp and bytes), where the
    // system could not tell (DOS, a file on another drive): a refusal then says that it may be.
    bool likeness = false;
};

// 1 when both describe one file, whatever names or kinds led to it. A file numbered 0 has no
// identity (some network shares number every file so).
inline std::int16_t same_file(const file_facts &a, const file_facts &b) {
    return a.number != 0 && a.volume == b.volume && a.number == b.number ? 1 : 0;
}

// 1 when both describe one file in one state: for a regular file, its size and its last changes
// are the same. A pipe or a device changes its time with every byte that passes and keeps no
// bytes: it is the same while it is the same file.
inline std::int16_t same_state(const file_facts &a, const file_facts &b) {
    bool same_bytes = a.size == b.size && a.modified == b.modified && a.changed == b.changed;
    return same_file(a, b) != 0 && (a.kind != file_kind::regular || same_bytes) ? 1 : 0;
}
