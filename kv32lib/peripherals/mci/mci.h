// Card interface driver: runs one command at a time on the chip's
// multimedia-card interface (MCI_REGS in board.h). It writes the argument and
// command registers, arms the interface's DMA channel for the data of a block
// command, and finishes the command in the interface's interrupt: it sorts
// the errors into the command's status, copies the response words, masks the
// interrupts and frees itself for the next command. It knows no card
// protocol (that is components/sdmmc).
//
// The power-management controller is touched only to switch the interface's
// peripheral clock: off after MCI_Init and MCI_Close, on from the first
// command.

#ifndef MCI_H
#define MCI_H

#include <stddef.h>
#include <board.h>

// Register block of the card interface, with its DMA channel.
struct KV32S_MCI {
    volatile unsigned int MCI_CR;           // 0x00 control (write only)
    volatile unsigned int MCI_MR;           // 0x04 mode
    volatile unsigned int MCI_DTOR;         // 0x08 data time-out
    volatile unsigned int MCI_SDCR;         // 0x0C SD card (slot, bus width)
    volatile unsigned int MCI_ARGR;         // 0x10 argument
    volatile unsigned int MCI_CMDR;         // 0x14 command (writing starts it)
    volatile unsigned int MCI_BLKR;         // 0x18 block (not used)
    volatile unsigned int Reserved0[1];
    volatile unsigned int MCI_RSPR[4];      // 0x20 response: each read of word 0 gives the next word
    volatile unsigned int MCI_RDR;          // 0x30 receive data (not used)
    volatile unsigned int MCI_TDR;          // 0x34 transmit data (not used)
    volatile unsigned int Reserved1[2];
    volatile unsigned int MCI_SR;           // 0x40 status
    volatile unsigned int MCI_IER;          // 0x44 interrupt enable
    volatile unsigned int MCI_IDR;          // 0x48 interrupt disable
    volatile unsigned int MCI_IMR;          // 0x4C interrupt mask
    volatile unsigned int Reserved2[43];
    volatile unsigned int MCI_VR;           // 0xFC version (not used)
    volatile unsigned int MCI_RPR;          // 0x100 DMA receive pointer
    volatile unsigned int MCI_RCR;          // 0x104 DMA receive counter (32-bit words)
    volatile unsigned int MCI_TPR;          // 0x108 DMA transmit pointer
    volatile unsigned int MCI_TCR;          // 0x10C DMA transmit counter (32-bit words)
    volatile unsigned int MCI_RNPR;         // 0x110 (not used)
    volatile unsigned int MCI_RNCR;         // 0x114 (not used)
    volatile unsigned int MCI_TNPR;         // 0x118 (not used)
    volatile unsigned int MCI_TNCR;         // 0x11C (not used)
    volatile unsigned int MCI_PTCR;         // 0x120 DMA transfer control
    volatile unsigned int MCI_PTSR;         // 0x124 DMA transfer status (not used)
};

static_assert(offsetof(KV32S_MCI, MCI_CR) == 0x00, "MCI_CR");
static_assert(offsetof(KV32S_MCI, MCI_MR) == 0x04, "MCI_MR");
static_assert(offsetof(KV32S_MCI, MCI_DTOR) == 0x08, "MCI_DTOR");
static_assert(offsetof(KV32S_MCI, MCI_SDCR) == 0x0C, "MCI_SDCR");
static_assert(offsetof(KV32S_MCI, MCI_ARGR) == 0x10, "MCI_ARGR");
static_assert(offsetof(KV32S_MCI, MCI_CMDR) == 0x14, "MCI_CMDR");
static_assert(offsetof(KV32S_MCI, MCI_BLKR) == 0x18, "MCI_BLKR");
static_assert(offsetof(KV32S_MCI, Reserved0) == 0x1C, "Reserved0");
static_assert(offsetof(KV32S_MCI, MCI_RSPR) == 0x20, "MCI_RSPR");
static_assert(offsetof(KV32S_MCI, MCI_RDR) == 0x30, "MCI_RDR");
static_assert(offsetof(KV32S_MCI, MCI_TDR) == 0x34, "MCI_TDR");
static_assert(offsetof(KV32S_MCI, Reserved1) == 0x38, "Reserved1");
static_assert(offsetof(KV32S_MCI, MCI_SR) == 0x40, "MCI_SR");
static_assert(offsetof(KV32S_MCI, MCI_IER) == 0x44, "MCI_IER");
static_assert(offsetof(KV32S_MCI, MCI_IDR) == 0x48, "MCI_IDR");
static_assert(offsetof(KV32S_MCI, MCI_IMR) == 0x4C, "MCI_IMR");
static_assert(offsetof(KV32S_MCI, Reserved2) == 0x50, "Reserved2");
static_assert(offsetof(KV32S_MCI, MCI_VR) == 0xFC, "MCI_VR");
static_assert(offsetof(KV32S_MCI, MCI_RPR) == 0x100, "MCI_RPR");
static_assert(offsetof(KV32S_MCI, MCI_RCR) == 0x104, "MCI_RCR");
static_assert(offsetof(KV32S_MCI, MCI_TPR) == 0x108, "MCI_TPR");
static_assert(offsetof(KV32S_MCI, MCI_TCR) == 0x10C, "MCI_TCR");
static_assert(offsetof(KV32S_MCI, MCI_RNPR) == 0x110, "MCI_RNPR");
static_assert(offsetof(KV32S_MCI, MCI_RNCR) == 0x114, "MCI_RNCR");
static_assert(offsetof(KV32S_MCI, MCI_TNPR) == 0x118, "MCI_TNPR");
static_assert(offsetof(KV32S_MCI, MCI_TNCR) == 0x11C, "MCI_TNCR");
static_assert(offsetof(KV32S_MCI, MCI_PTCR) == 0x120, "MCI_PTCR");
static_assert(offsetof(KV32S_MCI, MCI_PTSR) == 0x124, "MCI_PTSR");

// Bus modes of MCI_Init (written to MCI_SDCR as they are): slot, bus width.
#define MCI_BUS_SLOTA_1BIT      0x00u
#define MCI_BUS_SLOTB_1BIT      0x01u
#define MCI_BUS_SLOTA_4BIT      0x80u
#define MCI_BUS_SLOTB_4BIT      0x81u

// Status of a command (MciCmd status).
#define MCI_STATUS_SUCCESS      0   // ended, no error reported
#define MCI_STATUS_PENDING      1   // started, not yet ended
#define MCI_STATUS_ERROR        2   // a response error other than a lone time-out
#define MCI_STATUS_NORESPONSE   3   // a response time-out and no other response error

// Called by MCI_Handler at completion, in interrupt context, with the final
// status and the command record.
typedef void (*MciCallback)(unsigned char status, void *pCommand);

// One command. The caller owns the record and its buffers until the command
// has ended (MCI_IsTxComplete returns 1).
struct MciCmd {
    volatile unsigned char status;  // MCI_STATUS_*
    unsigned int cmd;               // value written to MCI_CMDR
    unsigned int arg;               // value written to MCI_ARGR
    unsigned char *pData;           // data buffer (DMA address)
    unsigned short blockSize;       // bytes per block; 0: no data
    unsigned short nbBlock;         // blocks; 0 is stored back as 1
    unsigned char conTrans;         // 1: continue the open transfer (DMA only, no command)
    unsigned char isRead;           // non-zero: card to memory
    unsigned int *pResp;            // response words; null: not kept
    unsigned char resSize;          // response words to copy (1 or 4)
    MciCallback callback;           // called at completion when not null
    void *pArg;                     // the callback's own; never read here
};

// One driver instance, owned by its user and set up by MCI_Init.
struct Mci {
    KV32S_MCI *pMciHw;              // the interface's registers
    unsigned char mciId;            // peripheral identifier (clock enable bit)
    MciCmd *pCommand;               // the command last started; null when closed
    volatile unsigned char semaphore;  // 1 free, 0 a command in flight
};

// Called once before any command (and again after MCI_Close): binds the
// driver to the interface, resets it, masks its interrupts, sets the longest
// data time-out, a card clock of about 400 kHz and the bus mode (one of
// MCI_BUS_*), enables it and switches its peripheral clock off.
void MCI_Init(Mci *pMci, KV32S_MCI *pMciHw, unsigned char mciId, unsigned int mode);

// Called between commands: sets the card clock, BOARD_MASTER_CLOCK /
// (2 x (divider + 1)), to the slowest one at or above mciSpeed Hz that the
// 8-bit divider gives, for any mciSpeed. 0, and any speed above
// BOARD_MASTER_CLOCK / 4, give divider 0 (half the master clock, the
// fastest); any speed up to BOARD_MASTER_CLOCK / 512 gets divider 255 (the
// slowest).
void MCI_SetSpeed(Mci *pMci, unsigned int mciSpeed);

// Called between commands: the host's data bus width, 0 (1 bit) or 0x80
// (4 bits); the slot selection stays.
void MCI_SetBusWidth(Mci *pMci, unsigned char busWidth);

// Enables (enb non-zero) or disables the interface.
void MCI_Enable(Mci *pMci, unsigned char enb);

// Called by the card layer: starts pCommand. Returns 0 when started, 1 when
// refused because a command is in flight (nothing is changed then).
unsigned char MCI_SendCommand(Mci *pMci, MciCmd *pCommand);

// Polled by the card layer after MCI_SendCommand: 0 while pending, 1 once
// ended (a non-zero final status is printed first).
unsigned char MCI_IsTxComplete(MciCmd *pCommand);

// Polled by the card layer after a stop command: 1 while the card holds its
// data line busy or a transfer is in progress, 0 once it is free (the
// interface is then disabled).
unsigned char MCI_CheckBusy(Mci *pMci);

// Called by the program's handler of AIC_SRC_MCI: ends the command in flight.
void MCI_Handler(Mci *pMci);

// Called last: frees the driver, switches the interface and its clock off.
void MCI_Close(Mci *pMci);

#endif // MCI_H
