#include "transfer/kernel_copy.hpp"

#include "common/run_state.hpp"
#include "transfer/file_access.hpp"

#if defined(__linux__)

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Large enough that the calls cost nothing, small enough that a progress indicator moves.
constexpr std::size_t kernel_step = std::size_t{32} << 20;

// The kernel cannot copy between these two files: not an error of the data.
bool declined(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == ENOTSUP || error == EBADF || error == EPERM || error == ETXTBSY;
}

copy_outcome copy_to_end(int in, int out, std::int64_t *offset, std::int64_t *copied,
                         std::int64_t size) {
    for (;;) {
        std::int64_t n = files.copy_range(in, out, offset, kernel_step);
        if (n > 0) {
            *copied += n;
            if (state.progress != nullptr) {
                state.progress(*copied, size);
            }
            continue;
        }
        if (n == 0) {
            // Pseudo-files under /proc and /sys report size 0 and give the kernel copy nothing;
            // the stream copy reads them, and finds the end of a truly empty file at once.
            return *copied > 0 ? copy_outcome::done : copy_outcome::fall_back;
        }
        if (errno == EINTR) {
            continue;
        }
        return declined(errno) ? copy_outcome::fall_back : copy_outcome::failed;
    }
}

} // namespace

copy_outcome kernel_copy(std::int64_t *copied, std::int64_t size) {
    if (is_regular_file(state.src_stream) == 0 || is_regular_file(state.dest_stream) == 0) {
        return copy_outcome::fall_back;
    }
    int in = fileno(state.src_stream);
    int out = fileno(state.dest_stream);
    int flags = fcntl(out, F_GETFL);
    if (flags < 0) {
        return copy_outcome::fall_back;
    }
    // The kernel copy refuses a descriptor in append mode (-k). This process is the destination's
    // only writer, so writing at its end is appending: the flag is lifted for the copy alone.
    bool appending = (flags & O_APPEND) != 0;
    if (appending && fcntl(out, F_SETFL, flags & ~O_APPEND) != 0) {
        return copy_outcome::fall_back;
    }
    std::int64_t offset = lseek(out, 0, SEEK_END);
    copy_outcome outcome = copy_outcome::fall_back;
    if (offset >= 0) {
        outcome = copy_to_end(in, out, &offset, copied, size);
    }
    if (appending) {
        // Should this fail, the stream still writes at the end it is set to below.
        fcntl(out, F_SETFL, flags);
    }
    // The stream writes on from where the kernel stopped, and forgets any position it cached.
    if (offset >= 0 && fseeko(state.dest_stream, offset, SEEK_SET) != 0) {
        return copy_outcome::failed;
    }
    return outcome;
}

#else

// Elsewhere the stream copy does all the work.
copy_outcome kernel_copy(std::int64_t *, std::int64_t) {
    return copy_outcome::fall_back;
}

#endif
