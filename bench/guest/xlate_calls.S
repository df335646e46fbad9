# A call-heavy guest program for the string-hook benchmark: per pass it hands two Shift-JIS
# strings to a routine that measures them (JAL), and calls a small leaf with plain numbers in
# its argument registers (JALR); a0 = the number of passes. Ends by jumping to PC 0.
    .set noreorder
    .set noat
    .text
    .globl _start
_start:
    move  $s1, $a0
    li    $s2, 0
    lui   $s3, %hi(leaf)
    addiu $s3, $s3, %lo(leaf)
loop:
    lui   $a0, %hi(name)
    addiu $a0, $a0, %lo(name)
    lui   $a1, %hi(line)
    jal   measure
    addiu $a1, $a1, %lo(line)
    addu  $s2, $s2, $v0
    move  $a0, $s2
    li    $a1, 7
    jalr  $s3
    li    $a2, 3
    addiu $s1, $s1, -1
    bnez  $s1, loop
    nop
    jr    $zero
    nop

measure:                         # v0 = length of the string at a0 + first byte of a1
    move  $v0, $zero
1:  lbu   $t0, 0($a0)
    addiu $a0, $a0, 1
    bnez  $t0, 1b
    addiu $v0, $v0, 1
    lbu   $t1, 0($a1)
    jr    $ra
    addu  $v0, $v0, $t1

leaf:
    addu  $v0, $a0, $a1
    jr    $ra
    xor   $v0, $v0, $a2

    .balign 4
    .byte 0
name:                            # 6 katakana
    .byte 0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47, 0x83, 0x49, 0x83, 0x4A, 0
line:                            # 8 hiragana
    .byte 0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA6, 0x82, 0xA8, 0x82, 0xA9, 0x82, 0xAB, 0x82, 0xAD, 0
