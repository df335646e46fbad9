# The GPU side of the demo: display set-up through GP1, a 16x16 texture built in RAM and sent by
# block DMA, and a display list (drawing environment, fill, flat triangle, Gouraud quad,
# textured quad, sprite, line, a small VRAM upload and a VRAM copy) sent by linked-list DMA.
    .set noreorder
    .set noat
    .include "rom_layout.inc"
    .text

# Waits until DMA channel 2 has finished (CHCR bit 24 clear). Uses $t9.
    .macro wait_dma2
1:  lw    $t9, DMA2_CHCR($t0)
    lui   $at, 0x0100
    and   $t9, $t9, $at
    bnez  $t9, 1b
    nop
    .endm

# Display set-up. The standard is the one the console is set to (GPUSTAT bit 20), kept across
# the GPU reset and noted at K_VIDEO_PAL.
    .globl gpu_init
gpu_init:
    lui   $t0, IO_HI
    lw    $t1, GPU_GP1($t0)       # GPUSTAT
    lui   $t3, 0x8000
    srl   $t1, $t1, 20
    andi  $t1, $t1, 1
    sw    $t1, K_VIDEO_PAL($t3)
    sw    $zero, GPU_GP1($t0)     # GP1 00: reset
    sll   $t2, $t1, 3
    lui   $t3, 0x0800
    ori   $t3, $t3, 0x0001        # GP1 08: 320 wide, 240 lines, 15-bit
    or    $t3, $t3, $t2           # PAL bit
    sw    $t3, GPU_GP1($t0)
    li    $t3, 0x06C60260         # GP1 06: horizontal range 0x260..0xC60
    sw    $t3, GPU_GP1($t0)
    li    $t3, 0x07040010         # GP1 07: lines 16..256 (NTSC)
    beqz  $t1, 1f
    nop
    li    $t3, 0x0744C023         # lines 35..275 (PAL)
1:  sw    $t3, GPU_GP1($t0)
    lui   $t3, 0x0500             # GP1 05: display starts at VRAM (0,0)
    sw    $t3, GPU_GP1($t0)
    li    $t3, 0x04000002         # GP1 04: DMA from the CPU to GP0
    sw    $t3, GPU_GP1($t0)
    lui   $t3, 0x0300             # GP1 03: display on
    jr    $ra
    sw    $t3, GPU_GP1($t0)

# The texture: 16x16 pixels, red rising with x, green with y, blue in 8x8 checks. No pixel is 0
# (that would be transparent).
    .globl texture_build
texture_build:
    li    $t0, RAM_TEXTURE
    move  $t1, $zero              # y
1:  move  $t2, $zero              # x
2:  sll   $t3, $t2, 1
    addiu $t3, $t3, 1             # red = 2x + 1
    sll   $t4, $t1, 1
    addiu $t4, $t4, 1
    sll   $t4, $t4, 5             # green = 2y + 1
    or    $t3, $t3, $t4
    xor   $t4, $t1, $t2
    andi  $t4, $t4, 8
    beqz  $t4, 3f
    ori   $t4, $zero, 8 << 10     # blue 8
    ori   $t4, $zero, 31 << 10    # blue 31 on the other checks
3:  or    $t3, $t3, $t4
    sh    $t3, 0($t0)
    addiu $t0, $t0, 2
    addiu $t2, $t2, 1
    slti  $t4, $t2, 16
    bnez  $t4, 2b
    nop
    addiu $t1, $t1, 1
    slti  $t4, $t1, 16
    bnez  $t4, 1b
    nop
    jr    $ra
    nop

# VRAM upload of the texture: GP0 A0 with its rectangle through the port, the 128 data words by
# DMA channel 2 in block mode (8 blocks of 16 words).
    .globl texture_upload
texture_upload:
    lui   $t0, IO_HI
    lw    $t1, DMA_DPCR($t0)
    nop
    ori   $t1, $t1, 0x0800        # channel 2 enable
    sw    $t1, DMA_DPCR($t0)
    lui   $t1, 0x0100             # GP0 01: clear the texture cache
    sw    $t1, GPU_GP0($t0)
    lui   $t1, 0xA000
    sw    $t1, GPU_GP0($t0)
    li    $t1, (TEXTURE_Y << 16) | TEXTURE_X
    sw    $t1, GPU_GP0($t0)
    li    $t1, (16 << 16) | 16
    sw    $t1, GPU_GP0($t0)
    li    $t1, RAM_TEXTURE & 0x1FFFFFFF
    sw    $t1, DMA2_MADR($t0)
    li    $t1, (8 << 16) | 16
    sw    $t1, DMA2_BCR($t0)
    li    $t1, 0x01000201         # start, sync mode 1 (blocks), from RAM
    sw    $t1, DMA2_CHCR($t0)
    wait_dma2
    jr    $ra
    nop

# Copies the display list from ROM to RAM_DISPLAY_LIST: its next pointers already name RAM.
    .globl display_list_install
display_list_install:
    la    $t0, display_list_rom
    la    $t1, display_list_rom_end
    li    $t2, RAM_DISPLAY_LIST
1:  lw    $t3, 0($t0)
    addiu $t0, $t0, 4
    sw    $t3, 0($t2)
    bne   $t0, $t1, 1b
    addiu $t2, $t2, 4
    jr    $ra
    nop

# Sends the display list: DMA channel 2, linked-list mode, then waits for the walk to end.
    .globl display_list_send
display_list_send:
    lui   $t0, IO_HI
1:  lw    $t1, GPU_GP1($t0)       # GPUSTAT bit 26: ready for a command
    lui   $at, 0x0400
    and   $t1, $t1, $at
    beqz  $t1, 1b
    nop
    li    $t1, RAM_DISPLAY_LIST_PHYS
    sw    $t1, DMA2_MADR($t0)
    sw    $zero, DMA2_BCR($t0)
    li    $t1, 0x01000401         # start, sync mode 2 (linked list), from RAM
    sw    $t1, DMA2_CHCR($t0)
    wait_dma2
    jr    $ra
    nop

# ---- the display list ----
# Each node: a header word (packet words << 24 | RAM address of the next node), then the packet.
    .macro node words, next
    .word ((\words) << 24) | (RAM_DISPLAY_LIST_PHYS + ((\next) - display_list_rom))
    .endm
    .macro xy x, y
    .word (((\y) & 0xFFFF) << 16) | ((\x) & 0xFFFF)
    .endm

    .balign 4
display_list_rom:
    node 7, dl_fill
    .word 0x01000000                          # clear the texture cache
    .word 0xE1000000 | 0x400 | TEXPAGE_ATTR   # texture page at (640,0), 15-bit; draw to display
    .word 0xE2000000                          # no texture window
    .word 0xE3000000                          # drawing area from (0,0)
    .word 0xE4000000 | (239 << 10) | 319      # to (319,239)
    .word 0xE5000000                          # offset (0,0)
    .word 0xE6000000                          # no mask bits
dl_fill:
    node 3, dl_flat
    .word 0x02402010                          # fill, dark blue
    xy 0, 0
    xy 320, 240
dl_flat:
    node 4, dl_gouraud
    .word 0x200000FF                          # flat triangle, red
    xy 20, 20
    xy 140, 30
    xy 60, 120
dl_gouraud:
    node 8, dl_textured
    .word 0x380000FF                          # Gouraud quad: red, green, blue, white corners
    xy 170, 20
    .word 0x0000FF00
    xy 300, 20
    .word 0x00FF0000
    xy 170, 120
    .word 0x00FFFFFF
    xy 300, 120
dl_textured:
    node 9, dl_sprite
    .word 0x2C808080                          # textured quad, neutral modulation
    xy 20, 140
    .word 0x00000000                          # u 0, v 0, CLUT (unused in 15-bit)
    xy 90, 150
    .word (TEXPAGE_ATTR << 16) | 16           # u 16, v 0, texture page
    xy 25, 210
    .word 16 << 8                             # u 0, v 16
    xy 95, 215
    .word (16 << 8) | 16                      # u 16, v 16
dl_sprite:
    node 4, dl_line
    .word 0x64808080                          # textured rectangle, neutral modulation
    xy 110, 150
    .word 0x00000000                          # u 0, v 0
    xy 16, 16
dl_line:
    node 3, dl_upload
    .word 0x4000FFFF                          # line, yellow
    xy 10, 230
    xy 310, 130
dl_upload:
    node 3 + 32, dl_copy
    .word 0xA0000000                          # CPU to VRAM: an 8x8 patch at (300,4)
    xy 300, 4
    xy 8, 8
    .rept 32
    .word 0x03E07C1F                          # magenta and green columns
    .endr
dl_copy:
    node 4, dl_end
    .word 0x80000000                          # VRAM to VRAM: the lower left block to the right
    xy 0, 130
    xy 190, 135
    xy 120, 100
dl_end:
    .word 0x00FFFFFF                          # end of the list
display_list_rom_end:
