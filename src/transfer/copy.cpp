#include "common/display.hpp"
#include "common/run_state.hpp"
#include "transfer/file_access.hpp"
#include "transfer/kernel_copy.hpp"
#include "transfer/read_ahead.hpp"
#include "transfer/transfer.hpp"

#include <cerrno>
#include <cstdlib>

namespace {

void report(std::int64_t copied, std::int64_t size) {
    if (state.progress != nullptr) {
        state.progress(copied, size);
    }
}

// The plain loop: chunks of chunk_size bytes until the source's end, every write checked. A read
// error ends it as a failure; what was appended before the error stays.
std::int16_t stream_copy(char *buffer, std::int64_t *copied, std::int64_t size) {
    auto chunk = static_cast<std::size_t>(state.chunk_size);
    for (;;) {
        std::size_t n = std::fread(buffer, 1, chunk, state.src_stream);
        if (n > 0 && std::fwrite(buffer, 1, n, state.dest_stream) != n) {
            return 0;
        }
        *copied += static_cast<std::int64_t>(n);
        report(*copied, size);
        if (std::ferror(state.src_stream)) {
            return 0;
        }
        if (std::feof(state.src_stream)) {
            return 1;
        }
    }
}

std::int16_t append_bytes(const file_facts &source, char *buffer) {
    std::int64_t copied = 0;
    std::int64_t size = source.kind == file_kind::regular ? source.size : -1;
    copy_outcome outcome = kernel_copy(source, &copied);
    if (outcome == copy_outcome::failed) {
        return 0;
    }
    if (outcome == copy_outcome::fall_back && stream_copy(buffer, &copied, size) == 0) {
        return 0;
    }
    // A regular file gives at least the bytes it held when it was opened; fewer means some were
    // skipped or the file was cut meanwhile, and the join is not the file.
    if (size >= 0 && copied < size) {
        return 0;
    }
    // A complete copy means that every byte reached the operating system: a failure the stream
    // met on the way is marked on its error flag.
    return std::fflush(state.dest_stream) == 0 && std::ferror(state.dest_stream) == 0 ? 1 : 0;
}

// Under -d the source goes next, so its bytes must first be on storage, and so must the
// destination's folder entry, once per run, when this run created the destination. A pipe or a
// device is not on storage: its sync answers EINVAL, and there is nothing to keep. A regular file
// that cannot be synced is a failure.
std::int16_t make_durable() {
    if (files.sync(state.dest_stream) != 0 &&
        (errno != EINVAL || state.dest_facts.kind == file_kind::regular)) {
        return 0;
    }
    if (state.dest_folder < 0) {
        return 1;
    }
    // The folder is let go by its sync. A file system that cannot sync a folder answers EINVAL;
    // the file's own bytes are on storage by then.
    int folder = state.dest_folder;
    state.dest_folder = -1;
    return files.sync_folder(folder) == 0 || errno == EINVAL ? 1 : 0;
}

// Under -d, what the source was when its copy ended, for remove_source to check that the name
// still leads to it. A source that changed while it was copied has bytes that may not be in.
void remember_source(const file_facts &at_open) {
    file_facts at_end{};
    state.src_changed =
        files.facts(state.src_stream, &at_end) != 0 || same_state(at_open, at_end) == 0 ? 1 : 0;
    state.src_facts = at_end;
}

std::int16_t append_open_source() {
    // A source the system cannot describe is neither a regular file nor the destination: it goes
    // through the stream loop, and under -d it is not removed.
    file_facts source{};
    if (files.facts(state.src_stream, &source) != 0) {
        source = file_facts{};
    }
    // A file appended to itself grows until the disk is full, and -d would then delete it; a
    // pipe read by its only writer never ends.
    if (same_file(source, state.dest_facts) != 0) {
        return 0;
    }
    state.chunk_size = 16384;
    auto *buffer = static_cast<char *>(files.allocate(static_cast<std::size_t>(state.chunk_size)));
    if (buffer == nullptr) {
        return 0;
    }
    std::int16_t answer = append_bytes(source, buffer);
    std::free(buffer);
    if (answer != 0 && state.delete_switch_pos != 0) {
        remember_source(source);
        answer = make_durable();
    }
    return answer;
}

} // namespace

std::int16_t copy_source(const char *name) {
    copy_outcome ahead = append_ahead(state.source_turn);
    if (ahead != copy_outcome::fall_back) {
        return ahead == copy_outcome::done ? 1 : 0;
    }
    state.src_stream = files.open(name, "rb");
    if (state.src_stream == nullptr) {
        return 0;
    }
    std::int16_t answer = append_open_source();
    files.close(state.src_stream);
    state.src_stream = nullptr;
    return answer;
}

namespace {

// Before the first removal of a run the destination is marked as holding bytes that will be
// nowhere else, so that a later run does not empty it. Where the file system keeps no marks the
// run goes on without.
std::int16_t mark_destination() {
    if (state.dest_marked != 0) {
        return 1;
    }
    if (files.mark(state.dest_stream) != 0 && errno != ENOTSUP) {
        return 0;
    }
    state.dest_marked = 1;
    return 1;
}

} // namespace

// The report is flushed first, so that a log of the run names every source whose removal began,
// even when the run is killed; a report that cannot be written keeps the source. A source is
// removed only while its name still leads to the file that was copied, unchanged since.
std::int16_t remove_source(const char *name) {
    std::printf("Now trying to delete source file %s...", display_name(name).c_str());
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return 0;
    }
    if (state.src_changed != 0 || mark_destination() == 0) {
        return 0;
    }
    file_facts now{};
    if (files.name_facts(name, &now) != 0 || same_state(now, state.src_facts) == 0 ||
        files.remove(name) != 0) {
        return 0;
    }
    std::printf("Done!\n");
    return 1;
}
