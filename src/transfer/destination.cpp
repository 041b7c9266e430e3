#include "common/run_state.hpp"
#include "transfer/file_access.hpp"
#include "transfer/transfer.hpp"

namespace {

// Every copy of the run asks what the destination is; it is read once, here.
std::int16_t remember_destination() {
    state.dest_at_end = 0;
    if (read_facts(state.dest_stream, &state.dest_facts) == 0) {
        state.dest_facts = file_facts{};
    }
    return 1;
}

} // namespace

std::int16_t open_destination(const char *name) {
    if (state.keep_switch_pos != 0) {
        state.dest_stream = files.open(name, "ab");
        if (state.dest_stream == nullptr) {
            state.dest_stream = files.open(name, "wb");
        }
        if (state.dest_stream == nullptr) {
            return 0;
        }
        std::printf("-k switch provided. Keeping original destination file.\n\n");
        return remember_destination();
    }
    state.dest_stream = files.open(name, "wb");
    if (state.dest_stream == nullptr) {
        return 0;
    }
    std::printf("-k switch NOT provided. Overwriting destination file if it exists.\n\n");
    return remember_destination();
}
