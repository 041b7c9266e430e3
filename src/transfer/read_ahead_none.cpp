// A system without batches of reads (Windows, MS-DOS, whose runtime also has no room for them):
// every source takes the normal copy, and no thread or batch is ever set up.
#include "transfer/read_ahead.hpp"

// Declared for every system, so that the tests that set it build everywhere; nothing here reads it.
read_ahead_policy ahead_policy = default_ahead_policy;

copy_outcome append_ahead(int) {
    return copy_outcome::fall_back;
}

int take_kept_open(int) {
    return -1;
}

void stop_read_ahead() {}
