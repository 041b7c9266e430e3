#include "fault_streams.hpp"

// Windows's C runtime gives a stream no calls of one's own: no stream fails on plan here.
std::FILE *fault_stream(fault_plan *, const char *) {
    errno = ENOSYS;
    return nullptr;
}
