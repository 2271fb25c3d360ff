// Raw NAND access: command, address and data cycles through the latches,
// chip enable around every operation, waits on the ready/busy line or the
// status register.

#include "RawNandFlash.h"
#include "NandFlashModelList.h"

#include <utility/stdio.h>

namespace {

// Tries of an erase or a program before it is given up.
const int NUMBER_OF_TRIES = 2;

// ------------------------------------------------------------ bus cycles

#if defined(KV32_HOST)

} // namespace

// Host build: the bus cycles go to the test's stand-in for the chip.
void NandBus_Write8(uint32_t address, uint8_t value);
uint8_t NandBus_Read8(uint32_t address);
void NandBus_Write16(uint32_t address, uint16_t value);
uint16_t NandBus_Read16(uint32_t address);

namespace {

#else

void NandBus_Write8(uint32_t address, uint8_t value)
{
    *reinterpret_cast<volatile uint8_t *>(address) = value;
}

uint8_t NandBus_Read8(uint32_t address)
{
    return *reinterpret_cast<volatile uint8_t *>(address);
}

void NandBus_Write16(uint32_t address, uint16_t value)
{
    *reinterpret_cast<volatile uint16_t *>(address) = value;
}

uint16_t NandBus_Read16(uint32_t address)
{
    return *reinterpret_cast<volatile uint16_t *>(address);
}

#endif

void WriteCommand(const RawNandFlash *raw, uint8_t command)
{
    NandBus_Write8(raw->commandAddress, command);
}

void WriteAddress(const RawNandFlash *raw, uint8_t address)
{
    NandBus_Write8(raw->addressAddress, address);
}

uint8_t ReadByte(const RawNandFlash *raw)
{
    return NandBus_Read8(raw->dataAddress);
}

// ------------------------------------------------------------ chip enable

void Select(const RawNandFlash *raw)
{
    PIO_Clear(&raw->pinChipEnable);
}

void Release(const RawNandFlash *raw)
{
    PIO_Set(&raw->pinChipEnable);
}

// ------------------------------------------------------------ internal steps

bool IsBus16(const RawNandFlash *raw)
{
    return NandFlashModel_GetDataBusWidth(&raw->model) == 16;
}

// Waits until the chip is ready: on the ready/busy line when one is wired,
// else by polling bit 6 of the status register (the chip is then left in
// status output).
void WaitReady(const RawNandFlash *raw)
{
    if (raw->pinReadyBusy.mask != 0) {
        while (PIO_Get(&raw->pinReadyBusy) == 0) {
        }
    }
    else {
        WriteCommand(raw, NAND_CMD_STATUS);
        while ((ReadByte(raw) & NAND_STATUS_READY) == 0) {
        }
    }
}

// Whether the last program or erase succeeded: ready and not failed.
bool IsOperationComplete(const RawNandFlash *raw)
{
    WriteCommand(raw, NAND_CMD_STATUS);
    uint8_t status = ReadByte(raw);
    return (status & (NAND_STATUS_READY | NAND_STATUS_FAILED)) == NAND_STATUS_READY;
}

// Waits for the program or erase just confirmed, then releases the chip;
// true when it succeeded, else tryFailed is printed first.
bool FinishOperation(const RawNandFlash *raw, const char *tryFailed)
{
    WaitReady(raw);
    bool complete = IsOperationComplete(raw);
    if (!complete) {
        printf("%s", tryFailed);
    }
    Release(raw);
    return complete;
}

// Column cycles: one on a small-page chip, two (low byte first) on the
// large-page chips of 1 KiB to 8 KiB pages. On a 16-bit chip the column
// counts words.
void WriteColumnAddress(const RawNandFlash *raw, uint16_t column)
{
    if (IsBus16(raw)) {
        column >>= 1;
    }
    if (NandFlashModel_HasSmallBlocks(&raw->model)) {
        WriteAddress(raw, static_cast<uint8_t>(column & 0xFF));
        return;
    }
    uint32_t n = NandFlashModel_GetPageDataSize(&raw->model);
    while (n != 0) {
        WriteAddress(raw, static_cast<uint8_t>(column & 0xFF));
        column >>= 8;
        n >>= 8;
    }
}

// Row cycles: as many as the page count of the device has significant
// bytes, low byte first.
void WriteRowAddress(const RawNandFlash *raw, uint32_t row)
{
    uint32_t n = NandFlashModel_GetDeviceSizeInPages(&raw->model);
    while (n != 0) {
        WriteAddress(raw, static_cast<uint8_t>(row & 0xFF));
        row >>= 8;
        n >>= 8;
    }
}

// Moves size bytes from the data port into buffer: 8-bit accesses, or
// size / 2 little-endian 16-bit ones on a 16-bit chip.
void ReadData(const RawNandFlash *raw, uint8_t *buffer, uint32_t size)
{
    if (IsBus16(raw)) {
        uint16_t *words = reinterpret_cast<uint16_t *>(buffer);
        for (uint32_t i = 0; i < size / 2; i++) {
            words[i] = NandBus_Read16(raw->dataAddress);
        }
    }
    else {
        for (uint32_t i = 0; i < size; i++) {
            buffer[i] = NandBus_Read8(raw->dataAddress);
        }
    }
}

// Moves size bytes from buffer to the data port, as ReadData.
void WriteData(const RawNandFlash *raw, const uint8_t *buffer, uint32_t size)
{
    if (IsBus16(raw)) {
        const uint16_t *words = reinterpret_cast<const uint16_t *>(buffer);
        for (uint32_t i = 0; i < size / 2; i++) {
            NandBus_Write16(raw->dataAddress, words[i]);
        }
    }
    else {
        for (uint32_t i = 0; i < size; i++) {
            NandBus_Write8(raw->dataAddress, buffer[i]);
        }
    }
}

uint32_t RowOf(const RawNandFlash *raw, uint16_t block, uint16_t page)
{
    return static_cast<uint32_t>(block) * NandFlashModel_GetBlockSizeInPages(&raw->model) + page;
}

} // namespace

uint8_t RawNandFlash_Initialize(RawNandFlash *raw,
                                const NandFlashModel *model,
                                uint32_t commandAddress,
                                uint32_t addressAddress,
                                uint32_t dataAddress,
                                Pin pinChipEnable,
                                Pin pinReadyBusy)
{
    raw->commandAddress = commandAddress;
    raw->addressAddress = addressAddress;
    raw->dataAddress = dataAddress;
    raw->pinChipEnable = pinChipEnable;
    raw->pinReadyBusy = pinReadyBusy;

    RawNandFlash_Reset(raw);

    if (model != 0) {
        raw->model = *model;
        return NAND_RESULT_SUCCESS;
    }
    uint32_t chipId = RawNandFlash_ReadId(raw);
    if (NandFlashModel_Find(nandFlashModelList, NAND_NUMFLASHMODELS, chipId, &raw->model) != NAND_RESULT_SUCCESS) {
        printf("RawNandFlash_Initialize: Could not autodetect chip.\n\r");
        return NAND_RESULT_UNKNOWN_CHIP;
    }
    return NAND_RESULT_SUCCESS;
}

uint32_t RawNandFlash_ReadId(const RawNandFlash *raw)
{
    Select(raw);
    WriteCommand(raw, NAND_CMD_READID);
    WriteAddress(raw, 0);
    uint32_t chipId = ReadByte(raw);
    chipId |= static_cast<uint32_t>(ReadByte(raw)) << 8;
    chipId |= static_cast<uint32_t>(ReadByte(raw)) << 16;
    chipId |= static_cast<uint32_t>(ReadByte(raw)) << 24;
    Release(raw);
    return chipId;
}

void RawNandFlash_Reset(const RawNandFlash *raw)
{
    Select(raw);
    WriteCommand(raw, NAND_CMD_RESET);
    WaitReady(raw);
    Release(raw);
}

uint8_t RawNandFlash_EraseBlock(const RawNandFlash *raw, uint16_t block)
{
    for (int tries = 0; tries < NUMBER_OF_TRIES; tries++) {
        Select(raw);
        WriteCommand(raw, NAND_CMD_ERASE1);
        WriteRowAddress(raw, RowOf(raw, block, 0));
        WriteCommand(raw, NAND_CMD_ERASE2);
        if (FinishOperation(raw, "EraseBlock: Could not erase block.\n\r")) {
            return NAND_RESULT_SUCCESS;
        }
    }
    printf("RawNandFlash_EraseBlock: Failed to erase block after %d tries\n\r", NUMBER_OF_TRIES);
    return NAND_RESULT_BAD_BLOCK;
}

uint8_t RawNandFlash_WritePage(const RawNandFlash *raw,
                               uint16_t block,
                               uint16_t page,
                               const void *data,
                               const void *spare)
{
    if ((data == 0) && (spare == 0)) {
        return NAND_RESULT_SUCCESS;
    }
    uint16_t pageDataSize = NandFlashModel_GetPageDataSize(&raw->model);
    uint8_t spareSize = NandFlashModel_GetPageSpareSize(&raw->model);
    bool smallPages = NandFlashModel_HasSmallBlocks(&raw->model) != 0;

    for (int tries = 0; tries < NUMBER_OF_TRIES; tries++) {
        uint32_t row = RowOf(raw, block, page);
        Select(raw);
        if (data != 0) {
            if (smallPages) {
                // The read pointer may still aim at the spare area.
                WriteCommand(raw, NAND_CMD_READ1);
            }
            WriteCommand(raw, NAND_CMD_WRITE1);
            WriteColumnAddress(raw, 0);
            WriteRowAddress(raw, row);
            WriteData(raw, static_cast<const uint8_t *>(data), pageDataSize);
            if (spare != 0) {
                WriteData(raw, static_cast<const uint8_t *>(spare), spareSize);
            }
        }
        else {
            if (smallPages) {
                WriteCommand(raw, NAND_CMD_READ_SPARE);
                WriteCommand(raw, NAND_CMD_WRITE1);
                WriteColumnAddress(raw, 0);
            }
            else {
                WriteCommand(raw, NAND_CMD_WRITE1);
                WriteColumnAddress(raw, pageDataSize);
            }
            WriteRowAddress(raw, row);
            WriteData(raw, static_cast<const uint8_t *>(spare), spareSize);
        }
        WriteCommand(raw, NAND_CMD_WRITE2);
        if (FinishOperation(raw, "WritePage: Failed writing data area.\n\r")) {
            return NAND_RESULT_SUCCESS;
        }
    }
    printf("RawNandFlash_WritePage: Failed to write page after %d tries\n\r", NUMBER_OF_TRIES);
    return NAND_RESULT_BAD_BLOCK;
}

uint8_t RawNandFlash_ReadPage(const RawNandFlash *raw,
                              uint16_t block,
                              uint16_t page,
                              void *data,
                              void *spare)
{
    if ((data == 0) && (spare == 0)) {
        printf("RawNandFlash_ReadPage: At least one area must be read\n\r");
        while (1) {
        }
    }
    uint16_t pageDataSize = NandFlashModel_GetPageDataSize(&raw->model);
    uint8_t spareSize = NandFlashModel_GetPageSpareSize(&raw->model);
    bool smallPages = NandFlashModel_HasSmallBlocks(&raw->model) != 0;
    uint32_t row = RowOf(raw, block, page);

    Select(raw);
    WriteCommand(raw, NAND_CMD_READ1);
    WriteColumnAddress(raw, 0);
    WriteRowAddress(raw, row);
    if (!smallPages) {
        WriteCommand(raw, NAND_CMD_READ_CONFIRM);
    }
    WaitReady(raw);

    if (data != 0) {
        WriteCommand(raw, NAND_CMD_READ1);
        ReadData(raw, static_cast<uint8_t *>(data), pageDataSize);
    }

    if (smallPages) {
        WriteCommand(raw, NAND_CMD_READ_SPARE);
        WriteColumnAddress(raw, 0);
        WriteRowAddress(raw, row);
        WaitReady(raw);
    }
    else {
        WriteCommand(raw, NAND_CMD_RANDOM_OUT);
        WriteColumnAddress(raw, pageDataSize);
        WriteCommand(raw, NAND_CMD_RANDOM_OUT_2);
    }
    WaitReady(raw);

    if (spare != 0) {
        WriteCommand(raw, NAND_CMD_READ1);
        ReadData(raw, static_cast<uint8_t *>(spare), spareSize);
    }
    Release(raw);
    return NAND_RESULT_SUCCESS;
}
