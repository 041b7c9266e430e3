#include "transfer/raw_calls_dos.hpp"

// Constant: filled when the program is loaded, before anything runs.
raw_calls raw = {
    .dos_create_new = dos_create_new,
    .dos_create_unique = dos_create_unique,
    .dos_open = dos_open,
    .dos_close = dos_close,
    .dos_read = dos_read,
    .dos_write = dos_write,
    .dos_seek = dos_seek,
    .dos_delete = dos_delete,
    .dos_set_attributes = dos_set_attributes,
    .dos_device_info = dos_device_info,
    .dos_force_duplicate = dos_force_duplicate,
    .dos_file_stamp = dos_file_stamp,
    .dos_canonical_name = dos_canonical_name,
    .dos_commit = dos_commit,
    .dos_disk_reset = dos_disk_reset,
};
