// A system without an in-kernel copy (Windows, MS-DOS): the stream copy does all the work.
#include "transfer/kernel_copy.hpp"

copy_outcome kernel_copy(const file_facts &, std::int64_t *) {
    return copy_outcome::fall_back;
}
