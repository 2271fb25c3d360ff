/*
 * Start-up code of the KV32RMX4470-EK: exception vectors, interrupt entry
 * stub and the reset handler that takes the processor to main().
 *
 * The same instructions serve the three memory layouts (SDRAM, NOR flash,
 * internal SRAM); only the linker symbols they read differ:
 *
 *   _efixed                         where the stored images of the relocated
 *                                   parts begin
 *   _sprerelocate, _eprerelocate    SRAM range of the code that must run from
 *                                   SRAM before LowLevelInit (NOR flash only)
 *   _spostrelocate, _epostrelocate  SRAM range of the vector block and, in the
 *                                   NOR-flash layout, the initialised data
 *   _szero, _ezero                  zero-initialised data
 *   _sstack                         top of the IRQ and supervisor stacks
 *
 * Every range is word aligned; an empty range (start equal to end, both 0
 * included) copies or clears nothing.
 */

/* Processor modes and status-register mask bits */
#define ARM_MODE_IRQ        0x12
#define ARM_MODE_SVC        0x13
#define I_BIT               0x80
#define F_BIT               0x40

/* Interrupt controller registers used by the interrupt entry stub */
#define AIC_BASE            0xFFFFF000
#define AIC_IVR             0x100
#define AIC_EOICR           0x130

/* Size of the IRQ-mode stack at the top of the stack area */
#define IRQ_STACK_SIZE      0x60

        .arm
        .syntax unified

/*
 * Vector block: 0x70 bytes, copied to (or linked at) the start of internal
 * SRAM, which the remap shows at address 0. It holds only relative branches
 * and relative literal loads, so it runs wherever it is copied to.
 */
        .section .vectors, "ax", %progbits
        .global resetVector
        .global undefVector
        .global swiVector
        .global prefetchAbortVector
        .global dataAbortVector
        .global reservedVector
        .global irqVector
        .global fiqVector
        .global fiqHandler
        .global irqHandler

resetVector:
        ldr     pc, resetHandlerAddress         /* 0x00 */
undefVector:
        b       undefVector                     /* 0x04 */
swiVector:
        b       swiVector                       /* 0x08 */
prefetchAbortVector:
        b       prefetchAbortVector             /* 0x0C */
dataAbortVector:
        b       dataAbortVector                 /* 0x10 */
reservedVector:
        b       reservedVector                  /* 0x14 */
irqVector:
        b       irqHandler                      /* 0x18 */
fiqVector:
fiqHandler:
        b       fiqHandler                      /* 0x1C */

/*
 * Interrupt entry stub (0x20 to 0x67), entered in IRQ mode. Takes the
 * handler address from the interrupt controller (which acknowledges the
 * interrupt), runs the handler in supervisor mode with IRQ and FIQ enabled,
 * then signals the end of interrupt and returns to the interrupted code.
 * Each nesting level takes 12 bytes of the IRQ stack and 20 bytes of the
 * supervisor stack (plus the handler's own frame).
 */
irqHandler:
        sub     lr, lr, #4                      /* address of the interrupted instruction */
        stmfd   sp!, {lr}
        mrs     r14, SPSR
        stmfd   sp!, {r0, r14}

        ldr     r14, aicBase
        ldr     r0, [r14, #AIC_IVR]             /* handler of the pending source */
        str     r14, [r14, #AIC_IVR]            /* acknowledge (value of no meaning) */

        msr     CPSR_c, #ARM_MODE_SVC
        stmfd   sp!, {r1-r3, r12, lr}
        mov     lr, pc
        bx      r0
        ldmia   sp!, {r1-r3, r12, lr}

        msr     CPSR_c, #ARM_MODE_IRQ | I_BIT
        ldr     r14, aicBase
        str     r14, [r14, #AIC_EOICR]          /* end of interrupt (value of no meaning) */

        ldmia   sp!, {r0, r14}
        msr     SPSR_cxsf, r14
        ldmia   sp!, {pc}^

resetHandlerAddress:
        .word   resetHandler                    /* 0x68: link address of the reset handler */
aicBase:
        .word   AIC_BASE                        /* 0x6C: interrupt controller base */

/*
 * Reset handler. In the NOR-flash layout it may start at the boot alias
 * (address 0); the first jump moves execution to its link address.
 */
        .section .cstartup, "ax", %progbits
        .global resetHandler
        .global entry

resetHandler:
entry:
        ldr     r0, =resetVector                /* vector block address (not used) */
        ldr     pc, =linkedStart                /* continue at the link address */
linkedStart:

        /* Copy the pre-relocation part (code that runs from SRAM before and
           during LowLevelInit). r4 is the cursor in the stored images. */
        ldr     r4, =_efixed
        ldr     r5, =_sprerelocate
        ldr     r6, =_eprerelocate
1:
        cmp     r5, r6
        ldrcc   r3, [r4], #4
        strcc   r3, [r5], #4
        bcc     1b

        /* Low-level initialisation on a temporary stack: clocks, interrupt
           controller defaults, watchdog, remap. */
        ldr     sp, =_sstack
        stmfd   sp!, {r4}
        ldr     r0, =LowLevelInit
        mov     lr, pc
        bx      r0
        ldmfd   sp!, {r4}

        /* Copy the post-relocation part (vector block and, in the NOR-flash
           layout, the initialised data) from where the first copy stopped. */
        ldr     r5, =_spostrelocate
        ldr     r6, =_epostrelocate
1:
        cmp     r5, r6
        ldrcc   r3, [r4], #4
        strcc   r3, [r5], #4
        bcc     1b

        /* Clear the zero-initialised data. In the SDRAM layout the stored
           vector block lies in this range, hence only now. */
        ldr     r0, =_szero
        ldr     r1, =_ezero
        mov     r2, #0
1:
        cmp     r0, r1
        strcc   r2, [r0], #4
        bcc     1b

        /* IRQ stack: the top IRQ_STACK_SIZE bytes; supervisor stack below. */
        msr     CPSR_c, #ARM_MODE_IRQ | I_BIT | F_BIT
        ldr     sp, =_sstack
        msr     CPSR_c, #ARM_MODE_SVC | F_BIT
        ldr     sp, =_sstack - IRQ_STACK_SIZE

        /* main() runs in supervisor mode with IRQ enabled and FIQ masked. */
        ldr     r0, =main
        mov     lr, pc
        bx      r0

        /* main() returned: idle here; installed handlers keep running. */
1:
        b       1b

        .ltorg
