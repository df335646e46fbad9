# A pad exchange as the BIOS driver does it: select port 1 with the /ACK interrupt enabled, send
# each byte, wait for the received byte, store it, then wait for the /ACK interrupt in I_STAT
# and acknowledge it (I_STAT and SIO_CTRL bit 4). Interrupts stay disabled; the driver polls.
#
# In:  0x80030000 byte count (word), then the bytes to send.
# Out: 0x80020000 two bytes per byte sent: the byte received, 1 when /ACK came (else 0).
# Returns through $ra.
    .set noreorder
    .set noat
    .text
    .globl _start
_start:
    lui   $t0, 0x1F80
    lui   $s1, 0x8003
    lw    $s2, 0($s1)
    addiu $s1, $s1, 4
    lui   $s0, 0x8002
    ori   $t1, $zero, 0x1003
    sh    $t1, 0x104A($t0)          # port 1, select, TX enable, /ACK interrupt
next_byte:
    lbu   $t2, 0($s1)
    nop
    sb    $t2, 0x1040($t0)          # SIO_DATA
wait_rx:
    lhu   $t3, 0x1044($t0)          # SIO_STAT
    nop
    andi  $t3, $t3, 0x0002
    beq   $t3, $zero, wait_rx
    nop
    lbu   $t4, 0x1040($t0)
    nop
    sb    $t4, 0($s0)
    ori   $t5, $zero, 400           # polls before giving up on /ACK
wait_ack:
    lw    $t6, 0x1070($t0)          # I_STAT
    nop
    andi  $t6, $t6, 0x0080
    bne   $t6, $zero, acked
    addiu $t5, $t5, -1
    bne   $t5, $zero, wait_ack
    nop
    b     advance
    sb    $zero, 1($s0)
acked:
    ori   $t7, $zero, 1
    sb    $t7, 1($s0)
    addiu $t8, $zero, -129          # 0xFFFFFF7F: acknowledge line 7 only
    sw    $t8, 0x1070($t0)
    ori   $t9, $zero, 0x1013
    sh    $t9, 0x104A($t0)          # clear SIO_STAT bits 7 and 9
advance:
    addiu $s0, $s0, 2
    addiu $s1, $s1, 1
    addiu $s2, $s2, -1
    bne   $s2, $zero, next_byte
    nop
    sh    $zero, 0x104A($t0)        # deselect
    jr    $ra
    nop
