# A guest program that mostly waits, for the idle-skip benchmark. Runs from RAM at 0x80010000.
# Each frame: a small checksum pass over 1 KiB of RAM, then a wait for the next VBlank in a loop
# that polls the handler's VBlank counter in RAM. Finished frames are counted at K_FRAME_COUNT.
    .set noreorder
    .set noat
    .include "rom_layout.inc"
    .include "boot.inc"

    .equ DATA, 0x80100000

    .text
    .globl _start
_start:
    BOOT_STACK_AND_KERNEL_WORDS
    VECTOR_INSTALL

    VBLANK_IRQ_ENABLE 0x401       # SR: IEc and IM2

    lui   $s0, 0x8000
    lw    $s1, K_VBLANK_COUNT($s0)
frame:
    li    $a0, DATA               # the frame's work: a checksum of 256 words
    addiu $a1, $a0, 0x400
    move  $v0, $zero
1:  lw    $t0, 0($a0)
    addiu $a0, $a0, 4
    sll   $t1, $v0, 5
    xor   $v0, $t1, $v0
    bne   $a0, $a1, 1b
    addu  $v0, $v0, $t0
    sw    $v0, 0($a1)              # the checksum, just past the data
wait:                             # the idle loop: nothing changes until the handler counts
    lw    $t0, K_VBLANK_COUNT($s0)
    nop
    beq   $t0, $s1, wait
    nop
    move  $s1, $t0
    lw    $t0, K_FRAME_COUNT($s0)
    nop
    addiu $t0, $t0, 1
    b     frame
    sw    $t0, K_FRAME_COUNT($s0)

    VECTOR_TEMPLATE
    VBLANK_COUNT_HANDLER
