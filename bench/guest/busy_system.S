# A guest program that never idles, for the whole-machine benchmark. Runs from RAM at 0x80010000
# with the display code of the synthetic ROM (gpu_demo.S) linked in.
#
# Set-up: stack, kernel words, exception vector, VBlank interrupt, GPU and its display list,
# GTE constants. Then, over and over: an LZ-style decompression of the stream the host placed at
# LZ_SRC into 64 KiB at LZ_DST; a GTE pass over the host's vertex table (RTPT, NCLIP, AVSZ3 and
# NCDS per triangle) building flat triangles linked into an ordering table; a 16 KiB copy loop of
# loads and stores; and, once per VBlank, the display list sent by linked-list DMA. Each finished
# pass is counted at K_FRAME_COUNT.
#
# LZ stream: a byte c < 0x80 is a run of c + 1 literal bytes that follow; c >= 0x80 copies
# (c & 0x7F) + 3 bytes from an earlier position, the distance in the next two bytes (little-endian).
    .set noreorder
    .set noat
    .include "rom_layout.inc"
    .include "boot.inc"

    .equ LZ_SRC,      0x80100000
    .equ LZ_DST,      0x80110000
    .equ LZ_DST_END,  0x80120000
    .equ VERTICES,    0x80130000   # triangles of three (VXY, VZ) pairs
    .equ TRIANGLES,   512
    .equ OT,          0x80140000   # 1,024 entries
    .equ OT_ENTRIES,  1024
    .equ PRIMS,       0x80150000
    .equ COPY_SRC,    0x80110000
    .equ COPY_DST,    0x80160000
    .equ COPY_BYTES,  0x4000

    .text
    .globl _start
_start:
    BOOT_STACK_AND_KERNEL_WORDS
    VECTOR_INSTALL

    VBLANK_IRQ_ENABLE 0x40000401       # SR: COP2 usable, IEc and IM2

    GPU_DEMO_SETUP
    jal   gte_setup
    nop

    lui   $s0, 0x8000
    lw    $s1, K_VBLANK_COUNT($s0)
main_loop:
    li    $a0, LZ_SRC
    li    $a1, LZ_DST
    li    $a2, LZ_DST_END
    jal   lz_decode
    nop
    jal   gte_pass
    nop
    jal   copy_pass
    nop
    lw    $t0, K_VBLANK_COUNT($s0)
    nop
    beq   $t0, $s1, 2f
    nop
    move  $s1, $t0
    jal   display_list_send
    nop
2:  lw    $t0, K_FRAME_COUNT($s0)
    nop
    addiu $t0, $t0, 1
    b     main_loop
    sw    $t0, K_FRAME_COUNT($s0)

# a0 source, a1 destination, a2 end of the destination.
lz_decode:
1:  lbu   $t0, 0($a0)
    addiu $a0, $a0, 1
    sltiu $t1, $t0, 0x80
    beqz  $t1, 3f
    nop
    addiu $t0, $t0, 1             # literals: copied from the stream, which moves past them
    move  $t3, $a0
    b     5f
    addu  $a0, $a0, $t0
3:  andi  $t0, $t0, 0x7F
    addiu $t0, $t0, 3
    lbu   $t1, 0($a0)
    lbu   $t2, 1($a0)
    addiu $a0, $a0, 2
    sll   $t2, $t2, 8
    or    $t1, $t1, $t2
    subu  $t3, $a1, $t1
5:  lbu   $t2, 0($t3)
    addiu $t3, $t3, 1
    sb    $t2, 0($a1)
    addiu $t0, $t0, -1
    bnez  $t0, 5b
    addiu $a1, $a1, 1
    sltu  $t1, $a1, $a2
    bnez  $t1, 1b
    nop
    jr    $ra
    nop

# Identity rotation, the scene 1,000 units ahead, a 320x240 screen, a light and its colours.
gte_setup:
    li    $t0, 0x1000
    ctc2  $t0, $0                 # R11 R12
    ctc2  $zero, $1               # R13 R21
    ctc2  $t0, $2                 # R22 R23
    ctc2  $zero, $3               # R31 R32
    ctc2  $t0, $4                 # R33
    ctc2  $zero, $5               # TRX
    ctc2  $zero, $6               # TRY
    li    $t1, 1000
    ctc2  $t1, $7                 # TRZ
    li    $t1, 0x08000800
    ctc2  $t1, $8                 # light matrix
    ctc2  $t1, $9
    ctc2  $t1, $10
    ctc2  $t1, $11
    ctc2  $t1, $12
    li    $t1, 0x400
    ctc2  $t1, $13                # background colour
    ctc2  $t1, $14
    ctc2  $t1, $15
    ctc2  $t0, $16                # light colour matrix
    ctc2  $zero, $17
    ctc2  $t0, $18
    ctc2  $zero, $19
    ctc2  $t0, $20
    ctc2  $zero, $21              # far colour
    ctc2  $zero, $22
    ctc2  $zero, $23
    li    $t1, 160 << 16
    ctc2  $t1, $24                # OFX
    li    $t1, 120 << 16
    ctc2  $t1, $25                # OFY
    li    $t1, 300
    ctc2  $t1, $26                # H
    li    $t1, -0x100
    ctc2  $t1, $27                # DQA
    li    $t1, 0x1400000
    ctc2  $t1, $28                # DQB
    li    $t1, 0x155
    ctc2  $t1, $29                # ZSF3
    li    $t1, 0x100
    ctc2  $t1, $30                # ZSF4
    li    $t1, 0x20808080
    jr    $ra
    mtc2  $t1, $6                 # RGBC: flat triangle code and a grey

# Clears the ordering table, then transforms every triangle, drops those facing away and links
# a flat triangle for each of the others into the table at its average depth.
gte_pass:
    li    $t0, OT
    li    $t1, OT + 4 * OT_ENTRIES
    lui   $t2, 0x00FF
    ori   $t2, $t2, 0xFFFF        # end-of-list link
1:  sw    $t2, 0($t0)
    addiu $t0, $t0, 4
    bne   $t0, $t1, 1b
    nop
    li    $t0, VERTICES
    li    $t1, TRIANGLES
    li    $t2, PRIMS
    li    $t6, OT
    lui   $t7, 0x00FF
    ori   $t7, $t7, 0xFFFF
2:  lwc2  $0, 0($t0)              # VXY0, VZ0, VXY1, VZ1, VXY2, VZ2
    lwc2  $1, 4($t0)
    lwc2  $2, 8($t0)
    lwc2  $3, 12($t0)
    lwc2  $4, 16($t0)
    lwc2  $5, 20($t0)
    nop
    .word 0x4A280030              # RTPT
    .word 0x4A400006              # NCLIP
    mfc2  $t3, $24                # MAC0: the winding
    nop
    blez  $t3, 3f
    nop
    .word 0x4B58002D              # AVSZ3
    mfc2  $t4, $7                 # OTZ
    nop
    andi  $t4, $t4, OT_ENTRIES - 1
    sll   $t4, $t4, 2
    addu  $t4, $t4, $t6
    .word 0x4AE80413              # NCDS
    mfc2  $t5, $22                # RGB2
    swc2  $12, 8($t2)             # SXY0..2
    swc2  $13, 12($t2)
    swc2  $14, 16($t2)
    sw    $t5, 4($t2)
    lw    $t5, 0($t4)             # link: the node takes the entry's list, the entry names the node
    lui   $t8, 0x0400
    and   $t5, $t5, $t7
    or    $t5, $t5, $t8
    sw    $t5, 0($t2)
    and   $t5, $t2, $t7
    sw    $t5, 0($t4)
    addiu $t2, $t2, 20
3:  addiu $t1, $t1, -1
    bnez  $t1, 2b
    addiu $t0, $t0, 24
    jr    $ra
    nop

# Copies 16 KiB, four words per pass.
copy_pass:
    li    $t0, COPY_SRC
    li    $t1, COPY_DST
    li    $t2, COPY_SRC + COPY_BYTES
1:  lw    $t3, 0($t0)
    lw    $t4, 4($t0)
    lw    $t5, 8($t0)
    lw    $t6, 12($t0)
    sw    $t3, 0($t1)
    sw    $t4, 4($t1)
    sw    $t5, 8($t1)
    sw    $t6, 12($t1)
    addiu $t0, $t0, 16
    bne   $t0, $t2, 1b
    addiu $t1, $t1, 16
    jr    $ra
    nop

    VECTOR_TEMPLATE
    VBLANK_COUNT_HANDLER
