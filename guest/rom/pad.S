# Controller port 1 through SIO0, the way a polling pad driver does it: select the port with the
# acknowledge interrupt enabled, send 0x01 0x42 0x00 0x00 0x00 and keep what comes back: 0xFF,
# the id (0x41 for a digital pad), 0x5A, then the two button bytes (active low). After every
# byte but the last the pad pulls /ACK, which shows as interrupt line 7; the driver waits for it
# (polling I_STAT, the line is not enabled in I_MASK), acknowledges it and sends the next byte.
# No acknowledge within ACK_WAIT_POLLS polls means no pad: the read ends with 0xFF everywhere.
    .set noreorder
    .set noat
    .include "rom_layout.inc"
    .text

    .equ ACK_WAIT_POLLS, 200
    .equ CTRL_SELECTED,  0x1003   # TX enable, select, acknowledge interrupt enable, port 1
    .equ CTRL_ACK,       0x1013   # the same with the acknowledge bit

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

# Waits for the pad's acknowledge; counts it in $t8 and clears line 7 and the port's flag.
    .macro wait_ack
    ori   $t7, $zero, ACK_WAIT_POLLS
1:  lw    $t9, I_STAT($t0)
    nop
    andi  $t9, $t9, IRQ_SIO0_BIT
    bnez  $t9, 2f
    addiu $t7, $t7, -1
    bnez  $t7, 1b
    nop
    b     pad_no_answer
    nop
2:  addiu $t9, $zero, ~IRQ_SIO0_BIT
    sw    $t9, I_STAT($t0)
    ori   $t9, $zero, CTRL_ACK
    sh    $t9, SIO0_CTRL($t0)
    addiu $t8, $t8, 1
    .endm

    .globl pad_read
pad_read:
    lui   $t0, IO_HI
    ori   $t3, $zero, 0xFF        # what a missing pad leaves: id, 0x5A byte, buttons
    ori   $t4, $zero, 0xFF
    ori   $t5, $zero, 0xFF
    ori   $t6, $zero, 0xFF
    move  $t8, $zero              # acknowledges seen
    ori   $t1, $zero, 0x000D      # 8 data bits, reload factor 1
    sh    $t1, SIO0_MODE($t0)
    ori   $t1, $zero, 0x0088
    sh    $t1, SIO0_BAUD($t0)
    ori   $t1, $zero, CTRL_SELECTED
    sh    $t1, SIO0_CTRL($t0)
    ori   $t1, $zero, 0x01
    exchange $t1, $t2             # address the pad
    wait_ack
    ori   $t1, $zero, 0x42
    exchange $t1, $t3             # read command: the id comes back
    wait_ack
    exchange $zero, $t4           # 0x5A
    wait_ack
    exchange $zero, $t5           # buttons, low byte
    wait_ack
    exchange $zero, $t6           # buttons, high byte (no acknowledge after the last)
pad_no_answer:
    sh    $zero, SIO0_CTRL($t0)   # deselect
    lui   $t0, 0x8000
    sll   $t6, $t6, 8
    or    $t5, $t5, $t6
    sh    $t5, K_PAD_BUTTONS($t0)
    sb    $t3, K_PAD_ID($t0)
    sb    $t4, K_PAD_READY($t0)
    jr    $ra
    sb    $t8, K_PAD_ACKS($t0)
