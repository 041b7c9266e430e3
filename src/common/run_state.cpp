#include "common/run_state.hpp"

run_state state{};

void reset_run_state() {
    progress_hook progress = state.progress;
    state = run_state{};
    state.progress = progress;
}
