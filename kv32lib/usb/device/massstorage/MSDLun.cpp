// Logical units. The caller's TransferCallback reaches the medium's
// MediaCallback through one completion record of this module: the unit
// passes LUN_Completed with that record, which calls the caller back with
// its argument and zero status and counts. Operations run one at a time
// from one context, so one record serves every unit.

#include <usb/device/massstorage/MSDLun.h>

#include <utility/stdio.h>
#include <utility/trace.h>

// Turns block numbers of a unit into byte addresses on its medium and starts the medium's
// transfers. LUN_Init must fill a unit before any other call, since the range check and the
// address sums rest on its size, blockSize and media. LUN_Read and LUN_Write then check the range,
// record the caller's callback and hand the request to the medium. The inquiry data is writable
// and shared, so a length stored for one unit shows in all of them.
SBCInquiryData inquiryData = {
    0x00, 0x00,  // direct-access block device, connected
    0x00, 0x01,  // removable medium
    0x06,        // version
    0x02, 0, 0, 0, // response data format 2
    91,          // additional length
    0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0,
    0, 0, 0,
    {'Q', 'U', 'A', 'R', 'N', ' ', ' ', ' '},
    {'M', 'a', 's', 's', ' ', 'S', 't', 'o', 'r', 'a', 'g', 'e', ' ', 'M', 'S', 'D'},
    {'0', '.', '0', '1'},
    {'M', 'a', 's', 's', ' ', 'S', 't', 'o', 'r', 'a', 'g', 'e', ' ',
     'E', 'x', 'a', 'm', 'p', 'l', 'e'},
    0,
    0,
    {{0xC0, 0x04}},
    {0},
};

struct LUNCompletion {
    TransferCallback callback;
    void *argument;
};

static LUNCompletion completion;

// In a READ(10) the recorded callback is SBC_Completed and its argument the command's MSDTransfer,
// so this call raises the semaphore that SBC_STEP_WAIT_READ takes.
static void LUN_Completed(void *argument, uint8_t status, uint8_t transferred, uint8_t remaining)
{
    (void) status;
    (void) transferred;
    (void) remaining;
    const LUNCompletion *pCompletion = static_cast<const LUNCompletion *>(argument);
    if (pCompletion->callback != 0) {
        pCompletion->callback(pCompletion->argument, 0, 0, 0);
    }
}

uint8_t LUN_IsInside(const MSDLun *lun, unsigned int blockAddress, unsigned int length)
{
    uint32_t blocks = lun->size / lun->blockSize;
    // The first test keeps the subtraction from wrapping. With 2048 blocks, address 2047 and
    // length 1 pass (1 <= 1), address 2048 passes only with length 0, and 0xFFFFFFFF fails at
    // once.
    return (blockAddress <= blocks && length <= blocks - blockAddress) ? 1 : 0;
}

void LUN_Init(MSDLun *lun, Media *media, unsigned char *buffer, unsigned int baseAddress,
              unsigned int size, unsigned int blockSize)
{
    printf("I: LUN init\n\r");

    // Clears the whole record first, so that the additional sense codes, not set below, start at
    // zero beside NO SENSE.
    uint8_t *sense = reinterpret_cast<uint8_t *>(&lun->requestSenseData);
    for (unsigned int i = 0; i < sizeof(lun->requestSenseData); i++) {
        sense[i] = 0;
    }
    lun->requestSenseData.bResponseCode = 0x70;
    lun->requestSenseData.isValid = 1;
    lun->requestSenseData.bSenseKey = SBC_SENSE_KEY_NO_SENSE;
    lun->requestSenseData.bAdditionalSenseLength = 12;

    lun->media = media;
    lun->baseAddress = baseAddress;
    lun->size = size;
    lun->blockSize = blockSize;
    lun->readWriteBuffer = buffer;
    lun->inquiryData = &inquiryData;

    // Capacity data carries the address of the last block, not the count: 1048576 bytes in
    // 512-byte blocks give 2047. A zero size would wrap to 0xFFFFFFFF.
    SBC_SetDword(lun->readCapacityData.pLogicalBlockAddress, size / blockSize - 1);
    SBC_SetDword(lun->readCapacityData.pLogicalBlockLength, blockSize);
}

uint8_t LUN_Read(MSDLun *lun, unsigned int blockAddress, void *data, unsigned int length,
                 TransferCallback callback, void *argument)
{
    if (!LUN_IsInside(lun, blockAddress, length)) {
        printf("W: LUN_Read: Data too big\n\r");
        return LUN_RESULT_ERROR;
    }
    DEBUG_TRACE("LUNRead(%u) ", blockAddress);
    // The range check above bounds the product by the unit's size. For example, unit offset 0x1000
    // and block 3 of 512 bytes give the medium's base + 0x1600.
    uint32_t address = lun->media->baseAddress + lun->baseAddress + blockAddress * lun->blockSize;
    // Must be set before MED_Read, because the memory medium completes inside that call and
    // LUN_Completed reads this record.
    completion.callback = callback;
    completion.argument = argument;
    if (MED_Read(lun->media, address, data, length * lun->blockSize, LUN_Completed, &completion)
        != MED_RESULT_SUCCESS) {
        printf("W: LUN_Read: Cannot read media\n\r");
        return LUN_RESULT_ERROR;
    }
    return LUN_RESULT_SUCCESS;
}

uint8_t LUN_Write(MSDLun *lun, unsigned int blockAddress, void *data, unsigned int length,
                  TransferCallback callback, void *argument)
{
    DEBUG_TRACE("LUNWrite(%u) ", blockAddress);
    if (!LUN_IsInside(lun, blockAddress, length)) {
        printf("W: LUN_Write: Data too big\n\r");
        return LUN_RESULT_ERROR;
    }
    uint32_t address = lun->media->baseAddress + lun->baseAddress + blockAddress * lun->blockSize;
    // As in LUN_Read, the record has to be ready before the medium is called. SBC_Write10 receives
    // the next block into the same buffer only after it has taken this completion.
    completion.callback = callback;
    completion.argument = argument;
    if (MED_Write(lun->media, address, data, length * lun->blockSize, LUN_Completed, &completion)
        != MED_RESULT_SUCCESS) {
        printf("W: LUN_Write: Cannot write media\n\r");
        return LUN_RESULT_ERROR;
    }
    return LUN_RESULT_SUCCESS;
}
