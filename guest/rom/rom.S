# The build's own BIOS: a small ROM written for this project, booted at 0xBFC00000.
#
# Boot: set a stack, clear the kernel words the runtime reads (no guest threads), install the
# exception vector at 0x80000080, copy the RAM program to 0x80010000 and jump there.
#
# Kernel RAM it keeps:
#   0x80000100  marker: "PS" in the upper half, ROM generation in the lower half
#   0x80000104  VBlank counter: incremented by the interrupt handler once per VBlank
#   0x80000108  current-TCB pointer word, 0x80000110 TCB array, 0x80000114 its size (all 0)
#
# The exception vector is lui k0 / addiu k0 / jr k0 / nop to the handler in ROM. The handler
# acknowledges and counts VBlank interrupts and returns to EPC with RFE; any other exception
# (a SYSCALL the kernel does not serve itself) returns to the host with RFE.
    .set noreorder
    .set noat
    .text
    .globl _start
_start:
    lui   $sp, 0x801F
    ori   $sp, $sp, 0xFF00
    lui   $t0, 0x8000
    sw    $zero, 0x104($t0)       # VBlank counter
    sw    $zero, 0x108($t0)       # no thread control blocks
    sw    $zero, 0x110($t0)
    sw    $zero, 0x114($t0)
    # Exception vector: four words from vector_template to 0x80000080.
    la    $t1, vector_template
    addiu $t2, $t0, 0x80
    addiu $t3, $t1, 16
0:  lw    $t4, 0($t1)
    addiu $t1, $t1, 4
    sw    $t4, 0($t2)
    bne   $t1, $t3, 0b
    addiu $t2, $t2, 4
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
vector_template:
    lui   $k0, %hi(exception_handler)
    addiu $k0, $k0, %lo(exception_handler)
    jr    $k0
    nop

    .balign 4
exception_handler:
    mfc0  $k0, $13                # CAUSE
    nop
    andi  $k0, $k0, 0x7C          # exception code
    bnez  $k0, 3f
    lui   $k0, 0x1F80
    lw    $k1, 0x1070($k0)        # I_STAT
    nop
    andi  $k1, $k1, 1
    beqz  $k1, 2f
    addiu $k1, $zero, -2
    sw    $k1, 0x1070($k0)        # acknowledge VBlank (a 0 bit clears its line)
    lui   $k0, 0x8000
    lw    $k1, 0x104($k0)
    nop
    addiu $k1, $k1, 1
    sw    $k1, 0x104($k0)
2:  mfc0  $k0, $14                # EPC
    nop
    jr    $k0
    rfe
3:  jr    $zero                   # not an interrupt: back to the host
    rfe

    .balign 4
ram_program:
    # Runs from RAM at 0x80010000: branches are PC-relative, data addresses absolute.
    lui   $t0, 0x8000
    lui   $t1, 0x5053             # "PS" marker in the upper half
    ori   $t1, $t1, 0x0002        # ROM generation in the lower half
    sw    $t1, 0x100($t0)
    lui   $t0, 0x1F80
    ori   $t1, $zero, 1
    sw    $t1, 0x1074($t0)        # I_MASK: VBlank only
    ori   $t1, $zero, 0x401
    mtc0  $t1, $12                # SR: IEc and IM2 (the interrupt controller's line)
    nop
2:  b     2b
    nop
ram_program_end:
