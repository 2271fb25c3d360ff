// SPI command driver: runs one command at a time on an SPI controller, a
// few command bytes followed by an optional data phase, both moved by the
// controller's DMA channels in both directions at once and completed in the
// SPI interrupt. It knows nothing of flash devices; the serial flash (vr58)
// and paged serial flash (kp63) drivers build their commands on it.
//
// The bytes received replace the bytes sent: after a command the command
// buffer holds what the device drove during the command phase and the data
// buffer what it drove during the data phase. A caller that sends again
// rebuilds its command bytes; after a write the data buffer no longer holds
// the data written.

#ifndef SPID_H
#define SPID_H

#include <stddef.h>
#include <board.h>

// Register block of an SPI controller (SPI0_REGS in board.h).
struct KV32S_SPI {
    volatile unsigned int SPI_CR;           // 0x00 control
    volatile unsigned int SPI_MR;           // 0x04 mode
    volatile unsigned int SPI_RDR;          // 0x08 receive data
    volatile unsigned int SPI_TDR;          // 0x0C transmit data
    volatile unsigned int SPI_SR;           // 0x10 status
    volatile unsigned int SPI_IER;          // 0x14 interrupt enable
    volatile unsigned int SPI_IDR;          // 0x18 interrupt disable
    volatile unsigned int SPI_IMR;          // 0x1C interrupt mask
    volatile unsigned int Reserved0[4];
    volatile unsigned int SPI_CSR[4];       // 0x30 chip selects 0 to 3
    volatile unsigned int Reserved1[48];
    volatile unsigned int SPI_RPR;          // 0x100 receive DMA pointer
    volatile unsigned int SPI_RCR;          // 0x104 receive DMA counter
    volatile unsigned int SPI_TPR;          // 0x108 transmit DMA pointer
    volatile unsigned int SPI_TCR;          // 0x10C transmit DMA counter
    volatile unsigned int SPI_RNPR;         // 0x110 receive DMA next pointer
    volatile unsigned int SPI_RNCR;         // 0x114 receive DMA next counter
    volatile unsigned int SPI_TNPR;         // 0x118 transmit DMA next pointer
    volatile unsigned int SPI_TNCR;         // 0x11C transmit DMA next counter
    volatile unsigned int SPI_PTCR;         // 0x120 DMA transfer control
    volatile unsigned int SPI_PTSR;         // 0x124 DMA transfer status
};

static_assert(offsetof(KV32S_SPI, SPI_CR) == 0x00, "SPI_CR");
static_assert(offsetof(KV32S_SPI, SPI_MR) == 0x04, "SPI_MR");
static_assert(offsetof(KV32S_SPI, SPI_RDR) == 0x08, "SPI_RDR");
static_assert(offsetof(KV32S_SPI, SPI_TDR) == 0x0C, "SPI_TDR");
static_assert(offsetof(KV32S_SPI, SPI_SR) == 0x10, "SPI_SR");
static_assert(offsetof(KV32S_SPI, SPI_IER) == 0x14, "SPI_IER");
static_assert(offsetof(KV32S_SPI, SPI_IDR) == 0x18, "SPI_IDR");
static_assert(offsetof(KV32S_SPI, SPI_IMR) == 0x1C, "SPI_IMR");
static_assert(offsetof(KV32S_SPI, Reserved0) == 0x20, "Reserved0");
static_assert(offsetof(KV32S_SPI, SPI_CSR) == 0x30, "SPI_CSR");
static_assert(offsetof(KV32S_SPI, Reserved1) == 0x40, "Reserved1");
static_assert(offsetof(KV32S_SPI, SPI_RPR) == 0x100, "SPI_RPR");
static_assert(offsetof(KV32S_SPI, SPI_RCR) == 0x104, "SPI_RCR");
static_assert(offsetof(KV32S_SPI, SPI_TPR) == 0x108, "SPI_TPR");
static_assert(offsetof(KV32S_SPI, SPI_TCR) == 0x10C, "SPI_TCR");
static_assert(offsetof(KV32S_SPI, SPI_RNPR) == 0x110, "SPI_RNPR");
static_assert(offsetof(KV32S_SPI, SPI_RNCR) == 0x114, "SPI_RNCR");
static_assert(offsetof(KV32S_SPI, SPI_TNPR) == 0x118, "SPI_TNPR");
static_assert(offsetof(KV32S_SPI, SPI_TNCR) == 0x11C, "SPI_TNCR");
static_assert(offsetof(KV32S_SPI, SPI_PTCR) == 0x120, "SPI_PTCR");
static_assert(offsetof(KV32S_SPI, SPI_PTSR) == 0x124, "SPI_PTSR");
static_assert(sizeof(KV32S_SPI) == 0x128, "KV32S_SPI size");

// Control
#define SPI_CR_SPIEN        (1u << 0)       // enable the controller
#define SPI_CR_SWRST        (1u << 7)       // software reset

// Mode
#define SPI_MR_MSTR         (1u << 0)       // master mode
#define SPI_MR_MODFDIS      (1u << 4)       // mode-fault detection off
#define SPI_MR_PCS          (0xFu << 16)    // chip-select field: a 0 in bit 16 + n selects n

// Status and interrupt bit: both receive DMA counters (current and next) are zero
#define SPI_RXBUFF          (1u << 6)

// DMA transfer control
#define SPI_PTCR_RXTEN      (1u << 0)
#define SPI_PTCR_RXTDIS     (1u << 1)
#define SPI_PTCR_TXTEN      (1u << 8)
#define SPI_PTCR_TXTDIS     (1u << 9)

// Results
#define SPID_RESULT_SUCCESS 0
#define SPID_RESULT_BUSY    2

// Completion callback: called in the SPI interrupt with status 0 and the
// command's argument, once the driver is free again (it may start the next
// command).
typedef void (*SpidCallback)(unsigned char status, void *pArgument);

// One SPI command, owned by the caller. The record and both buffers stay
// untouched from SPID_SendCommand until the command has completed.
typedef struct _SpidCmd {
    unsigned char *pCmd;        // command bytes, replaced by those received
    unsigned char cmdSize;      // number of command bytes
    unsigned char *pData;       // data bytes, replaced by those received
    unsigned short dataSize;    // number of data bytes (0: no data phase)
    unsigned char spiCs;        // chip select 0 to 3
    SpidCallback callback;      // completion callback, or null
    void *pArgument;            // passed to the callback
} SpidCmd;

// One driver instance, owned by the program.
typedef struct {
    KV32S_SPI *pSpiHw;                  // the controller's registers
    unsigned char spiId;                // peripheral identifier (clock enable bit)
    SpidCmd *pCurrentCommand;           // command in flight, or the last one; null before the first
    volatile unsigned char semaphore;   // 1 free, 0 a command in flight
} Spid;

// Binds the instance to the controller and resets the controller, leaving
// it enabled as master with no chip select chosen and its clock off.
// Called once, before anything else. Returns 0.
unsigned char SPID_Configure(Spid *pSpid, KV32S_SPI *pSpiHw, unsigned char spiId);

// Writes csr into chip-select register cs (0 to 3, not checked). Called by
// the flash drivers and programs while no command is in flight.
void SPID_ConfigureCS(Spid *pSpid, unsigned char cs, unsigned int csr);

// Starts the command and returns SPID_RESULT_SUCCESS at once, or returns
// SPID_RESULT_BUSY without any effect while a command is in flight.
unsigned char SPID_SendCommand(Spid *pSpid, SpidCmd *pCommand);

// The interrupt work, called by the program's SPI interrupt handler: when
// the receive-buffer-full flag is set, stops the DMA and the controller's
// clock, frees the driver and calls the command's callback when it has one.
// Changes nothing otherwise.
void SPID_Handler(Spid *pSpid);

// 1 while a command is in flight, else 0. Inline: callers spin on it.
inline unsigned char SPID_IsBusy(const Spid *pSpid)
{
    return (pSpid->semaphore == 0) ? 1 : 0;
}

#endif // SPID_H
