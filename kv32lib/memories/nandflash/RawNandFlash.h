// Raw access to one NAND flash chip through three memory-mapped bus
// locations (command latch, address latch, data port) and two pins (chip
// enable, active low; ready/busy, high when ready): identification, reset,
// block erase, page program and page read of the data area, the spare area
// or both. No error correction and no bad-block handling: the ECC and
// bad-block layers are built on it and begin with its record.
//
// Every operation is synchronous programmed I/O in the caller's context,
// with no interrupts and no time-outs: a chip that never signals ready
// keeps the caller waiting. Each public operation but RawNandFlash_Initialize
// selects the chip at its start and releases it on every path that returns.
//
// Small-page chips (pages of 512 bytes or less) receive one column cycle,
// the low byte of the column (of the 16-bit word on a 16-bit chip); the
// read-pointer commands choose the half of the page: 0x00 the data area
// from its start, 0x50 the spare area. A program of data first points the
// chip at the data area (0x00) so that a spare-only program before cannot
// leave it aimed at the spare area; a program of the spare area alone
// aims the pointer there with 0x50 and sends column 0. Large-page chips
// receive two column cycles and reach the spare area at column page data
// size (halved on a 16-bit chip).

#ifndef KV32_MEMORIES_NANDFLASH_RAWNANDFLASH_H
#define KV32_MEMORIES_NANDFLASH_RAWNANDFLASH_H

#include <stdint.h>

#include <peripherals/pio/pio.h>

#include "NandFlashModel.h"

// Command bytes of the NAND command set.
#define NAND_CMD_READ1            0x00  // read set-up; also leaves status output
#define NAND_CMD_READ_SPARE       0x50  // small-page chips: pointer to the spare area
#define NAND_CMD_READ_CONFIRM     0x30  // large-page chips: read confirm
#define NAND_CMD_RANDOM_OUT       0x05  // large-page chips: change of read column
#define NAND_CMD_RANDOM_OUT_2     0xE0
#define NAND_CMD_WRITE1           0x80  // page program: 0x80, address, data, 0x10
#define NAND_CMD_WRITE2           0x10
#define NAND_CMD_ERASE1           0x60  // block erase: 0x60, row address, 0xD0
#define NAND_CMD_ERASE2           0xD0
#define NAND_CMD_STATUS           0x70
#define NAND_CMD_READID           0x90
#define NAND_CMD_RESET            0xFF

// Bits of the status byte.
#define NAND_STATUS_READY         0x40
#define NAND_STATUS_FAILED        0x01

// One chip. The model comes first, so a pointer to the record serves the
// model accessors. Owned by the caller.
struct RawNandFlash {
    NandFlashModel model;      // copied in by RawNandFlash_Initialize
    uint32_t commandAddress;   // command latch: one 8-bit store per command byte
    uint32_t addressAddress;   // address latch: one 8-bit store per address byte
    uint32_t dataAddress;      // data port
    Pin pinChipEnable;         // PIO_Clear selects the chip, PIO_Set releases it
    Pin pinReadyBusy;          // high when ready; mask 0: poll the status register
};

// Stores the bus addresses and pins, resets the chip, then copies model
// when one is given, or reads the ID and looks it up in nandFlashModelList
// (printing the ID line). Returns NAND_RESULT_SUCCESS, or
// NAND_RESULT_UNKNOWN_CHIP after "RawNandFlash_Initialize: Could not
// autodetect chip.\n\r". The pins must be configured and the bus set up
// (8 bits wide until the chip's width is known). Called first, by the ECC
// layer's initialisation.
uint8_t RawNandFlash_Initialize(RawNandFlash *raw,
                                const NandFlashModel *model,
                                uint32_t commandAddress,
                                uint32_t addressAddress,
                                uint32_t dataAddress,
                                Pin pinChipEnable,
                                Pin pinReadyBusy);

// The four ID bytes, first byte read in bits 0-7 up to the fourth in bits
// 24-31, read with 8-bit accesses.
uint32_t RawNandFlash_ReadId(const RawNandFlash *raw);

// Resets the chip and waits until it is ready.
void RawNandFlash_Reset(const RawNandFlash *raw);

// Erases block, trying twice. Returns NAND_RESULT_SUCCESS, or
// NAND_RESULT_BAD_BLOCK when both tries failed.
uint8_t RawNandFlash_EraseBlock(const RawNandFlash *raw, uint16_t block);

// Programs page of block: the data area from data and then the spare area
// from spare, or the spare area alone, trying twice. Both null: nothing is
// sent and NAND_RESULT_SUCCESS returned. Returns NAND_RESULT_SUCCESS, or
// NAND_RESULT_BAD_BLOCK when both tries failed. data holds the page data
// size, spare the spare size; on a 16-bit chip both are 2-byte aligned.
uint8_t RawNandFlash_WritePage(const RawNandFlash *raw,
                               uint16_t block,
                               uint16_t page,
                               const void *data,
                               const void *spare);

// Reads page of block into data (page data size) and/or spare (spare
// size); at least one must be given (else a usage error halts). Always
// returns NAND_RESULT_SUCCESS: the status is not read, error detection is
// the ECC layer's.
uint8_t RawNandFlash_ReadPage(const RawNandFlash *raw,
                              uint16_t block,
                              uint16_t page,
                              void *data,
                              void *spare);

#endif // KV32_MEMORIES_NANDFLASH_RAWNANDFLASH_H
