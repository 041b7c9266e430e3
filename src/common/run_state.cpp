#include "common/run_state.hpp"

#include <cerrno>

run_state state{};

void reset_run_state() {
    progress_hook progress = state.progress;
    state = run_state{};
    state.progress = progress;
}

bool failed_at(failed_step step) {
    state.failure = {step, errno};
    return false;
}

bool refused_at(failed_step step) {
    state.failure = {step, 0};
    return false;
}
