// The C library's memory and string functions that the compiler and the C++ headers call. The
// block functions are single string instructions: small, and no loop that the compiler could
// turn back into a call to the very function it is compiling. <cstring> is left out: its C++
// overloads of memchr and strchr differ from the C functions defined here.
#include <cstddef>

extern "C" {

void *memcpy(void *to, const void *from, std::size_t n) {
    void *start = to;
    asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(n) : : "memory");
    return start;
}

void *memmove(void *to, const void *from, std::size_t n) {
    auto *d = static_cast<unsigned char *>(to);
    const auto *s = static_cast<const unsigned char *>(from);
    if (d <= s || d >= s + n) {
        return memcpy(to, from, n);
    }
    // Overlapping with the target above the source: copy from the last byte down.
    d += n - 1;
    s += n - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory", "cc");
    return to;
}

void *memset(void *to, int value, std::size_t n) {
    void *start = to;
    asm volatile("rep stosb" : "+D"(to), "+c"(n) : "a"(value) : "memory");
    return start;
}

int memcmp(const void *a, const void *b, std::size_t n) {
    const auto *x = static_cast<const unsigned char *>(a);
    const auto *y = static_cast<const unsigned char *>(b);
    for (std::size_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) {
            return x[i] < y[i] ? -1 : 1;
        }
    }
    return 0;
}

void *memchr(const void *s, int c, std::size_t n) {
    const auto *p = static_cast<const unsigned char *>(s);
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] == static_cast<unsigned char>(c)) {
            return const_cast<unsigned char *>(p + i);
        }
    }
    return nullptr;
}

std::size_t strlen(const char *s) {
    std::size_t n = 0;
    while (s[n] != '\0') {
        ++n;
    }
    return n;
}

int strcmp(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

char *strchr(const char *s, int c) {
    for (;; ++s) {
        if (*s == static_cast<char>(c)) {
            return const_cast<char *>(s);
        }
        if (*s == '\0') {
            return nullptr;
        }
    }
}

} // extern "C"
