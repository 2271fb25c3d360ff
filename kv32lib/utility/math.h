// Small arithmetic helpers.

#ifndef KV32_UTILITY_MATH_H
#define KV32_UTILITY_MATH_H

// Returns a when a < b, else b.
unsigned int min(unsigned int a, unsigned int b);

#endif // KV32_UTILITY_MATH_H
