// Linked into QBADREAD.EXE, a test build of the tool: every read of a file (handles from 5 up)
// fails once 20,000 bytes have been read, as a bad sector does.
#include "dos/dos_call.hpp"
#include "dos/stdio.hpp"

namespace {

std::uint32_t readable = 20000;

std::int16_t read_until_error(std::uint16_t handle, void *buffer, std::uint16_t count,
                              std::uint16_t *done) {
    if (handle < 5) {
        return dos_read(handle, buffer, count, done);
    }
    if (readable == 0) {
        return 0;
    }
    auto ask = static_cast<std::uint16_t>(count < readable ? count : readable);
    std::int16_t answer = dos_read(handle, buffer, ask, done);
    readable -= answer != 0 ? *done : 0;
    return answer;
}

// Runs before main: the runtime has set up its streams by then.
[[maybe_unused]] const bool installed = (stdio_system.read = read_until_error, true);

} // namespace
