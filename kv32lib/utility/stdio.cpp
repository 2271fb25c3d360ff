// Console output: formatting core (vsnprintf and its writers) and the
// printf family on top of it.
//
// All state lives on the caller's stack, so the functions may be called
// from the foreground and from interrupt handlers alike.

#include "stdio.h"

namespace {

// Stores c at pStr[index] when that lies inside the room.
inline void Store(char *pStr, size_t room, int index, char c)
{
    if (static_cast<size_t>(index) < room) {
        pStr[index] = c;
    }
}

const char errorMessage[] = "stdio: increase MAX_STRING_SIZE\n\r";

} // namespace

#if !defined(KV32_HOST)
// Standard output is the handle 1, standard error and standard input 0;
// all other members 0.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const struct _reent r = {0, (FILE *) 0, (FILE *) 1, (FILE *) 0};
#pragma GCC diagnostic pop
struct _reent *_impure_ptr = const_cast<struct _reent *>(&r);
#endif

int PutChar(char *pStr, char c, size_t room)
{
    Store(pStr, room, 0, c);
    return 1;
}

int PutString(char *pStr, const char *pSource, size_t room)
{
    int num = 0;

    while (pSource[num] != 0) {
        Store(pStr, room, num, pSource[num]);
        num++;
    }
    return num;
}

// The number writers work digit by digit, one nested call per digit: the
// most significant digit's call writes the fill (and the sign) first.

int PutUnsignedInt(char *pStr, char fill, int width, unsigned int value, size_t room)
{
    int num = 0;

    width--;
    if ((value / 10) > 0) {
        num = PutUnsignedInt(pStr, fill, width, value / 10, room);
    }
    else {
        while (width > 0) {
            Store(pStr, room, num++, fill);
            width--;
        }
    }
    Store(pStr, room, num++, static_cast<char>((value % 10) + '0'));
    return num;
}

int PutSignedInt(char *pStr, char fill, int width, int value, size_t room)
{
    // The magnitude as unsigned, so that the most negative int prints too.
    unsigned int absolute = (value < 0) ? 0u - static_cast<unsigned int>(value)
                                        : static_cast<unsigned int>(value);
    int num = 0;

    width--;
    if ((absolute / 10) > 0) {
        int rest = static_cast<int>(absolute / 10);
        num = PutSignedInt(pStr, fill, width, (value < 0) ? -rest : rest, room);
    }
    else {
        if (value < 0) {
            width--;
        }
        while (width > 0) {
            Store(pStr, room, num++, fill);
            width--;
        }
        if (value < 0) {
            Store(pStr, room, num++, '-');
        }
    }
    Store(pStr, room, num++, static_cast<char>((absolute % 10) + '0'));
    return num;
}

int PutHexa(char *pStr, char fill, int width, unsigned char maj, unsigned int value, size_t room)
{
    int num = 0;
    unsigned int digit = value & 0xF;

    width--;
    if ((value >> 4) > 0) {
        num = PutHexa(pStr, fill, width, maj, value >> 4, room);
    }
    else {
        while (width > 0) {
            Store(pStr, room, num++, fill);
            width--;
        }
    }
    if (digit < 10) {
        Store(pStr, room, num++, static_cast<char>(digit + '0'));
    }
    else {
        Store(pStr, room, num++, static_cast<char>(digit - 10 + (maj ? 'A' : 'a')));
    }
    return num;
}

extern "C" int vsnprintf(char *pStr, size_t length, const char *pFormat, va_list ap)
{
    size_t size = 0;

    if (length == 0) {
        return 0;
    }
    pStr[0] = 0;

    while ((*pFormat != 0) && (size < length)) {
        if (*pFormat != '%') {
            pStr[size++] = *pFormat++;
        }
        else if (pFormat[1] == '%') {
            pStr[size++] = '%';
            pFormat += 2;
        }
        else {
            char fill = ' ';
            unsigned char width = 0;
            int num;

            pFormat++;
            if (*pFormat == '0') {
                fill = '0';
                pFormat++;
            }
            while ((*pFormat >= '0') && (*pFormat <= '9')) {
                width = static_cast<unsigned char>(width * 10 + (*pFormat - '0'));
                pFormat++;
            }
            // The fill never passes the end of the buffer.
            if (size + width > length) {
                width = static_cast<unsigned char>(length - size);
            }

            char *pOut = pStr + size;
            size_t room = length - size;
            switch (*pFormat) {
            case 'd':
            case 'i':
                num = PutSignedInt(pOut, fill, width, va_arg(ap, int), room);
                break;
            case 'u':
                num = PutUnsignedInt(pOut, fill, width, va_arg(ap, unsigned int), room);
                break;
            case 'x':
                num = PutHexa(pOut, fill, width, 0, va_arg(ap, unsigned int), room);
                break;
            case 'X':
                num = PutHexa(pOut, fill, width, 1, va_arg(ap, unsigned int), room);
                break;
            case 's':
                num = PutString(pOut, va_arg(ap, const char *), room);
                break;
            case 'c':
                num = PutChar(pOut, static_cast<char>(va_arg(ap, unsigned int)), room);
                break;
            default:
                return -1;
            }
            size += static_cast<size_t>(num);
            pFormat++;
        }
    }

    if (size < length) {
        pStr[size] = 0;
        return static_cast<int>(size);
    }
    pStr[length - 1] = 0;
    return static_cast<int>(size - 1);
}

extern "C" int vsprintf(char *pString, const char *pFormat, va_list ap)
{
    return vsnprintf(pString, MAX_STRING_SIZE, pFormat, ap);
}

extern "C" int vfprintf(FILE *pStream, const char *pFormat, va_list ap)
{
    char pStr[MAX_STRING_SIZE];
    int result = vsprintf(pStr, pFormat, ap);

    // Unsupported conversion: the buffer holds no terminated text.
    if (result < 0) {
        return -1;
    }
    if (result >= MAX_STRING_SIZE) {
        fputs(errorMessage, KV32_STDERR);
        while (1) {
        }
    }
    return fputs(pStr, pStream);
}

extern "C" int vprintf(const char *pFormat, va_list ap)
{
    return vfprintf(KV32_STDOUT, pFormat, ap);
}

extern "C" int printf(const char *pFormat, ...)
{
    va_list ap;
    int result;

    va_start(ap, pFormat);
    result = vprintf(pFormat, ap);
    va_end(ap);
    return result;
}
