// Console output: a small printf family that formats into a bounded buffer
// on the caller's stack and writes the text synchronously to the debug port
// (through fputs and fputc of the debug port driver).
//
// Supported directives: %[0][width]c with c one of d, i, u, x, X, s, c, and
// %% for a percent sign. No floating point, precision, left alignment,
// sign flags or length modifiers. The width is kept in 8 bits.
//
// Host build (KV32_HOST defined): the formatting core also compiles with the
// host compiler for tests. The public functions are then renamed kv32_printf,
// kv32_vsnprintf, ... by the macros below, and the output goes to
// kv32_fputs / kv32_fputc, which the host test provides; the stream handles
// are the stand-ins (FILE *) 1 (standard output) and (FILE *) 0 (standard
// error). Include this header after the host's standard headers: the
// renaming macros apply to everything that follows (std::printf, fputs, ...
// included), so host code after it prints with other means (puts, iostream).
// The halt on an
// oversized text is an endless loop in both builds; a host test leaves it by
// throwing from its kv32_fputs when it sees the message on standard error.

#ifndef KV32_UTILITY_STDIO_H
#define KV32_UTILITY_STDIO_H

#if defined(KV32_HOST)

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#define printf      kv32_printf
#define vprintf     kv32_vprintf
#define vfprintf    kv32_vfprintf
#define vsprintf    kv32_vsprintf
#define vsnprintf   kv32_vsnprintf
#define fputc       kv32_fputc
#define fputs       kv32_fputs

#define KV32_STDOUT ((FILE *) 1)
#define KV32_STDERR ((FILE *) 0)

#else

#include <stdarg.h>
#include <stddef.h>
#include <sys/reent.h>

typedef __FILE FILE;

// The standard streams are handles held in the reentrancy record that
// _impure_ptr points to: standard output 1, standard error (and standard
// input) 0.
#define stdout      (_impure_ptr->_stdout)
#define stderr      (_impure_ptr->_stderr)

#define KV32_STDOUT stdout
#define KV32_STDERR stderr

// Reentrancy record of the console: _stdout is the handle 1, everything
// else 0. Constant data (only read), so that it does not take SRAM in the
// NOR-flash layout.
extern "C" const struct _reent r;

#endif

// Size of the formatting buffer, terminator included: a formatted console
// text holds at most MAX_STRING_SIZE - 1 characters.
#define MAX_STRING_SIZE 100

// Formats and writes to standard output; returns the characters written.
// A text cut at the buffer by plain characters is printed as its first 99
// characters; a directive that carries it past the buffer prints
// "stdio: increase MAX_STRING_SIZE\n\r" on standard error and halts.
extern "C" int printf(const char *pFormat, ...) __attribute__((format(__printf__, 1, 2)));

// As printf, with a variable-argument list.
extern "C" int vprintf(const char *pFormat, va_list ap);

// Formats into a MAX_STRING_SIZE buffer on the stack and writes it to
// pStream with fputs; returns fputs's result (-1 when the stream is
// refused). An unsupported conversion prints nothing and returns -1.
extern "C" int vfprintf(FILE *pStream, const char *pFormat, va_list ap);

// vsnprintf with the length MAX_STRING_SIZE: pString must hold 100
// characters.
extern "C" int vsprintf(char *pString, const char *pFormat, va_list ap);

// Formats into pStr, a buffer of length bytes. Never stores at pStr[length]
// or beyond; a text that reaches the end is cut, its last stored character
// replaced by the terminator. Returns the characters produced less one when
// the text was cut (so the result can exceed length - 1 when a directive
// crossed the end), or -1 at an unsupported conversion (what was stored
// before stays, without a terminator). A length of 0 stores nothing and
// returns 0.
extern "C" int vsnprintf(char *pStr, size_t length, const char *pFormat, va_list ap);

// Character output of the debug port driver: only standard output and
// standard error are accepted (-1 for any other stream).
extern "C" int fputc(int c, FILE *pStream);
extern "C" int fputs(const char *pStr, FILE *pStream);

// Writers of vsnprintf. Each stores its characters from pStr on, at most
// room of them (those that would pass the end are dropped), and returns the
// number it produced, stored or not. fill is the padding character and
// width the minimum field width of the numbers; maj non-zero selects the
// digits A-F.
int PutChar(char *pStr, char c, size_t room);
int PutString(char *pStr, const char *pSource, size_t room);
int PutUnsignedInt(char *pStr, char fill, int width, unsigned int value, size_t room);
int PutSignedInt(char *pStr, char fill, int width, int value, size_t room);
int PutHexa(char *pStr, char fill, int width, unsigned char maj, unsigned int value, size_t room);

#endif // KV32_UTILITY_STDIO_H
