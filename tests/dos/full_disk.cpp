// Linked into QFULL.EXE, a test build of the tool: the disk fills after 20,000 bytes written to
// files (handles from 5 up; 0 to 4 are the standard devices), as a full disk does: DOS writes
// what still fits and answers a shorter count.
#include "dos/dos_call.hpp"
#include "dos/stdio.hpp"

namespace {

std::uint32_t room = 20000;

std::int16_t write_until_full(std::uint16_t handle, const void *buffer, std::uint16_t count,
                              std::uint16_t *done) {
    if (handle < 5) {
        return dos_write(handle, buffer, count, done);
    }
    auto fits = static_cast<std::uint16_t>(count < room ? count : room);
    room -= fits;
    return fits == 0 ? (*done = 0, 1) : dos_write(handle, buffer, fits, done);
}

// Runs before main: the runtime has set up its streams by then.
[[maybe_unused]] const bool installed = (stdio_system.write = write_until_full, true);

} // namespace
