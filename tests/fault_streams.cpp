#include "fault_streams.hpp"

#if defined(__GLIBC__)

#include <algorithm>
#include <cstring>

namespace {

ssize_t read_plan(void *cookie, char *buffer, std::size_t size) {
    auto *plan = static_cast<fault_plan *>(cookie);
    std::size_t limit = std::min(plan->data.size(), plan->reads_before_failure);
    if (plan->read_at >= limit && plan->read_at < plan->data.size()) {
        errno = plan->failure;
        return -1;
    }
    std::size_t n = std::min(size, limit - plan->read_at);
    std::memcpy(buffer, plan->data.data() + plan->read_at, n);
    plan->read_at += n;
    return static_cast<ssize_t>(n);
}

ssize_t write_plan(void *cookie, const char *buffer, std::size_t size) {
    auto *plan = static_cast<fault_plan *>(cookie);
    std::size_t room = plan->writes_before_failure == fault_plan::npos
                           ? size
                           : plan->writes_before_failure -
                                 std::min(plan->written.size(), plan->writes_before_failure);
    if (room == 0) {
        // A cookie write reports failure with 0; glibc would read -1 as a huge count.
        errno = plan->failure;
        return 0;
    }
    std::size_t n = std::min(size, room);
    plan->written.append(buffer, n);
    return static_cast<ssize_t>(n);
}

int close_plan(void *cookie) {
    static_cast<fault_plan *>(cookie)->closed = true;
    return 0;
}

} // namespace

std::FILE *fault_stream(fault_plan *plan, const char *mode) {
    cookie_io_functions_t calls{};
    calls.read = read_plan;
    calls.write = write_plan;
    calls.close = close_plan;
    return fopencookie(plan, mode, calls);
}

#else

std::FILE *fault_stream(fault_plan *, const char *) {
    errno = ENOSYS;
    return nullptr;
}

#endif
