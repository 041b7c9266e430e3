// The process entry on DOS: the entry of the other systems (front/main.cpp), with the wildcard
// masks expanded first, as on Windows (front/main_windows.cpp): COMMAND.COM passes them on as
// typed. Before the run touches any file, what DOS itself would get wrong is refused: a command
// line that DOS cut, a source name that DOS would shorten to another file's or refuse; and the copy
// buffer is reserved beside the expanded names.
// The console is a device, so the runtime has made standard output unbuffered already.
#include "common/display.hpp"
#include "front/masks.hpp"
#include "front/masks_dos.hpp"
#include "front/run.hpp"
#include "transfer/platform_dos.hpp"

#include "dos/start.hpp"

#include <cstdio>

namespace {

// The first source whose name DOS would shorten or refuse, or null; fault says which. The
// destination's name is refused when it is opened (status 2), so only a run whose destination DOS
// takes as typed is looked at.
const char *faulty_source(int count, char **vector, std::int16_t *fault) {
    int keep = 0;
    int remove = 0;
    find_switches(count, vector, &keep, &remove);
    bool destination = true;
    for (int p = 1; p < count; ++p) {
        if (p == keep || p == remove) {
            continue;
        }
        *fault = dos_name_fault(vector[p]);
        if (*fault != 0) {
            return destination ? nullptr : vector[p];
        }
        destination = false;
    }
    return nullptr;
}

} // namespace

int main(int argc, char **argv) {
    if (dos_command_line_cut != 0) {
        show_banner();
        std::printf("   *** The command line is too long: DOS passed on only its first 126 "
                    "characters. ***\n");
        return 1;
    }
    std::int16_t fault = 0;
    if (const char *name = faulty_source(argc, argv, &fault); name != nullptr) {
        show_banner();
        std::printf(fault == dos_name_refused
                        ? "   *** %s is not a valid DOS name: a name holds one dot at most. ***\n"
                        : "   *** DOS would shorten the name %s to 8.3 and use another file. ***\n",
                    display_name(name).c_str());
        return 3;
    }
    expand_masks(&argc, &argv, dos_mask_matches);
    if (reserve_copy_buffer() == 0) {
        std::printf("\n   *** Not enough memory. ***\n");
        return 3;
    }
    return run(argc, argv);
}
