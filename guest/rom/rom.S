# The build's own BIOS: a small ROM written for this project, booted at 0xBFC00000.
# It sets a stack, copies its RAM program to 0x80010000 and jumps there. The RAM program
# leaves a marker word at 0x80000100 and spins; later builds of the ROM grow from here.
    .set noreorder
    .set noat
    .text
    .globl _start
_start:
    lui   $sp, 0x801F
    ori   $sp, $sp, 0xFF00
    # Copy ram_program .. ram_program_end from ROM to 0x80010000.
    la    $t0, ram_program
    la    $t1, ram_program_end
    lui   $t2, 0x8001
1:  lw    $t3, 0($t0)
    addiu $t0, $t0, 4
    sw    $t3, 0($t2)
    bne   $t0, $t1, 1b
    addiu $t2, $t2, 4
    lui   $t4, 0x8001
    jr    $t4
    nop

    .balign 4
ram_program:
    # Runs from RAM at 0x80010000: branches are PC-relative, data addresses absolute.
    lui   $t0, 0x8000
    lui   $t1, 0x5053       # "PS" marker in the upper half
    ori   $t1, $t1, 0x0001  # ROM generation in the lower half
    sw    $t1, 0x100($t0)
2:  b     2b
    nop
ram_program_end:
