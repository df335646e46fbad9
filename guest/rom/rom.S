# The build's own BIOS: a small ROM written for this project, booted at 0xBFC00000. It doubles
# as a demo that drives the console the way a game does.
#
# Boot: set a stack, clear the kernel words the runtime reads (no guest threads), install the
# exception vector at 0x80000080, start root counter 2 and enable the VBlank and counter-2
# interrupts and the DMA interrupt of channel 2, then set up the GPU, upload a texture by block DMA and copy the display list to RAM.
# Main loop, once per VBlank: read the pad on port 1 through SIO0, send the display list to the
# GPU by linked-list DMA, count the frame. Everything runs from ROM; data lives in RAM.
#
# With a disc in the drive, disc_boot.S starts the disc's program after the set-up instead of
# the main loop (rom_layout.inc says what the program finds).
#
# Kernel RAM words are listed in rom_layout.inc.
#
# The exception vector is lui k0 / addiu k0 / jr k0 / nop to the handler in ROM. The handler
# acknowledges and counts VBlank, counter-2 and DMA interrupts and returns to EPC with RFE; any other
# exception (a SYSCALL the kernel does not serve itself) returns to the host with RFE.
    .set noreorder
    .set noat
    .include "rom_layout.inc"
    .include "boot.inc"
    .text
    .globl _start
_start:
    BOOT_STACK_AND_KERNEL_WORDS
    # Exception vector: four words from vector_template to 0x80000080.
    VECTOR_INSTALL
    lui   $t1, 0x5053             # "PS" marker in the upper half
    ori   $t1, $t1, ROM_GENERATION
    sw    $t1, K_MARKER($t0)

    # Interrupts first: the VBlank count runs even while the set-up below waits on a device.
    jal   timer2_start
    nop
    lui   $t0, IO_HI
    sw    $zero, I_STAT($t0)      # drop anything raised before the handler existed
    li    $t1, DICR_VALUE
    sw    $t1, DMA_DICR($t0)
    ori   $t1, $zero, IRQ_VBLANK_BIT | IRQ_TIMER2_BIT | IRQ_DMA_BIT
    sw    $t1, I_MASK($t0)
    ori   $t1, $zero, 0x401
    mtc0  $t1, $12                # SR: IEc and IM2 (the interrupt controller's line)
    nop

    GPU_DEMO_SETUP

    # A disc in the drive: its program runs instead of the demo (disc_boot returns without one).
    jal   disc_boot
    nop

main_loop:
    # Wait for the next VBlank interrupt.
    lui   $s0, 0x8000
    lw    $s1, K_VBLANK_COUNT($s0)
2:  lw    $t0, K_VBLANK_COUNT($s0)
    nop
    beq   $t0, $s1, 2b
    nop
    jal   pad_read
    nop
    jal   display_list_send
    nop
    lw    $t0, K_FRAME_COUNT($s0)
    nop
    addiu $t0, $t0, 1
    b     main_loop
    sw    $t0, K_FRAME_COUNT($s0)

# Root counter 2 on the system clock / 8, interrupting at every target and restarting there.
timer2_start:
    lui   $t0, IO_HI
    ori   $t1, $zero, TIMER2_TARGET_VALUE
    sw    $t1, T2_TARGET($t0)
    ori   $t1, $zero, TIMER2_MODE_VALUE
    jr    $ra
    sw    $t1, T2_MODE($t0)       # writing the mode also restarts the count at 0

    VECTOR_TEMPLATE

    .balign 4
exception_handler:
    mfc0  $k0, $13                # CAUSE
    nop
    andi  $k0, $k0, 0x7C          # exception code
    bnez  $k0, 9f
    lui   $k0, IO_HI
    # VBlank: acknowledge (a 0 bit clears its line) and count.
    lw    $k1, I_STAT($k0)
    nop
    andi  $k1, $k1, IRQ_VBLANK_BIT
    beqz  $k1, 3f
    addiu $k1, $zero, ~IRQ_VBLANK_BIT
    sw    $k1, I_STAT($k0)
    KERNEL_COUNT K_VBLANK_COUNT
    lui   $k0, IO_HI
    # Root counter 2: acknowledge and count.
3:  lw    $k1, I_STAT($k0)
    nop
    andi  $k1, $k1, IRQ_TIMER2_BIT
    beqz  $k1, 4f
    addiu $k1, $zero, ~IRQ_TIMER2_BIT
    sw    $k1, I_STAT($k0)
    KERNEL_COUNT K_TIMER2_COUNT
    lui   $k0, IO_HI
    # DMA: the channel flags are written back (a 1 clears its flag), then the line.
4:  lw    $k1, I_STAT($k0)
    nop
    andi  $k1, $k1, IRQ_DMA_BIT
    beqz  $k1, 5f
    nop
    lw    $k1, DMA_DICR($k0)
    nop
    sw    $k1, DMA_DICR($k0)
    addiu $k1, $zero, ~IRQ_DMA_BIT
    sw    $k1, I_STAT($k0)
    KERNEL_COUNT K_DMA_IRQ_COUNT
5:
    HANDLER_RETURN
