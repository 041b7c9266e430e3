// MS-DOS reads one file at a time and has no room for a batch: every source takes the normal
// copy.
#include "transfer/read_ahead.hpp"

copy_outcome append_ahead(int) {
    return copy_outcome::fall_back;
}

int take_kept_open(int) {
    return -1;
}

void stop_read_ahead() {}
