#include "common/run_state.hpp"
#include "transfer/file_access.hpp"
#include "transfer/transfer.hpp"

namespace {

// Reads what every copy of the run asks about the destination, once. Standard output redirected
// into the destination is refused: the tool's report, flushed at the end, would overwrite the
// joined bytes or be joined with them.
std::int16_t check_destination(std::int16_t appends) {
    state.dest_appends = appends;
    if (read_facts(state.dest_stream, &state.dest_facts) == 0) {
        state.dest_facts = file_facts{};
    }
    file_facts report{};
    if (state.dest_facts.regular != 0 && read_facts(stdout, &report) != 0 &&
        report.volume == state.dest_facts.volume && report.number == state.dest_facts.number) {
        std::fclose(state.dest_stream);
        state.dest_stream = nullptr;
        return 0;
    }
    return 1;
}

} // namespace

std::int16_t open_destination(const char *name) {
    if (state.keep_switch_pos != 0) {
        std::int16_t appends = 1;
        state.dest_stream = files.open(name, "ab");
        if (state.dest_stream == nullptr) {
            appends = 0;
            state.dest_stream = files.open(name, "wb");
        }
        if (state.dest_stream == nullptr || check_destination(appends) == 0) {
            return 0;
        }
        std::printf("-k switch provided. Keeping original destination file.\n\n");
        return 1;
    }
    state.dest_stream = files.open(name, "wb");
    if (state.dest_stream == nullptr || check_destination(0) == 0) {
        return 0;
    }
    std::printf("-k switch NOT provided. Overwriting destination file if it exists.\n\n");
    return 1;
}
