#include "fault_streams.hpp"

#include <algorithm>
#include <cstring>
#include <sys/types.h>

namespace {

// Fails the call when the plan says so; true when it did.
bool failing_now(fault_plan *plan, std::size_t at) {
    if (at < plan->fail_at || plan->failed >= plan->failures) {
        return false;
    }
    ++plan->failed;
    errno = plan->error;
    return true;
}

ssize_t read_plan(void *cookie, char *buffer, std::size_t size) {
    auto *plan = static_cast<fault_plan *>(cookie);
    if (failing_now(plan, plan->read_at)) {
        return -1;
    }
    // Past the failures the file ends where it failed.
    std::size_t end = plan->failed > 0 ? plan->read_at : std::min(plan->data.size(), plan->fail_at);
    std::size_t n = std::min(size, end - std::min(end, plan->read_at));
    std::memcpy(buffer, plan->data.data() + plan->read_at, n);
    plan->read_at += n;
    return static_cast<ssize_t>(n);
}

ssize_t write_plan(void *cookie, const char *buffer, std::size_t size) {
    auto *plan = static_cast<fault_plan *>(cookie);
    if (failing_now(plan, plan->written.size())) {
        // A cookie write reports failure with 0; glibc would take -1 as a huge count.
        return 0;
    }
    std::size_t n = size;
    if (plan->failed < plan->failures && plan->written.size() < plan->fail_at) {
        n = std::min(size, plan->fail_at - plan->written.size());
    }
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
