// Debug serial port driver and the standard character output functions.
//
// Output is fully synchronous: a character is on the line when the call
// returns, even just before a program halts. Receive errors are neither
// examined nor cleared.

#include "dbgu.h"
#include <board.h>

namespace {

const unsigned int DBGU_CR = DBGU_REGS + 0x00;      // control
const unsigned int DBGU_MR = DBGU_REGS + 0x04;      // mode
const unsigned int DBGU_IDR = DBGU_REGS + 0x0C;     // interrupt disable
const unsigned int DBGU_SR = DBGU_REGS + 0x14;      // status
const unsigned int DBGU_RHR = DBGU_REGS + 0x18;     // receive holding
const unsigned int DBGU_THR = DBGU_REGS + 0x1C;     // transmit holding
const unsigned int DBGU_BRGR = DBGU_REGS + 0x20;    // baud rate generator
const unsigned int DBGU_PTCR = DBGU_REGS + 0x120;   // DMA transfer control

const unsigned int DBGU_CR_RSTRX = 1u << 2;
const unsigned int DBGU_CR_RSTTX = 1u << 3;
const unsigned int DBGU_CR_RXEN = 1u << 4;
const unsigned int DBGU_CR_TXEN = 1u << 6;
const unsigned int DBGU_SR_RXRDY = 1u << 0;
const unsigned int DBGU_SR_TXEMPTY = 1u << 9;
const unsigned int DBGU_PTCR_RXTDIS = 1u << 1;
const unsigned int DBGU_PTCR_TXTDIS = 1u << 9;

inline volatile unsigned int &Reg(unsigned int address)
{
    return *reinterpret_cast<volatile unsigned int *>(address);
}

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
