#pragma once

#include "common/file_facts.hpp"

#include <cstdint>

enum class copy_outcome { done, fall_back, failed };

// Appends the open source to the open destination inside the kernel, where the system can.
// done: the source was copied to its end. fall_back: the kernel declined, copied nothing, or the
// rest must be a true append; the stream copy goes on from the source's current position, and
// whatever the kernel appended stays. failed: a real read or write error. copied counts the bytes
// appended.
copy_outcome kernel_copy(const file_facts &source, std::int64_t *copied);
