// A system without batches of reads (Windows, MS-DOS, whose runtime also has no room for them):
// every source takes the normal copy, and no thread or batch is ever set up.
#include "transfer/read_ahead.hpp"

copy_outcome append_ahead(int) {
    return copy_outcome::fall_back;
}

int take_kept_open(int) {
    return -1;
}

void stop_read_ahead() {}
