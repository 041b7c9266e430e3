// The DOS matcher for wildcard masks: COMMAND.COM hands masks over as typed, and DOS's find
// first and next (4Eh, 4Fh) list what they name.
#include "front/masks_dos.hpp"

#include "dos/dos_call.hpp"

// Attribute 0 asks for plain files (read-only and archived ones among them); hidden and system
// files, folders and the volume label stay out. A folder that slips through is left out too.
std::int16_t dos_mask_matches(const char *mask, std::string *names) {
    dos_find_data found{};
    if (dos_find_first(mask, 0, &found) == 0) {
        return dos_error == dos_no_more_files || dos_error == dos_file_not_found ? 1 : 0;
    }
    do {
        if ((found.attributes & (dos_attr_folder | dos_attr_label)) == 0) {
            *names += found.name;
            *names += '\0';
        }
    } while (dos_find_next(&found) != 0);
    return dos_error == dos_no_more_files ? 1 : 0;
}
