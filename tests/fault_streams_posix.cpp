#include "fault_streams.hpp"

#include <algorithm>
#include <cstring>
#include <map>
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

namespace {

struct memory_cookie {
    std::shared_ptr<memory_file> file;
    bool append;
    std::size_t at = 0;
};

ssize_t read_memory(void *cookie, char *buffer, std::size_t size) {
    auto *open = static_cast<memory_cookie *>(cookie);
    const std::string &bytes = open->file->bytes;
    std::size_t n = std::min(size, bytes.size() - std::min(bytes.size(), open->at));
    std::memcpy(buffer, bytes.data() + open->at, n);
    open->at += n;
    return static_cast<ssize_t>(n);
}

ssize_t write_memory(void *cookie, const char *buffer, std::size_t size) {
    auto *open = static_cast<memory_cookie *>(cookie);
    std::string &bytes = open->file->bytes;
    if (open->append) {
        open->at = bytes.size();
    }
    if (bytes.size() < open->at + size) {
        bytes.resize(open->at + size);
    }
    bytes.replace(open->at, size, buffer, size);
    open->at += size;
    ++open->file->modified;
    return static_cast<ssize_t>(size);
}

int seek_memory(void *cookie, off64_t *offset, int whence) {
    auto *open = static_cast<memory_cookie *>(cookie);
    off64_t base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? static_cast<off64_t>(open->at)
                                        : static_cast<off64_t>(open->file->bytes.size());
    if (base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    open->at = static_cast<std::size_t>(base + *offset);
    *offset = static_cast<off64_t>(open->at);
    return 0;
}

int close_memory(void *cookie) {
    delete static_cast<memory_cookie *>(cookie);
    return 0;
}

// The cookies of the open streams, for emptying a file under its stream.
std::map<std::FILE *, memory_cookie *> cookies;

} // namespace

std::FILE *memory_stream(const std::shared_ptr<memory_file> &file, const char *mode) {
    auto *cookie = new memory_cookie{file, mode[0] == 'a'};
    cookie_io_functions_t calls{};
    calls.read = read_memory;
    calls.write = write_memory;
    calls.seek = seek_memory;
    calls.close = close_memory;
    std::FILE *stream = fopencookie(cookie, mode, calls);
    if (stream == nullptr) {
        delete cookie;
        return nullptr;
    }
    cookies[stream] = cookie;
    return stream;
}

// Every write goes to the memory at once.
void settle_memory_stream(std::FILE *) {}

void cut_memory_stream(std::FILE *stream, std::size_t length) {
    std::fflush(stream);
    memory_cookie *cookie = cookies.at(stream);
    cookie->file->bytes.resize(std::min(cookie->file->bytes.size(), length));
    ++cookie->file->modified;
    cookie->at = std::min(cookie->at, length);
}

int close_memory_stream(std::FILE *stream) {
    cookies.erase(stream);
    return std::fclose(stream);
}
