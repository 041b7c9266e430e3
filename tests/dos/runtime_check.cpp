// The DOS runtime on its own, run under DOS (DOSBox) by the DOS tests: formatted output, 64-bit
// division, the stream modes, reads and writes at the copy's chunk size, failing reads and
// writes, the heap, static constructors and the command line. Prints one line per check and
// answers the number of failed checks; its last line is left in the stream's buffer for exit
// to flush.
#include "dos/heap.hpp"
#include "dos/stdio.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int failures = 0;

void check(bool ok, const char *what) {
    std::printf("%s %s\n", ok ? "ok" : "FAIL", what);
    if (!ok) {
        ++failures;
    }
}

// A static object with a constructor: start-up must have run it.
struct constructed {
    int value;
    constructed() : value(42) {}
};
constructed early;

void check_format() {
    struct row {
        const char *expected;
        std::string text;
    };
    char buffer[64];
    auto f = [&buffer](const char *format, auto... values) {
        std::snprintf(buffer, sizeof buffer, format, values...);
        return std::string(buffer);
    };
    const row rows[] = {
        {"-5|17|ff|FF|%", f("%d|%u|%x|%X|%%", -5, 17u, 255u, 255u)},
        {"[  abc][abc  ][ab]", f("[%5s][%-5s][%.2s]", "abc", "abc", "abc")},
        {"00042|-0042|   42", f("%05d|%05d|%5d", 42, -42, 42)},
        {"9223372036854775807", f("%lld", 9223372036854775807LL)},
        {"-9223372036854775808", f("%lld", -9223372036854775807LL - 1)},
        {"18446744073709551615", f("%llu", 18446744073709551615ULL)},
        {"4294967295 c", f("%lu %c", 4294967295UL, 'c')},
    };
    int i = 0;
    for (const row &r : rows) {
        char name[32];
        std::snprintf(name, sizeof name, "format %d", ++i);
        check(r.text == r.expected, name);
    }
    check(std::snprintf(buffer, 4, "%s", "truncated") == 9 && std::strcmp(buffer, "tru") == 0,
          "snprintf truncates and counts");
}

void check_division() {
    struct row {
        long long n, d, q, r;
    };
    const row rows[] = {
        {7, 2, 3, 1},
        {-7, 2, -3, -1},
        {7, -2, -3, 1},
        {1LL << 40, 3, 366503875925LL, 1},
        {-(1LL << 62), 1000000007, -4611685986LL, -145586002},
        {123456789012345LL, 123456789012345LL, 1, 0},
    };
    bool ok = true;
    for (const row &r : rows) {
        // volatile: the compiler must not work the answers out itself.
        volatile long long n = r.n;
        volatile long long d = r.d;
        ok = ok && n / d == r.q && n % d == r.r;
    }
    volatile unsigned long long big = 0xfedcba9876543210ULL;
    volatile unsigned long long by = 0x100000001ULL;
    ok = ok && big / by == 0xfedcba97ULL && big % by == 0x77777779ULL;
    check(ok, "64-bit division");
}

std::string read_all(const char *name) {
    std::string bytes;
    std::FILE *in = std::fopen(name, "rb");
    if (in == nullptr) {
        return "(missing)";
    }
    char chunk[100];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        bytes.append(chunk, n);
    }
    std::fclose(in);
    return bytes;
}

bool write_all(const char *name, const char *mode, const std::string &bytes) {
    std::FILE *out = std::fopen(name, mode);
    if (out == nullptr) {
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok;
}

void check_modes() {
    std::string every_byte;
    for (int i = 0; i < 256; ++i) {
        every_byte += static_cast<char>(i);
    }
    check(write_all("RT1.BIN", "wb", every_byte + "\r\n\x1a") &&
              read_all("RT1.BIN") == every_byte + "\r\n\x1a",
          "wb and rb keep every byte");
    check(write_all("RT1.BIN", "wb", "new") && read_all("RT1.BIN") == "new", "wb empties");
    check(write_all("RT1.BIN", "ab", "\n+") && read_all("RT1.BIN") == "new\n+", "ab appends");
    std::remove("RT2.BIN");
    check(write_all("RT2.BIN", "ab", "made") && read_all("RT2.BIN") == "made", "ab creates");
    errno = 0;
    check(std::fopen("NOSUCH.BIN", "rb") == nullptr && errno == ENOENT, "rb of a missing file");
    check(std::fopen("RT1.BIN", "r") == nullptr && std::fopen("RT1.BIN", "w") == nullptr,
          "text modes are refused");
    check(std::remove("RT1.BIN") == 0 && std::remove("RT1.BIN") != 0 && std::remove("RT2.BIN") == 0,
          "remove");
}

void check_chunks() {
    static char buffer[16384];
    std::string bytes(16385, 'x');
    bytes[16384] = '\x1a';
    write_all("RT3.BIN", "wb", bytes);
    std::FILE *in = std::fopen("RT3.BIN", "rb");
    std::size_t first = std::fread(buffer, 1, sizeof buffer, in);
    bool end_after_first = std::feof(in) != 0;
    std::size_t second = std::fread(buffer, 1, sizeof buffer, in);
    check(first == 16384 && !end_after_first && second == 1 && buffer[0] == '\x1a' &&
              std::feof(in) != 0 && std::ferror(in) == 0,
          "reads of 16,384 bytes");
    std::fclose(in);
    std::remove("RT3.BIN");
}

std::int16_t short_write(std::uint16_t, const void *, std::uint16_t count, std::uint16_t *done) {
    *done = static_cast<std::uint16_t>(count - 1);
    return 1;
}

std::int16_t failing_read(std::uint16_t, void *, std::uint16_t, std::uint16_t *) {
    return 0;
}

void check_failures() {
    const stdio_calls system = stdio_system;
    std::FILE *out = std::fopen("RT4.BIN", "wb");
    stdio_system.write = short_write;
    std::size_t written = std::fwrite("abcd", 1, 4, out);
    stdio_system = system;
    check(written == 0 && std::ferror(out) != 0 && std::fclose(out) != 0,
          "a short write is an error");
    std::FILE *in = std::fopen("RT4.BIN", "rb");
    char byte = 0;
    stdio_system.read = failing_read;
    std::size_t got = std::fread(&byte, 1, 1, in);
    stdio_system = system;
    check(got == 0 && std::ferror(in) != 0 && std::feof(in) == 0, "a failed read is an error");
    std::fclose(in);
    std::remove("RT4.BIN");
    check(std::fwrite("x", 1, 1, stdin) == 0 && std::ferror(stdin) != 0,
          "a read stream refuses writes");
}

void check_heap() {
    std::size_t before = heap_largest_free();
    void *buffer = std::malloc(16384);
    check(buffer != nullptr, "16,384 bytes from the heap");
    std::free(buffer);
    void *blocks[200];
    int taken = 0;
    while (taken < 200 && (blocks[taken] = std::malloc(1000)) != nullptr) {
        std::memset(blocks[taken], taken, 1000);
        ++taken;
    }
    bool intact = true;
    for (int i = 0; i < taken; ++i) {
        intact = intact && static_cast<unsigned char *>(blocks[i])[999] == i;
    }
    check(taken > 16 && taken < 200 && std::malloc(1000) == nullptr && intact,
          "the heap runs out and says so");
    for (int i = taken - 1; i >= 0; i -= 2) {
        std::free(blocks[i]);
    }
    for (int i = taken - 2; i >= 0; i -= 2) {
        std::free(blocks[i]);
    }
    check(heap_largest_free() == before, "freed blocks join again");
}

} // namespace

int main(int argc, char **argv) {
    check(early.value == 42, "static constructors ran");
    std::string args = std::to_string(argc - 1);
    for (int i = 1; i < argc; ++i) {
        args += "[" + std::string(argv[i]) + "]";
    }
    std::printf("arguments: %s\n", args.c_str());
    check_format();
    check_division();
    check_modes();
    check_chunks();
    check_failures();
    check_heap();
    std::printf("failures: %d\nend", failures);
    return failures;
}
