# Disc boot: with a disc in the drive, start the program its SYSTEM.CNF names.
#
# disc_boot asks the drive for its status; with the shell closed and a disc that answers GetID,
# it reads the primary volume descriptor (sector 16), the root directory, SYSTEM.CNF, and the
# file of its "BOOT = cdrom:\NAME;1" line (a file of the root directory), checks the PS-X EXE
# header, reads the text to its load address, clears the bss, and jumps to the entry PC with the
# stack and gp of the header. It returns (to the ROM demo) only when there is no disc or the disc
# holds no program it can start. The drive is polled: its interrupt line stays masked.
#
# At the jump (see rom_layout.inc): SR 0 (interrupts off), I_MASK 0 and I_STAT clear, DMA
# interrupts and root counter 2 stopped, the drive paused. The exception vector at 0x80000080
# still leads to the ROM's handler, which acknowledges and counts VBlank, counter-2 and DMA
# interrupts; a program that enables them gets that service, or writes its own four words there.
    .set noreorder
    .set noat
    .include "rom_layout.inc"
    .text
    .globl disc_boot

disc_boot:
    move  $s7, $ra
    # Status: the shell open (no disc) sends us back to the demo at once.
    ori   $a0, $zero, CD_CMD_GETSTAT
    jal   cd_command
    move  $a2, $zero
    jal   cd_ack
    nop
    andi  $t0, $v1, CD_STAT_SHELL_OPEN
    bnez  $t0, boot_none
    nop
    # GetID: a first answer, then INT2 for a disc that reads, INT5 for none.
    ori   $a0, $zero, CD_CMD_GETID
    jal   cd_command
    move  $a2, $zero
    jal   cd_ack
    nop
    jal   cd_wait
    nop
    jal   cd_ack
    nop
    ori   $t0, $zero, 2
    bne   $v0, $t0, boot_none
    nop
    # Double speed, 2048-byte sectors.
    ori   $a0, $zero, CD_CMD_SETMODE
    la    $a1, mode_param
    jal   cd_command
    ori   $a2, $zero, 1
    jal   cd_ack
    nop

    # Primary volume descriptor: "\1CD001", the root directory record at byte 156.
    ori   $a0, $zero, 16
    ori   $a1, $zero, 1
    li    $a2, DISC_SECTOR_BUF
    jal   cd_read
    nop
    beqz  $v0, boot_fail
    nop
    li    $t0, DISC_SECTOR_BUF
    lbu   $t1, 1($t0)
    ori   $t2, $zero, 'C'
    bne   $t1, $t2, boot_fail
    lbu   $t1, 5($t0)
    ori   $t2, $zero, '1'
    bne   $t1, $t2, boot_fail
    nop
    jal   get_le32
    addiu $a0, $t0, 156 + 2       # root extent
    move  $s0, $v0
    li    $t0, DISC_SECTOR_BUF
    jal   get_le32
    addiu $a0, $t0, 156 + 10      # root size
    # The root directory, at most DISC_DIR_SECTORS sectors of it.
    addiu $v0, $v0, 2047
    srl   $a1, $v0, 11
    sltiu $t0, $a1, DISC_DIR_SECTORS + 1
    bnez  $t0, 1f
    nop
    ori   $a1, $zero, DISC_DIR_SECTORS
1:  beqz  $a1, boot_fail
    move  $s1, $a1                # root sectors held
    move  $a0, $s0
    li    $a2, DISC_DIR_BUF
    jal   cd_read
    nop
    beqz  $v0, boot_fail
    nop

    # SYSTEM.CNF: its first sector.
    la    $a0, cnf_name
    jal   dir_find
    ori   $a1, $zero, 10
    beqz  $v0, boot_fail
    move  $a0, $v0
    ori   $a1, $zero, 1
    li    $a2, DISC_SECTOR_BUF
    jal   cd_read
    nop
    beqz  $v0, boot_fail
    nop
    # The BOOT line: "BOOT", spaces, "=", spaces, "cdrom:", "\" (or none), the name up to ';'.
    li    $t0, DISC_SECTOR_BUF
    addiu $t9, $t0, 2048 - 16     # the search stops short of the sector's end
2:  lbu   $t1, 0($t0)
    lbu   $t2, 1($t0)
    lbu   $t3, 2($t0)
    lbu   $t4, 3($t0)
    sll   $t2, $t2, 8
    sll   $t3, $t3, 16
    sll   $t4, $t4, 24
    or    $t1, $t1, $t2
    or    $t1, $t1, $t3
    or    $t1, $t1, $t4
    li    $t2, 0x544F4F42         # "BOOT"
    beq   $t1, $t2, 3f
    addiu $t0, $t0, 1
    bne   $t0, $t9, 2b
    nop
    b     boot_fail
    nop
3:  addiu $t0, $t0, 3             # past "BOOT"
4:  lbu   $t1, 0($t0)             # spaces, tabs and '='
    ori   $t2, $zero, ' '
    beq   $t1, $t2, 4b
    addiu $t0, $t0, 1
    ori   $t2, $zero, 9
    beq   $t1, $t2, 4b
    ori   $t2, $zero, '='
    beq   $t1, $t2, 4b
    nop
    addiu $t0, $t0, -1
    # Skip up to and including ':' (the device name), then one '\' if present.
    addiu $t3, $t0, 8
5:  lbu   $t1, 0($t0)
    addiu $t0, $t0, 1
    ori   $t2, $zero, ':'
    beq   $t1, $t2, 6f
    nop
    bne   $t0, $t3, 5b
    nop
    b     boot_fail
    nop
6:  lbu   $t1, 0($t0)
    ori   $t2, $zero, '\\'
    bne   $t1, $t2, 7f
    nop
    addiu $t0, $t0, 1
    # The name: up to ';', a space, CR, LF or NUL, at most 12 characters.
7:  move  $a0, $t0
    move  $a1, $zero
8:  lbu   $t1, 0($t0)
    ori   $t2, $zero, ';'
    beq   $t1, $t2, 9f
    sltiu $t2, $t1, 0x21          # space, control characters, NUL
    bnez  $t2, 9f
    addiu $t0, $t0, 1
    addiu $a1, $a1, 1
    sltiu $t2, $a1, 13
    bnez  $t2, 8b
    nop
    b     boot_fail
    nop
9:  beqz  $a1, boot_fail
    nop
    jal   dir_find
    nop
    beqz  $v0, boot_fail
    nop
    move  $s2, $v0                # the program's first sector

    # PS-X EXE header: magic, pc0 +0x10, gp0 +0x14, t_addr +0x18, t_size +0x1C, b_addr +0x28,
    # b_size +0x2C, s_addr +0x30, s_size +0x34.
    move  $a0, $s2
    ori   $a1, $zero, 1
    li    $a2, DISC_SECTOR_BUF
    jal   cd_read
    nop
    beqz  $v0, boot_fail
    nop
    li    $s3, DISC_SECTOR_BUF
    lw    $t1, 0($s3)
    li    $t2, 0x582D5350         # "PS-X"
    bne   $t1, $t2, boot_fail
    lw    $t1, 4($s3)
    li    $t2, 0x45584520         # " EXE"
    bne   $t1, $t2, boot_fail
    lw    $s4, 0x18($s3)          # t_addr
    lw    $t1, 0x1C($s3)          # t_size
    # The text must land in RAM above the ROM's own work area and below 2 MB.
    lui   $t2, 0x1FFF
    ori   $t2, $t2, 0xFFFF
    and   $t3, $s4, $t2           # physical load address
    lui   $t4, 0x0001
    sltu  $t5, $t3, $t4
    bnez  $t5, boot_fail
    addu  $t5, $t3, $t1
    lui   $t4, 0x0020
    sltu  $t6, $t4, $t5
    bnez  $t6, boot_fail
    andi  $t6, $s4, 3
    bnez  $t6, boot_fail
    addiu $t1, $t1, 2047
    srl   $a1, $t1, 11
    beqz  $a1, 10f
    addiu $a0, $s2, 1
    jal   cd_read
    move  $a2, $s4
    beqz  $v0, boot_fail
    nop
    # bss: b_size bytes at b_addr cleared (words; both are word multiples in a header).
10: lw    $t0, 0x28($s3)
    lw    $t1, 0x2C($s3)
    nop
    srl   $t1, $t1, 2
11: beqz  $t1, 12f
    addiu $t1, $t1, -1
    sw    $zero, 0($t0)
    b     11b
    addiu $t0, $t0, 4

    # The handover: the ROM's interrupt work stopped, the drive idle, the program's registers.
12: lui   $t0, IO_HI
    mtc0  $zero, $12              # SR: interrupts off
    nop
    sw    $zero, I_MASK($t0)
    sw    $zero, I_STAT($t0)
    sw    $zero, DMA_DICR($t0)
    sw    $zero, T2_MODE($t0)
    lw    $t9, 0x10($s3)          # pc0
    lw    $gp, 0x14($s3)
    lw    $t1, 0x30($s3)          # s_addr
    lw    $t2, 0x34($s3)          # s_size
    li    $sp, DISC_DEFAULT_SP
    beqz  $t1, 13f
    nop
    addu  $sp, $t1, $t2
13: move  $fp, $sp
    move  $a0, $zero
    move  $a1, $zero
    move  $ra, $zero
    jr    $t9
    nop

# A disc it cannot start: the drive's mode back to the power-on one, then the demo.
boot_fail:
    ori   $a0, $zero, CD_CMD_SETMODE
    la    $a1, mode_off
    jal   cd_command
    ori   $a2, $zero, 1
    jal   cd_ack
    nop
boot_none:
    jr    $s7
    nop

# ---- drive access ---------------------------------------------------------------------------

# Sends command $a0 with $a2 parameter bytes from $a1 and waits for its first answer: $v0 the
# interrupt type, $v1 the first response byte. The answer is left unacknowledged.
cd_command:
    lui   $t0, IO_HI
    sb    $zero, CD_INDEX($t0)
1:  beqz  $a2, 2f
    nop
    lbu   $t1, 0($a1)
    addiu $a1, $a1, 1
    sb    $t1, CD_REG2($t0)       # parameter FIFO
    b     1b
    addiu $a2, $a2, -1
2:  sb    $a0, CD_REG1($t0)       # command
    # Falls through into the wait.

# Waits for the drive's next interrupt: $v0 its type (1..5), $v1 the first response byte.
cd_wait:
    lui   $t0, IO_HI
    ori   $t1, $zero, 1
    sb    $t1, CD_INDEX($t0)
1:  lbu   $v0, CD_REG3($t0)       # flags (index 1)
    nop
    andi  $v0, $v0, 7
    beqz  $v0, 1b
    nop
    lbu   $v1, CD_REG1($t0)       # response FIFO
    jr    $ra
    sb    $zero, CD_INDEX($t0)

# $v0 (below 100) as two BCD digits in $v0; uses $t1 and $t2.
bcd8:
    ori   $t2, $zero, 10
    divu  $zero, $v0, $t2
    mflo  $t1
    mfhi  $v0
    sll   $t1, $t1, 4
    jr    $ra
    or    $v0, $v0, $t1

# Acknowledges every interrupt flag; keeps $v0 and $v1.
cd_ack:
    lui   $t0, IO_HI
    ori   $t1, $zero, 1
    sb    $t1, CD_INDEX($t0)
    ori   $t1, $zero, 0x1F
    sb    $t1, CD_REG3($t0)
    jr    $ra
    sb    $zero, CD_INDEX($t0)

# Reads $a1 sectors (2048 bytes each) from LBA $a0 to $a2: Setloc, ReadN, one data interrupt per
# sector (data read before the acknowledge), then Pause and its second answer. $v0 1 on success.
# Uses $t0..$t8; keeps $s0..$s7.
cd_read:
    move  $t8, $ra
    move  $t7, $a1                # sectors left
    move  $t6, $a2                # destination
    # LBA + 150 as BCD minutes, seconds, frames.
    # (No divide within two instructions of reading HI or LO.)
    addiu $t1, $a0, 150
    ori   $t2, $zero, 4500
    divu  $zero, $t1, $t2
    mflo  $t3                     # minutes
    mfhi  $t1
    ori   $t2, $zero, 75
    nop
    divu  $zero, $t1, $t2
    mflo  $t4                     # seconds
    mfhi  $t5                     # frames
    li    $a1, DISC_PARAMS
    jal   bcd8
    move  $v0, $t3
    sb    $v0, 0($a1)
    jal   bcd8
    move  $v0, $t4
    sb    $v0, 1($a1)
    jal   bcd8
    move  $v0, $t5
    sb    $v0, 2($a1)
    ori   $a0, $zero, CD_CMD_SETLOC
    jal   cd_command
    ori   $a2, $zero, 3
    jal   cd_ack
    nop
    ori   $a0, $zero, CD_CMD_READN
    jal   cd_command
    move  $a2, $zero
    jal   cd_ack
    nop
    ori   $t1, $zero, 3
    bne   $v0, $t1, 9f
    nop
1:  jal   cd_wait
    nop
    ori   $t1, $zero, 1
    bne   $v0, $t1, 8f            # an error instead of data: stop the read
    nop
    lui   $t0, IO_HI
    ori   $t1, $zero, 0x80
    sb    $t1, CD_REG3($t0)       # request (index 0): the sector into the data FIFO
    addiu $t2, $t6, 2048
2:  lbu   $t1, CD_REG2($t0)
    addiu $t6, $t6, 1
    bne   $t6, $t2, 2b
    sb    $t1, -1($t6)
    sb    $zero, CD_REG3($t0)     # request off
    jal   cd_ack
    nop
    addiu $t7, $t7, -1
    bnez  $t7, 1b
    nop
    b     7f
    ori   $t6, $zero, 1           # the result: every sector read
8:  jal   cd_ack                  # the error's answer
    move  $t6, $zero
    # Pause: a first answer, then INT2 once the drive has stopped.
7:  ori   $a0, $zero, CD_CMD_PAUSE
    jal   cd_command
    move  $a2, $zero
    jal   cd_ack
    nop
    jal   cd_wait
    nop
    jal   cd_ack
    nop
    jr    $t8
    move  $v0, $t6
9:  jr    $t8
    move  $v0, $zero

# ---- the root directory ---------------------------------------------------------------------

# Finds the file of the $a1-character name at $a0 (letters compared without case, the ";1" of
# the record not needed) in the $s1 root sectors at DISC_DIR_BUF: $v0 its first sector, 0 when
# absent. Records do not cross sectors; a zero length byte ends a sector's records.
dir_find:
    move  $t8, $ra
    li    $t0, DISC_DIR_BUF
    sll   $t9, $s1, 11
    addu  $t9, $t0, $t9           # end of the records held
    move  $t7, $t0                # sector start
1:  lbu   $t1, 0($t0)             # record length
    nop
    bnez  $t1, 2f
    nop
    # The rest of this sector is padding: the next sector.
    addiu $t7, $t7, 2048
    sltu  $t2, $t7, $t9
    beqz  $t2, 7f
    nop
    b     1b
    move  $t0, $t7
2:  lbu   $t2, 32($t0)            # name length
    nop
    sltu  $t3, $t2, $a1
    bnez  $t3, 6f                 # shorter than the name
    nop
    # Compare a1 characters; then the record's name ends there or goes on with ';'.
    move  $t3, $zero
3:  beq   $t3, $a1, 5f
    addu  $t4, $t0, $t3
    lbu   $t4, 33($t4)
    addu  $t5, $a0, $t3
    lbu   $t5, 0($t5)
    nop
    # Lower-case letters of the wanted name upper-cased.
    sltiu $t6, $t5, 'a'
    bnez  $t6, 4f
    sltiu $t6, $t5, 'z' + 1
    beqz  $t6, 4f
    nop
    addiu $t5, $t5, -32
4:  bne   $t4, $t5, 6f
    nop
    b     3b
    addiu $t3, $t3, 1
5:  beq   $t2, $a1, 9f
    addu  $t4, $t0, $a1
    lbu   $t4, 33($t4)
    ori   $t5, $zero, ';'
    beq   $t4, $t5, 9f
    nop
6:  addu  $t0, $t0, $t1           # next record
    sltu  $t2, $t0, $t9
    bnez  $t2, 1b
    nop
7:  jr    $t8
    move  $v0, $zero
9:  jal   get_le32
    addiu $a0, $t0, 2             # extent (the record's start is only halfword aligned)
    jr    $t8
    nop

# The little-endian word at $a0 (any alignment): $v0. Uses $t1..$t3.
get_le32:
    lbu   $v0, 0($a0)
    lbu   $t1, 1($a0)
    lbu   $t2, 2($a0)
    lbu   $t3, 3($a0)
    sll   $t1, $t1, 8
    sll   $t2, $t2, 16
    sll   $t3, $t3, 24
    or    $v0, $v0, $t1
    or    $v0, $v0, $t2
    jr    $ra
    or    $v0, $v0, $t3

    .section .rodata
cnf_name:     .ascii "SYSTEM.CNF"
mode_param:   .byte CD_MODE_BOOT
mode_off:     .byte 0
    .balign 4
