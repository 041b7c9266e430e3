// The 64-bit division helpers that the compiler calls for std::int64_t / and %. The i386 ones of
// libgcc are 32-bit code and cannot run in real mode, so these are compiled with the rest.
// Division by zero answers 0 rather than trapping.
#include <cstdint>

namespace {

using u64 = unsigned long long;
using s64 = long long;

// Long division one bit at a time: slow, but only the runtime's number printing uses it.
u64 divide(u64 n, u64 d, u64 *remainder) {
    if (d == 0) {
        *remainder = 0;
        return 0;
    }
    // Values that fit in 32 bits take the processor's own divide.
    if ((n >> 32) == 0 && (d >> 32) == 0) {
        auto n32 = static_cast<std::uint32_t>(n);
        auto d32 = static_cast<std::uint32_t>(d);
        *remainder = n32 % d32;
        return n32 / d32;
    }
    u64 q = 0;
    u64 r = 0;
    for (int bit = 63; bit >= 0; --bit) {
        r = (r << 1) | ((n >> bit) & 1);
        if (r >= d) {
            r -= d;
            q |= u64{1} << bit;
        }
    }
    *remainder = r;
    return q;
}

u64 magnitude(s64 v) {
    return v < 0 ? u64{0} - static_cast<u64>(v) : static_cast<u64>(v);
}

} // namespace

extern "C" {

u64 __udivmoddi4(u64 n, u64 d, u64 *remainder) {
    u64 r = 0;
    u64 q = divide(n, d, &r);
    if (remainder != nullptr) {
        *remainder = r;
    }
    return q;
}

u64 __udivdi3(u64 n, u64 d) {
    u64 r = 0;
    return divide(n, d, &r);
}

u64 __umoddi3(u64 n, u64 d) {
    u64 r = 0;
    divide(n, d, &r);
    return r;
}

// The quotient truncates toward zero; the remainder takes the dividend's sign.
s64 __divdi3(s64 n, s64 d) {
    u64 r = 0;
    u64 q = divide(magnitude(n), magnitude(d), &r);
    return static_cast<s64>((n < 0) != (d < 0) ? u64{0} - q : q);
}

s64 __moddi3(s64 n, s64 d) {
    u64 r = 0;
    divide(magnitude(n), magnitude(d), &r);
    return static_cast<s64>(n < 0 ? u64{0} - r : r);
}

} // extern "C"
