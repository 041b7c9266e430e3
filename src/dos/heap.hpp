#pragma once

#include <cstddef>

// The heap: the memory between the end of the program's data and the bottom of its stack, in
// the one 64 KiB segment. malloc and free (and operator new and delete) take their blocks here.

// Called once at start-up, before anything allocates.
void heap_start();

// The largest block that malloc could give now; for tests and the build's own checks.
std::size_t heap_largest_free();

// A block that free leaves alone: kept for the whole process (the copy buffer, reserved before
// anything is touched). Null when it does not fit.
void *heap_keep(std::size_t size);
