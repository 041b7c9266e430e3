/* The program's one 64 KiB segment, as DOS loads it: the PSP at 0, the image from 0100h (code,
   constants, constructors, data), then .bss, the heap, and the stack at the top. The executable's
   header puts the stack pointer at the top. The build gives __stack_size, and __heap_limit, which
   caps the heap (65536 for no cap; less for a test build that must run short of memory). */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

__psp = 0;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.dos_entry))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array .ctors))
        __init_array_end = .;
    }
    .data : { *(.data .data.*) }
    __image_end = .;
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        __bss_end = .;
    }
    . = ALIGN(16);
    __heap_start = .;
    __heap_end = MIN(__heap_start + __heap_limit, 0x10000 - __stack_size);
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.got .got.plt) }
}

/* The copy's 16,384-byte buffer, at least 2 KiB for the run's names and lines (expanded masks
   take what is left of the heap) and the stack must fit in the segment: DOSBox does not check
   segment limits, so the build must. */
ASSERT(__heap_start + 16384 + 8 + 2048 + __stack_size <= 0x10000,
       "the image, the 16,384-byte copy buffer and the stack do not fit in 64 KiB")
