// Masking the processor's IRQ for a few instructions: for the foreground
// (and a handler) that must change or use state shared with an interrupt
// handler as one step. The mask is the I bit of the status register; the
// previous value is given back, so the pair nests and works in any mode.

#ifndef KV32_UTILITY_IRQ_H
#define KV32_UTILITY_IRQ_H

#include <stdint.h>

#if defined(KV32_HOST)
// Host build: there is no interrupt to mask.
inline uint32_t IRQ_Mask(void)
{
    return 0;
}

inline void IRQ_Restore(uint32_t)
{
}
#else
// Masks IRQ and returns the status register as it was before.
inline uint32_t IRQ_Mask(void)
{
    uint32_t cpsr;
    asm volatile("mrs %0, cpsr" : "=r"(cpsr));
    asm volatile("msr cpsr_c, %0" : : "r"(cpsr | 0x80) : "memory", "cc");
    return cpsr;
}

// Puts the IRQ mask back as IRQ_Mask found it.
inline void IRQ_Restore(uint32_t cpsr)
{
    asm volatile("msr cpsr_c, %0" : : "r"(cpsr) : "memory", "cc");
}

#endif // KV32_HOST

#endif // KV32_UTILITY_IRQ_H
