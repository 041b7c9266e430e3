#include "dos/heap.hpp"

#include <cstdint>
#include <cstdlib>

// Set by the linker script: where the heap begins and ends.
extern "C" char __heap_start[];
extern "C" char __heap_end[];

namespace {

// Every block, used or free, starts with its header; the blocks lie end to end from
// __heap_start to __heap_end, so the next block is always at header + size.
struct block {
    std::size_t size; // bytes of the block, header included
    std::size_t used; // 0 free, 1 used, kept_block kept
};

constexpr std::size_t kept_block = 2;

constexpr std::size_t header = sizeof(block);
constexpr std::size_t smallest_split = header + 8;

block *first() {
    return reinterpret_cast<block *>(__heap_start);
}

block *next(block *b) {
    return reinterpret_cast<block *>(reinterpret_cast<char *>(b) + b->size);
}

bool in_heap(block *b) {
    return reinterpret_cast<char *>(b) < __heap_end;
}

// Joins every run of neighbouring free blocks into one.
void merge_free() {
    for (block *b = first(); in_heap(b); b = next(b)) {
        while (b->used == 0 && in_heap(next(b)) && next(b)->used == 0) {
            b->size += next(b)->size;
        }
    }
}

} // namespace

void heap_start() {
    block *b = first();
    b->size = static_cast<std::size_t>(__heap_end - __heap_start);
    b->used = 0;
}

std::size_t heap_largest_free() {
    std::size_t largest = 0;
    for (block *b = first(); in_heap(b); b = next(b)) {
        if (b->used == 0 && b->size - header > largest) {
            largest = b->size - header;
        }
    }
    return largest;
}

void *heap_keep(std::size_t size) {
    void *p = std::malloc(size);
    if (p != nullptr) {
        (static_cast<block *>(p) - 1)->used = kept_block;
    }
    return p;
}

extern "C" {

void *malloc(std::size_t size) {
    // Rounded up to keep every header on a 4-byte boundary; a size near the address space's end
    // would wrap and is refused first.
    if (size > static_cast<std::size_t>(__heap_end - __heap_start)) {
        return nullptr;
    }
    std::size_t need = header + ((size + 3) & ~std::size_t{3});
    for (block *b = first(); in_heap(b); b = next(b)) {
        if (b->used != 0 || b->size < need) {
            continue;
        }
        if (b->size - need >= smallest_split) {
            auto *rest = reinterpret_cast<block *>(reinterpret_cast<char *>(b) + need);
            rest->size = b->size - need;
            rest->used = 0;
            b->size = need;
        }
        b->used = 1;
        return b + 1;
    }
    return nullptr;
}

void free(void *p) {
    if (p == nullptr || (static_cast<block *>(p) - 1)->used == kept_block) {
        return;
    }
    (static_cast<block *>(p) - 1)->used = 0;
    merge_free();
}

} // extern "C"
