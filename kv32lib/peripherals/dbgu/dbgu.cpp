// Debug serial port driver and the standard character output functions.
//
// Output is fully synchronous: a character is on the line when the call
// returns, even just before a program halts. Receive errors are neither
// examined nor cleared.

#include "dbgu.h"
#include <board_registers.h>

namespace {

void WaitTransmitterEmpty(void)
{
    while ((Reg(DBGU_SR) & DBGU_SR_TXEMPTY) == 0) {
    }
}

} // namespace

void DBGU_Configure(unsigned int mode, unsigned int baudrate, unsigned int mck)
{
    Reg(DBGU_CR) = DBGU_CR_RSTRX | DBGU_CR_RSTTX;
    Reg(DBGU_IDR) = 0xFFFFFFFF;
    Reg(DBGU_BRGR) = mck / (baudrate * 16);
    Reg(DBGU_MR) = mode;
    Reg(DBGU_PTCR) = DBGU_PTCR_RXTDIS | DBGU_PTCR_TXTDIS;
    Reg(DBGU_CR) = DBGU_CR_RXEN | DBGU_CR_TXEN;
}

void DBGU_PutChar(unsigned char c)
{
    WaitTransmitterEmpty();
    Reg(DBGU_THR) = c;
    WaitTransmitterEmpty();
}

unsigned char DBGU_GetChar(void)
{
    while ((Reg(DBGU_SR) & DBGU_SR_RXRDY) == 0) {
    }
    return static_cast<unsigned char>(Reg(DBGU_RHR));
}

// Only standard output and standard error reach the port.
extern "C" int fputc(int c, FILE *pStream)
{
    if ((pStream == stdout) || (pStream == stderr)) {
        DBGU_PutChar(static_cast<unsigned char>(c));
        return c;
    }
    return -1;
}

extern "C" int fputs(const char *pStr, FILE *pStream)
{
    int count = 0;

    while (pStr[count] != 0) {
        if (fputc(static_cast<unsigned char>(pStr[count]), pStream) == -1) {
            return -1;
        }
        count++;
    }
    return count;
}
