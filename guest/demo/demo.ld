/* The demo game's memory layout: one image loaded at 0x80010000 (code, read-only data, data),
   then .bss, cleared by crt0. The status block lives at a fixed address outside the image. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

SECTIONS
{
    . = 0x80010000;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : {
        *(.data .data.*)
        *(.sdata .sdata.*)
    }
    . = ALIGN(4);
    _gp = . + 0x8000;
    __bss_start = .;
    .bss (NOLOAD) : {
        *(.sbss .sbss.*)
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
    }
    _end = .;
    ASSERT(_end <= 0x800F0000, "the demo's image and .bss run into the status block at 0x800F0000")
    /DISCARD/ : { *(.comment) *(.note*) *(.pdr) *(.MIPS.abiflags) *(.reginfo) *(.gnu.attributes) }
}
