// The process entry: DOS starts the program at 0100h of its segment with CS = DS = ES = SS, set
// so by the executable's header. Before main: the stack pointer's upper half cleared (the code
// addresses the stack with 32-bit ESP), .bss zeroed, the command tail split into argv, the heap
// and the standard streams set up, static constructors run. exit flushes and closes every
// stream and ends the process through INT 21h/4Ch.
#include "dos/start.hpp"
#include "dos/dos_call.hpp"
#include "dos/heap.hpp"
#include "dos/stdio.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Set by the linker script.
extern "C" unsigned char __psp[256]; // the program segment prefix, at offset 0
extern "C" void (*__init_array_start[])();
extern "C" void (*__init_array_end[])();

int main(int argc, char **argv);

// Called from the entry's assembly, which the link-time optimiser does not read.
extern "C" [[noreturn]] void dos_start();

[[gnu::weak]] void dos_before_main() {}

asm(R"(
    .section .text.dos_entry, "ax", @progbits
    .globl _start
_start:
    cld
    movzwl %sp, %esp
    movl $__bss_start, %edi
    movl $__bss_end, %ecx
    subl %edi, %ecx
    xorl %eax, %eax
    rep stosb
    calll dos_start
    .text
)");

std::int16_t dos_command_line_cut = 0;

namespace {

// The program segment prefix holds at most 126 characters of the command tail; a full line in
// CMDLINE may hold up to 255, the most the usage screen speaks of: at most 128 arguments.
constexpr std::size_t psp_tail_room = 126;
char tail[256];
char *arguments[130];
char program_name[80];

// One byte of another segment (the environment), read through FS, which the compiled code never
// uses.
unsigned char far_byte(std::uint16_t segment, std::uint16_t offset) {
    unsigned char value = 0;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%w2), %0" : "=q"(value) : "r"(segment), "b"(offset));
    return value;
}

std::uint16_t environment() {
    return static_cast<std::uint16_t>(__psp[0x2c] | (__psp[0x2d] << 8));
}

// The first offset past the NUL byte that ends the string at at.
std::uint16_t past_string(std::uint16_t env, std::uint16_t at) {
    while (at < 0x7ff0 && far_byte(env, at) != 0) {
        ++at;
    }
    return static_cast<std::uint16_t>(at + 1);
}

// The program's own path follows the environment's strings (DOS 3 and later): after the empty
// string that ends them, a count word, then the path.
void read_program_name() {
    std::uint16_t env = environment();
    std::uint16_t at = 0;
    if (env == 0) {
        return;
    }
    while (at < 0x7ff0 && far_byte(env, at) != 0) {
        at = past_string(env, at);
    }
    at = static_cast<std::uint16_t>(at + 3);
    for (std::size_t i = 0; i + 1 < sizeof program_name; ++i) {
        program_name[i] = static_cast<char>(far_byte(env, static_cast<std::uint16_t>(at + i)));
        if (program_name[i] == '\0') {
            break;
        }
    }
}

// The whole command line that later shells (FreeDOS, 4DOS and others) leave in CMDLINE when it
// is longer than the prefix holds, program name first, into tail; false when there is none, or
// it is longer than tail.
bool read_full_line() {
    static const char key[] = "CMDLINE=";
    std::uint16_t env = environment();
    for (std::uint16_t at = 0; env != 0 && at < 0x7ff0 && far_byte(env, at) != 0;
         at = past_string(env, at)) {
        std::uint16_t k = 0;
        while (key[k] != '\0' && far_byte(env, static_cast<std::uint16_t>(at + k)) == key[k]) {
            ++k;
        }
        if (key[k] != '\0') {
            continue;
        }
        at = static_cast<std::uint16_t>(at + k);
        for (std::size_t i = 0; i < sizeof tail; ++i) {
            tail[i] = static_cast<char>(far_byte(env, static_cast<std::uint16_t>(at + i)));
            if (tail[i] == '\0') {
                return true;
            }
        }
        return false;
    }
    return false;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Takes the command tail out of the PSP: the default disk transfer area lies on top of it, and
// the first find first would overwrite it. A tail that fills the prefix may have been cut; then
// the full line in CMDLINE is used when it goes on from the same tail (else it was left there for
// another program). A shorter tail is whole. Arguments are split at blanks and tabs; DOS has no
// quoting.
int split_tail() {
    std::size_t length = __psp[0x80];
    // 7Fh says that the line is longer than the prefix holds.
    if (length > psp_tail_room) {
        length = psp_tail_room;
    }
    const auto *psp_tail = reinterpret_cast<const char *>(&__psp[0x81]);
    bool whole = length < psp_tail_room;
    if (!whole && read_full_line()) {
        char *rest = tail;
        while (is_blank(*rest)) {
            ++rest;
        }
        while (*rest != '\0' && !is_blank(*rest)) {
            ++rest;
        }
        std::size_t rest_length = std::strlen(rest);
        if (rest_length >= length && std::memcmp(rest, psp_tail, length) == 0) {
            std::memmove(tail, rest, rest_length + 1);
            length = rest_length;
            whole = true;
            psp_tail = tail;
        }
    }
    dos_command_line_cut = whole ? 0 : 1;
    for (std::size_t i = 0; i < length; ++i) {
        char c = psp_tail[i];
        tail[i] = c == '\r' ? '\0' : c;
    }
    tail[length] = '\0';
    int count = 0;
    arguments[count++] = program_name;
    char *p = tail;
    for (;;) {
        while (is_blank(*p)) {
            *p++ = '\0';
        }
        if (*p == '\0') {
            break;
        }
        arguments[count++] = p;
        while (*p != '\0' && !is_blank(*p)) {
            ++p;
        }
    }
    arguments[count] = nullptr;
    return count;
}

} // namespace

extern "C" [[gnu::used]] void dos_start() {
    int count = split_tail();
    read_program_name();
    heap_start();
    stdio_start();
    for (auto *constructor = __init_array_start; constructor != __init_array_end; ++constructor) {
        (*constructor)();
    }
    dos_before_main();
    std::exit(main(count, arguments));
}

extern "C" void exit(int status) noexcept {
    stdio_finish();
    dos_exit(static_cast<std::uint8_t>(status));
}
