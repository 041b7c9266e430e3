#include "transfer/kernel_copy.hpp"

#include "common/run_state.hpp"
#include "transfer/file_access.hpp"

#include <cerrno>
#include <chrono>

namespace {

using clock_type = std::chrono::steady_clock;

// Small enough that a progress indicator moves; large enough that the calls cost nothing.
constexpr std::int64_t kernel_step = std::int64_t{32} << 20;

// On an appended destination another process that opens the file waits for the step in progress,
// and the kernel lets it in regardless once its lease break time has passed (45 s unless set
// otherwise): a step still writing then could land on that process's bytes. So those steps are
// kept short in time, whatever the disk's speed: they start at 1 MiB, double while they take
// under an eighth of a second and halve when they take over half a second.
constexpr std::int64_t first_claimed_step = std::int64_t{1} << 20;
constexpr std::int64_t least_claimed_step = std::int64_t{64} << 10;
constexpr auto quick_step = std::chrono::milliseconds(125);
constexpr auto slow_step = std::chrono::milliseconds(500);

std::int64_t next_claimed_step(std::int64_t step, clock_type::duration took) {
    if (took < quick_step && step < kernel_step) {
        return step * 2;
    }
    if (took > slow_step && step > least_claimed_step) {
        return step / 2;
    }
    return step;
}

// The kernel cannot copy between these two files: not an error of the data.
bool declined(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == ENOTSUP || error == EBADF || error == EPERM || error == ETXTBSY;
}

// The bytes to ask the kernel for in one step, out of the run of data at hand, on a destination
// whose end is claimed for steps of claimed bytes (0 when it is not appended). With nothing to
// show along the way and no other process to let in, the whole run goes at once.
std::int64_t step_length(std::int64_t run, std::int64_t claimed) {
    std::int64_t most = claimed > 0 ? claimed : kernel_step;
    if (state.progress == nullptr && claimed == 0 && run > 0) {
        return run;
    }
    return run > 0 && run < most ? run : most;
}

// Moves past a hole of the source at its position, and the destination with it: the destination
// is extended over the hole, not written, so that it has a hole there too where its blocks line
// up. done: *data bytes of data follow (0 at the source's end), and the hole's bytes are counted
// in copied. fall_back: holes cannot be told here. failed: the destination could not be
// extended.
copy_outcome skip_hole(std::int64_t *copied, std::int64_t *data) {
    std::int64_t start = 0;
    std::int64_t end = 0;
    if (files.next_data(state.src_stream, &start, &end) != 0) {
        return copy_outcome::fall_back;
    }
    if (start > *copied) {
        if (files.extend(state.dest_stream, start - *copied) != 0) {
            failed_at(failed_step::hole);
            return copy_outcome::failed;
        }
        *copied = start;
    }
    *data = end - start;
    return copy_outcome::done;
}

// A kernel copy under way.
struct kernel_run {
    const file_facts &source;
    std::int64_t *copied; // bytes of the source appended so far, holes included
    bool appends;         // each step runs under a claim of the destination's end
    std::int64_t claimed; // the bytes of the next claimed step
    bool holes;           // the source may still hold a hole to skip
    bool leased;          // the step under way holds the destination's end
};

// Makes an appended destination's end this process's for one step. False when the rest must be
// true appends: another process has the file open, or the source's known size is in, and its end
// (if it grew) is the stream copy's to find. A destination that is not appended is written at the
// copy's own position, as a shell's > writes: nothing to claim, and nothing that another program
// appends meanwhile moves the join.
bool claim(kernel_run *k) {
    if (k->appends) {
        k->leased = *k->copied < k->source.size && files.claim_end(state.dest_stream) == 0;
        return k->leased;
    }
    return true;
}

// Lets the end go after a step; without the append flag back, later writes would no longer be
// appends.
bool release(kernel_run *k) {
    if (!k->leased) {
        return true;
    }
    k->leased = false;
    if (files.release_end(state.dest_stream) != 0) {
        return failed_at(failed_step::kernel_copy);
    }
    return true;
}

// One step inside the kernel over at most run bytes of data, its end let go afterwards and the
// next claimed step sized by how long this one took. Answers the bytes copied, 0 at the source's
// end, -1 with errno, or -2 when the end could not be let go.
std::int64_t one_step(kernel_run *k, std::int64_t run) {
    bool leased = k->leased;
    // Only a claimed step is timed: a clock read per step is dear beside a small source's copy.
    auto began = leased ? files.now() : std::chrono::steady_clock::time_point{};
    std::int64_t n =
        files.copy_range(state.src_stream, state.dest_stream,
                         static_cast<std::size_t>(step_length(run, leased ? k->claimed : 0)));
    int error = errno;
    if (!release(k)) {
        return -2;
    }
    if (leased) {
        k->claimed = next_claimed_step(k->claimed, files.now() - began);
    }
    errno = error;
    return n;
}

} // namespace

copy_outcome kernel_copy(const file_facts &source, std::int64_t *copied) {
    // A file whose size says nothing of its bytes is read to its end by plain reads, once.
    if (source.kind != file_kind::regular || !source.size_known ||
        state.dest_facts.kind != file_kind::regular) {
        return copy_outcome::fall_back;
    }
    bool appends = state.dest_appends != 0;
    // Holes are kept only in a source that has some: fewer bytes held than its size.
    kernel_run k{source, copied, appends, first_claimed_step, source.allocated < source.size,
                 false};
    for (;;) {
        // The kernel cannot append: on an appended destination each step runs only while no
        // other process has the file open; after that a hole becomes written zeros.
        if (!claim(&k)) {
            return copy_outcome::fall_back;
        }
        std::int64_t run = source.size - *copied;
        if (k.holes) {
            copy_outcome hole = skip_hole(copied, &run);
            if (hole == copy_outcome::failed) {
                release(&k);
                return copy_outcome::failed;
            }
            k.holes = hole == copy_outcome::done;
        }
        std::int64_t n = one_step(&k, run);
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
        if (n == -2) {
            return copy_outcome::failed;
        }
        if (errno == EINTR) {
            continue;
        }
        if (declined(errno)) {
            return copy_outcome::fall_back;
        }
        failed_at(failed_step::kernel_copy);
        return copy_outcome::failed;
    }
}
