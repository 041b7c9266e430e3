#include "transfer/kernel_copy.hpp"

#include "common/run_state.hpp"
#include "transfer/file_access.hpp"

#include <cerrno>

namespace {

// Large enough that the calls cost nothing, small enough that a progress indicator moves and
// that another process opening an appended destination waits at most one step.
constexpr std::size_t kernel_step = std::size_t{32} << 20;

// The kernel cannot copy between these two files: not an error of the data.
bool declined(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == ENOTSUP || error == EBADF || error == EPERM || error == ETXTBSY;
}

} // namespace

copy_outcome kernel_copy(const file_facts &source, std::int64_t *copied) {
    if (source.kind != file_kind::regular || state.dest_facts.kind != file_kind::regular) {
        return copy_outcome::fall_back;
    }
    bool appends = state.dest_appends != 0;
    for (;;) {
        // The kernel cannot append. On an appended destination each step runs only while no
        // other process has the file open; once one has, or the source's known size is in, the
        // stream copy goes on with true appends.
        if (appends && (*copied >= source.size || files.claim_end(state.dest_stream) != 0)) {
            return copy_outcome::fall_back;
        }
        std::int64_t n = files.copy_range(state.src_stream, state.dest_stream, kernel_step);
        int error = errno;
        // Without the append flag back, later writes would no longer be appends.
        if (appends && files.release_end(state.dest_stream) != 0) {
            return copy_outcome::failed;
        }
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
        if (error == EINTR) {
            continue;
        }
        return declined(error) ? copy_outcome::fall_back : copy_outcome::failed;
    }
}
