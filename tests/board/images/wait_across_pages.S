@ A wait on `flag` whose loop a 1 KiB page boundary cuts in two, so that the
@ core runs it as two blocks: the load and the comparison before the
@ boundary, the branch back after it.
        .syntax unified
        .arm
        .section .text.t_waitFlagAcrossPages, "ax", %progbits
        .balign 1024
        .space  1024 - 12
        .global t_waitFlagAcrossPages
        .type   t_waitFlagAcrossPages, %function
t_waitFlagAcrossPages:
        ldr     r1, 2f
1:      ldr     r0, [r1]
        cmp     r0, #0
        beq     1b                              @ the first word of the next page
        bx      lr
2:      .word   flag
        .size   t_waitFlagAcrossPages, . - t_waitFlagAcrossPages
