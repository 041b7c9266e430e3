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

copy_outcome copy_to_end(int in, int out, const file_facts &source, std::int64_t *copied) {
    for (;;) {
        std::int64_t n = files.copy_range(in, out, kernel_step);
        if (n > 0) {
            *copied += n;
            if (state.progress != nullptr) {
                state.progress(*copied, source.size);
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

copy_outcome kernel_copy(const file_facts &source, std::int64_t *copied) {
    if (source.regular == 0 || state.dest_facts.regular == 0) {
        return copy_outcome::fall_back;
    }
    int in = fileno(state.src_stream);
    int out = fileno(state.dest_stream);
    if (state.dest_appends == 0) {
        return copy_to_end(in, out, source, copied);
    }
    // The kernel copy refuses a descriptor in append mode, which is how -k opens the destination.
    // For this one copy the flag is lifted and the copy writes at the file's end as it stands now;
    // the flag then comes back, so that every other write of the run is an append again.
    int flags = fcntl(out, F_GETFL);
    if (flags < 0 || lseek(out, 0, SEEK_END) < 0 || fcntl(out, F_SETFL, flags & ~O_APPEND) != 0) {
        return copy_outcome::fall_back;
    }
    copy_outcome outcome = copy_to_end(in, out, source, copied);
    // Without the flag back, later writes would no longer be appends: not a complete copy.
    if (fcntl(out, F_SETFL, flags) != 0) {
        return copy_outcome::failed;
    }
    return outcome;
}

#else

// Elsewhere the stream copy does all the work.
copy_outcome kernel_copy(const file_facts &, std::int64_t *) {
    return copy_outcome::fall_back;
}

#endif
