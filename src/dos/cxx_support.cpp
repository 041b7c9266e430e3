// What compiled C++ needs beyond the headers: operator new and delete on the heap, and the
// functions the standard headers call where a hosted library would throw. There are no
// exceptions here: running out of memory in operator new (a mask that names more files than the
// heap holds) ends the run with a line that says so and status 3, the status of a copy that finds
// no memory; the other throws stand for broken invariants of the library (a string longer than
// memory) and end it the same way. The copy buffer itself is allocated with malloc, whose failure
// the copy reports as any other.
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

[[noreturn]] void cannot_go_on() {
    std::printf("\n   *** Not enough memory. ***\n");
    std::exit(3);
}

void *allocate_or_end(std::size_t size) {
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        cannot_go_on();
    }
    return p;
}

} // namespace

void *operator new(std::size_t size) {
    return allocate_or_end(size);
}

void *operator new[](std::size_t size) {
    return allocate_or_end(size);
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void *p) noexcept {
    std::free(p);
}

void operator delete[](void *p) noexcept {
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}

void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}

namespace std {

void __throw_bad_alloc() {
    cannot_go_on();
}

void __throw_bad_array_new_length() {
    cannot_go_on();
}

void __throw_length_error(const char *) {
    cannot_go_on();
}

void __throw_logic_error(const char *) {
    cannot_go_on();
}

void __throw_out_of_range(const char *) {
    cannot_go_on();
}

void __throw_out_of_range_fmt(const char *, ...) {
    cannot_go_on();
}

void __throw_invalid_argument(const char *) {
    cannot_go_on();
}

} // namespace std

extern "C" {

// Static objects register their destructors here. Nothing they would release outlives the
// process, and the streams are flushed by exit itself, so none is kept.
void *__dso_handle = nullptr;

int __cxa_atexit(void (*)(void *), void *, void *) {
    return 0;
}

void __cxa_pure_virtual() {
    cannot_go_on();
}

} // extern "C"
