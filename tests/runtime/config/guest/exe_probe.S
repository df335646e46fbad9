# A minimal program for the PS-X EXE reader: a loop that counts in $t0.
    .set noreorder
    .text
    .globl _start
_start:
    li      $t0, 0
1:  addiu   $t0, $t0, 1
    b       1b
    nop
    .word   0x12345678
