; Wraps the flat image (linked for offset 0100h) in an MZ header, making a .EXE that DOS loads
; like a .COM: CS = SS = the PSP's segment (load segment - 10h), IP = 0100h, no relocations.
; The minimum allocation asks DOS for the rest of the 64 KiB segment (.bss, heap and stack),
; so the program does not start where that memory is missing.
; nasm -f bin -DIMAGE="path" -o QUENDERL.EXE mz_header.asm

bits 16

header_paragraphs equ 2
file_size equ header_paragraphs * 16 + image_size
segment_paragraphs equ (0x10000 - 0x100 - image_size + 15) / 16

    db 'MZ'
    dw file_size % 512              ; bytes in the last 512-byte page
    dw (file_size + 511) / 512      ; pages in the file
    dw 0                            ; relocations
    dw header_paragraphs
    dw segment_paragraphs           ; minimum allocation beyond the image
    dw segment_paragraphs           ; maximum: the segment, and no more
    dw 0xfff0                       ; SS, relative to the load segment: the PSP
    dw 0xfffc                       ; SP: the segment's top, on a 4-byte boundary
    dw 0                            ; checksum
    dw 0x0100                       ; IP
    dw 0xfff0                       ; CS: the PSP
    dw 0x1c                         ; relocation table offset
    dw 0                            ; overlay
    times header_paragraphs * 16 - ($ - $$) db 0

image_start:
    incbin IMAGE
image_end:
image_size equ image_end - image_start
