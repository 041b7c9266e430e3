#include "common/run_state.hpp"

run_state state{};

void reset_run_state() {
    state.arg_index = 0;
    state.keep_switch_pos = 0;
    state.delete_switch_pos = 0;
    state.have_destination = 0;
    state.dest_synced = 0;
    state.dest_appends = 0;
}
