@ Probe loops of the emulator benchmark: loops of 16 instructions an
@ iteration (and one of 64), run by the host through a call with the iteration count in r0
@ (and a buffer address in r1), on the emulated board and on the bare CPU
@ library. Each returns to its caller in lr.
        .syntax unified
        .arm
        .text

@ 14 data-processing instructions on r2 to r7.
        .macro  alu14
        add     r2, r2, r3
        eor     r3, r3, r4
        orr     r4, r4, r5, lsl #1
        sub     r5, r5, r2
        add     r6, r2, r5
        and     r7, r6, r3
        rsb     r2, r7, r4
        add     r3, r3, #1
        eor     r4, r4, r6, lsr #3
        bic     r5, r5, r7
        add     r6, r6, r2, lsl #2
        mov     r7, r6, ror #5
        orr     r2, r2, r7
        sub     r3, r3, r5
        .endm

@ probe_alu(iterations): 14 data-processing instructions, the count, the
@ branch back.
        .global probe_alu
        .type   probe_alu, %function
probe_alu:
        push    {r4-r7}
        mov     r2, #1
        mov     r3, #2
        mov     r4, #3
        mov     r5, #4
1:      alu14
        subs    r0, r0, #1
        bne     1b
        mov     r0, r2
        pop     {r4-r7}
        bx      lr
        .size   probe_alu, . - probe_alu

@ probe_alu64(iterations): the same data processing four times over with two
@ more (62 instructions), the count, the branch back: a block four times as
@ long, to show what the per-block work costs.
        .global probe_alu64
        .type   probe_alu64, %function
probe_alu64:
        push    {r4-r7}
        mov     r2, #1
        mov     r3, #2
        mov     r4, #3
        mov     r5, #4
1:
        .rept   4
        alu14
        .endr
        add     r2, r2, r4
        eor     r5, r5, r3
        subs    r0, r0, #1
        bne     1b
        mov     r0, r2
        pop     {r4-r7}
        bx      lr
        .size   probe_alu64, . - probe_alu64

@ probe_loads(iterations, buffer): 8 word loads, 6 data-processing
@ instructions, the count, the branch back.
        .global probe_loads
        .type   probe_loads, %function
probe_loads:
        push    {r4-r7}
        mov     r2, #0
1:      ldr     r3, [r1]
        ldr     r4, [r1, #4]
        add     r2, r2, r3
        ldr     r5, [r1, #8]
        ldr     r6, [r1, #12]
        add     r2, r2, r4
        ldr     r7, [r1, #16]
        ldr     r3, [r1, #20]
        eor     r2, r2, r5
        ldr     r4, [r1, #24]
        ldr     r5, [r1, #28]
        add     r2, r2, r6
        sub     r2, r2, r7
        add     r2, r2, r3
        subs    r0, r0, #1
        bne     1b
        mov     r0, r2
        pop     {r4-r7}
        bx      lr
        .size   probe_loads, . - probe_loads

@ probe_stores(iterations, buffer): 8 word stores among 6 data-processing
@ instructions, the count, the branch back (a record filled field by
@ field, as the Dhrystone mix does).
        .global probe_stores
        .type   probe_stores, %function
probe_stores:
        push    {r4-r7}
        mov     r2, #0
1:      str     r0, [r1]
        add     r3, r0, #1
        str     r3, [r1, #4]
        add     r4, r0, #2
        str     r4, [r1, #8]
        str     r2, [r1, #12]
        add     r5, r3, r4
        str     r5, [r1, #16]
        eor     r6, r5, r0
        str     r6, [r1, #20]
        add     r7, r6, #7
        str     r7, [r1, #24]
        add     r2, r2, #1
        str     r2, [r1, #28]
        subs    r0, r0, #1
        bne     1b
        mov     r0, r2
        pop     {r4-r7}
        bx      lr
        .size   probe_stores, . - probe_stores

@ The buffer the load and store loops use, in a page of its own: a store
@ to a page that holds translated code costs the retranslation of it.
        .bss
        .balign 4096
        .global probe_buffer
        .type   probe_buffer, %object
probe_buffer:
        .space  4096
        .size   probe_buffer, . - probe_buffer
