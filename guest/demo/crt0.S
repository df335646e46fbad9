# Start of the demo game: interrupts off (the game polls I_STAT), the GTE enabled, a stack at the
# top of the 2 MB RAM, .bss cleared, then main. main never returns; if it does, spin.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    lui   $t0, 0x4000             # SR: COP2 usable, interrupts disabled
    mtc0  $t0, $12
    nop
    li    $sp, 0x801FFF00
    la    $gp, _gp
    la    $t0, __bss_start
    la    $t1, _end
1:  beq   $t0, $t1, 2f
    nop
    sw    $zero, 0($t0)
    b     1b
    addiu $t0, $t0, 4
2:  jal   main
    nop
3:  b     3b
    nop
