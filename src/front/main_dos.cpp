// The process entry on DOS: the entry of the other systems (front/main.cpp), with the wildcard
// masks expanded first, as on Windows (front/main_windows.cpp): COMMAND.COM passes them on as
// typed.
// The console is a device, so the runtime has made standard output unbuffered already.
#include "front/masks.hpp"
#include "front/masks_dos.hpp"
#include "front/run.hpp"

int main(int argc, char **argv) {
    expand_masks(&argc, &argv, dos_mask_matches);
    return run(argc, argv);
}
