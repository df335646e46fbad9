# Start of the demo game: interrupts off (the game enables them only while it waits for VBlank),
# the GTE enabled, a stack at the top of the 2 MB RAM, .bss cleared, then main. main never
# returns; if it does, spin.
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

# The exception handler (irq_init points the vector here). The game enables interrupts only
# inside irq_wait, with VBlank and at most the CD-ROM line in I_MASK: acknowledge each in I_STAT
# and count it (the drive's own flags are left for the game to read and acknowledge).
# Anything that is not an interrupt returns to the host, as with the ROM's handler.
    .set noat
    .text
    .balign 4
    .globl demo_irq_handler
demo_irq_handler:
    mfc0  $k0, $13                # CAUSE
    nop
    andi  $k0, $k0, 0x7C          # exception code
    bnez  $k0, 9f
    lui   $k0, 0x1F80
    lw    $k1, 0x1070($k0)        # I_STAT
    nop
    andi  $k1, $k1, 1             # VBlank
    beqz  $k1, 1f
    addiu $k1, $zero, -2          # a 0 bit clears its line
    sw    $k1, 0x1070($k0)
    lui   $k0, %hi(demo_vblank_count)
    lw    $k1, %lo(demo_vblank_count)($k0)
    nop
    addiu $k1, $k1, 1
    sw    $k1, %lo(demo_vblank_count)($k0)
    lui   $k0, 0x1F80
1:  lw    $k1, 0x1070($k0)
    nop
    andi  $k1, $k1, 4             # CD-ROM
    beqz  $k1, 2f
    addiu $k1, $zero, -5
    sw    $k1, 0x1070($k0)
    lui   $k0, %hi(demo_cd_irq_count)
    lw    $k1, %lo(demo_cd_irq_count)($k0)
    nop
    addiu $k1, $k1, 1
    sw    $k1, %lo(demo_cd_irq_count)($k0)
2:  mfc0  $k0, $14                # EPC
    nop
    jr    $k0
    rfe
9:  jr    $zero
    rfe
