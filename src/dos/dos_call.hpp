#pragma once

#include <cstdint>

// The MS-DOS system calls (INT 21h) that the runtime and the tool's DOS files use. Names are
// NUL-terminated offsets in the program's one segment, which DS and ES always hold. Each call
// answers 1 on success and 0 on failure; the failure's DOS error code is then in dos_error.

extern std::uint16_t dos_error;

// The errno value that stands for dos_error.
int dos_errno();

// DOS error codes that callers tell apart.
constexpr std::uint16_t dos_file_not_found = 2;
constexpr std::uint16_t dos_path_not_found = 3;
constexpr std::uint16_t dos_too_many_open = 4;
constexpr std::uint16_t dos_access_denied = 5;
constexpr std::uint16_t dos_no_more_files = 18;
constexpr std::uint16_t dos_file_exists = 80;

// Access modes of dos_open (3Dh).
constexpr std::uint8_t dos_read_only = 0;
constexpr std::uint8_t dos_write_only = 1;

// Attribute bits of a folder entry.
constexpr std::uint8_t dos_attr_hidden = 0x02;
constexpr std::uint8_t dos_attr_label = 0x08;
constexpr std::uint8_t dos_attr_folder = 0x10;

// Bits of the device information word (44h/00h).
constexpr std::uint16_t dos_info_device = 0x80;
constexpr std::uint16_t dos_info_console_in = 0x01;
constexpr std::uint16_t dos_info_console_out = 0x02;
constexpr std::uint16_t dos_info_nul = 0x04;
constexpr std::uint16_t dos_info_clock = 0x08;
constexpr std::uint16_t dos_info_binary = 0x20; // read raw: a Ctrl-Z is a byte like any other

// 3Ch: creates the file, or empties it when it exists; handle on success.
std::int16_t dos_create(const char *name, std::uint16_t *handle);
// 5Bh: creates a file that does not exist yet; fails with dos_file_exists when it does.
std::int16_t dos_create_new(const char *name, std::uint16_t *handle);
// 3Dh: opens an existing file with one of the access modes above.
std::int16_t dos_open(const char *name, std::uint8_t access, std::uint16_t *handle);
// 3Eh
std::int16_t dos_close(std::uint16_t handle);
// 3Fh: reads up to count bytes; done is 0 at the end of the file.
std::int16_t dos_read(std::uint16_t handle, void *buffer, std::uint16_t count, std::uint16_t *done);
// 40h: writes count bytes; done may be less than count when the disk is full. A count of 0 cuts
// the file off at the handle's position.
std::int16_t dos_write(std::uint16_t handle, const void *buffer, std::uint16_t count,
                       std::uint16_t *done);
// 41h
std::int16_t dos_delete(const char *name);
// 43h/01h: sets the attributes of a file's folder entry.
std::int16_t dos_set_attributes(const char *name, std::uint16_t attributes);
// 42h: moves the file pointer; whence 0 start, 1 current, 2 end. position gets the new one.
std::int16_t dos_seek(std::uint16_t handle, std::int32_t offset, std::uint8_t whence,
                      std::uint32_t *position);
// 44h/00h: the device information word of a handle.
std::int16_t dos_device_info(std::uint16_t handle, std::uint16_t *info);
// 46h: makes handle onto name the file that handle names, closing what onto named before.
std::int16_t dos_force_duplicate(std::uint16_t handle, std::uint16_t onto);
// 57h/00h: the file's date and time of its last change, as one number (date high, time low).
std::int16_t dos_file_stamp(std::uint16_t handle, std::uint32_t *stamp);
// 60h: the canonical (fully qualified, upper-case) form of a name, into 128 bytes.
std::int16_t dos_canonical_name(const char *name, char *canonical);
// 68h: commits the file's buffers and folder entry to the disk.
std::int16_t dos_commit(std::uint16_t handle);
// 0Dh: writes every buffer DOS holds to its disk; a disk cache that holds writes back (SMARTDRV)
// writes its own too.
void dos_disk_reset();
// 5Ah: makes a new file of a name DOS chooses in the folder that path names (ending in a
// backslash), and appends that name to path, which must have room for 13 more bytes.
std::int16_t dos_create_unique(char *path, std::uint16_t *handle);

// The 43-byte area that find first and next fill (the disk transfer area).
struct dos_find_data {
    std::uint8_t reserved[21];
    std::uint8_t attributes;
    std::uint16_t time;
    std::uint16_t date;
    std::uint32_t size;
    char name[13];
} __attribute__((packed));

// 1Ah then 4Eh: the first entry matching mask with the given attributes.
std::int16_t dos_find_first(const char *mask, std::uint16_t attributes, dos_find_data *data);
// 1Ah then 4Fh: the next entry of the search that data holds.
std::int16_t dos_find_next(dos_find_data *data);

// 4Ch: ends the process with status; never returns.
[[noreturn]] void dos_exit(std::uint8_t status);
