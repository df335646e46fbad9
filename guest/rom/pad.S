# Controller port 1 through SIO0: select the port, send 0x01 0x42 0x00 0x00 0x00 and keep what
# comes back: 0xFF, the id (0x41 for a digital pad), 0x5A, then the two button bytes (active
# low). The port answers every byte, connected pad or not, so each wait ends.
    .set noreorder
    .set noat
    .include "rom_layout.inc"
    .text

# One byte out, one byte in: \out = exchange of \in (a register or $zero).
    .macro exchange in, out
    sb    \in, SIO0_DATA($t0)
1:  lhu   $t9, SIO0_STAT($t0)
    nop
    andi  $t9, $t9, 2             # RX has a byte
    beqz  $t9, 1b
    nop
    lbu   \out, SIO0_DATA($t0)
    .endm

    .globl pad_read
pad_read:
    lui   $t0, IO_HI
    ori   $t1, $zero, 0x000D      # 8 data bits, reload factor 1
    sh    $t1, SIO0_MODE($t0)
    ori   $t1, $zero, 0x0088
    sh    $t1, SIO0_BAUD($t0)
    ori   $t1, $zero, 0x0003      # TX enable, select, port 1
    sh    $t1, SIO0_CTRL($t0)
    ori   $t1, $zero, 0x01
    exchange $t1, $t2             # address the pad
    ori   $t1, $zero, 0x42
    exchange $t1, $t3             # read command: the id comes back
    exchange $zero, $t4           # 0x5A
    exchange $zero, $t5           # buttons, low byte
    exchange $zero, $t6           # buttons, high byte
    sh    $zero, SIO0_CTRL($t0)   # deselect
    lui   $t0, 0x8000
    sll   $t6, $t6, 8
    or    $t5, $t5, $t6
    sh    $t5, K_PAD_BUTTONS($t0)
    sb    $t3, K_PAD_ID($t0)
    jr    $ra
    sb    $t4, K_PAD_READY($t0)
