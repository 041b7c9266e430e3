// The process entry: DOS starts the program at 0100h of its segment with CS = DS = ES = SS, set
// so by the executable's header. Before main: the stack pointer's upper half cleared (the code
// addresses the stack with 32-bit ESP), .bss zeroed, the command tail split into argv, the heap
// and the standard streams set up, static constructors run. exit flushes and closes every
// stream and ends the process through INT 21h/4Ch.
#include "dos/dos_call.hpp"
#include "dos/heap.hpp"
#include "dos/stdio.hpp"

#include <cstdint>
#include <cstdlib>

// Set by the linker script.
extern "C" unsigned char __psp[256]; // the program segment prefix, at offset 0
extern "C" void (*__init_array_start[])();
extern "C" void (*__init_array_end[])();

int main(int argc, char **argv);

extern "C" [[noreturn]] void dos_start();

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

namespace {

// The command line as DOS hands it over holds at most 127 characters, so at most 64 arguments.
char tail[128];
char *arguments[66];
char program_name[80];

// One byte of another segment (the environment), read through FS, which the compiled code never
// uses.
unsigned char far_byte(std::uint16_t segment, std::uint16_t offset) {
    unsigned char value = 0;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%w2), %0" : "=q"(value) : "r"(segment), "b"(offset));
    return value;
}

// The program's own path follows the environment's strings (DOS 3 and later): after the empty
// string that ends them, a count word, then the path.
void read_program_name() {
    auto env = static_cast<std::uint16_t>(__psp[0x2c] | (__psp[0x2d] << 8));
    std::uint16_t at = 0;
    if (env == 0) {
        return;
    }
    while (at < 0x7ff0 && (far_byte(env, at) != 0 || far_byte(env, at + 1) != 0)) {
        ++at;
    }
    at = static_cast<std::uint16_t>(at + 4);
    for (std::size_t i = 0; i + 1 < sizeof program_name; ++i) {
        program_name[i] = static_cast<char>(far_byte(env, static_cast<std::uint16_t>(at + i)));
        if (program_name[i] == '\0') {
            break;
        }
    }
}

// Copies the command tail at 80h out of the PSP: the default disk transfer area lies on top of
// it, and the first find first would overwrite it. Arguments are split at blanks and tabs; DOS
// has no quoting.
int split_tail() {
    std::size_t length = __psp[0x80];
    if (length > 127) {
        length = 127;
    }
    for (std::size_t i = 0; i < length; ++i) {
        char c = static_cast<char>(__psp[0x81 + i]);
        tail[i] = c == '\r' ? '\0' : c;
    }
    tail[length] = '\0';
    int count = 0;
    arguments[count++] = program_name;
    char *p = tail;
    for (;;) {
        while (*p == ' ' || *p == '\t') {
            *p++ = '\0';
        }
        if (*p == '\0') {
            break;
        }
        arguments[count++] = p;
        while (*p != '\0' && *p != ' ' && *p != '\t') {
            ++p;
        }
    }
    arguments[count] = nullptr;
    return count;
}

} // namespace

extern "C" void dos_start() {
    int count = split_tail();
    read_program_name();
    heap_start();
    stdio_start();
    for (auto *constructor = __init_array_start; constructor != __init_array_end; ++constructor) {
        (*constructor)();
    }
    std::exit(main(count, arguments));
}

extern "C" void exit(int status) noexcept {
    stdio_finish();
    dos_exit(static_cast<std::uint8_t>(status));
}
