// Memory medium. Choice made beyond the bare range test: an operation is
// accepted only when it lies wholly inside [baseAddress, baseAddress +
// size), tested without forming a sum that could wrap past 32 bits, so a
// huge address or length never reaches memory outside the range.

#include <memories/sdram/MEDSdram.h>

#include <utility/stdio.h>
#include <utility/trace.h>

#include <stdint.h>

// Whether [address, address + length) lies inside the medium's range.
static bool MEDSdram_IsInside(const Media *media, uint32_t address, uint32_t length)
{
    // This test must come first, because the unsigned subtraction below would wrap for an address
    // under the base.
    if (address < media->baseAddress) {
        return false;
    }
    uint32_t offset = address - media->baseAddress;
    // The first comparison keeps size - offset from going below zero. With size 0x100000 and
    // offset 0xFFFFC, 4 bytes remain: length 4 is accepted and 8 refused. A length of zero exactly
    // at the end also passes.
    return offset <= media->size && length <= media->size - offset;
}

static uint8_t MEDSdram_Write(Media *media, uint32_t address, void *data, uint32_t length,
                              MediaCallback callback, void *argument)
{
    DEBUG_TRACE("I: MEDSdram_Write\n\r");
    // Every refusal returns before the state, the memory or the callback is touched, so the caller
    // must not wait for a completion after a result other than success.
    if (media->state != MED_ACCESS_READY) {
        printf("W: MEDSdram_Write: Media is busy\n\r");
        return MED_RESULT_BUSY;
    }
    if ((address & 3) != 0) {
        printf("W: MEDSdram_Write: Address must be dword-aligned\n\r");
        return MED_RESULT_ERROR;
    }
    if ((length & 3) != 0) {
        printf("W: MEDSdram_Write: Data length must be a multiple of 4 bytes\n\r");
        return MED_RESULT_ERROR;
    }
    if (!MEDSdram_IsInside(media, address, length)) {
        printf("W: MEDSdram_Write: Data too big\n\r");
        return MED_RESULT_ERROR;
    }
    media->state = MED_ACCESS_BUSY;
    // The volatile pointer makes each word a store of its own that the compiler may neither drop
    // nor merge.
    volatile uint32_t *destination = reinterpret_cast<uint32_t *>(static_cast<uintptr_t>(address));
    const uint32_t *source = static_cast<const uint32_t *>(data);
    for (uint32_t i = 0; i < length / 4; i++) {
        destination[i] = source[i];
    }
    // The state goes back to ready before the callback runs, so that the callback can start
    // another operation on this medium without being refused as busy.
    media->state = MED_ACCESS_READY;
    if (callback != 0) {
        callback(argument, 0, 0, 0);
    }
    return MED_RESULT_SUCCESS;
}

static uint8_t MEDSdram_Read(Media *media, uint32_t address, void *data, uint32_t length,
                             MediaCallback callback, void *argument)
{
    if (media->state != MED_ACCESS_READY) {
        printf("I: Media busy\n\r");
        return MED_RESULT_BUSY;
    }
    // No alignment test is needed here, because the copy below moves single bytes.
    if (!MEDSdram_IsInside(media, address, length)) {
        printf("W: MEDSdram_Read: Data too big: %u, 0x%08X\n\r", (unsigned int) length,
               (unsigned int) address);
        return MED_RESULT_ERROR;
    }
    media->state = MED_ACCESS_BUSY;
    const volatile uint8_t *source = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(address));
    uint8_t *destination = static_cast<uint8_t *>(data);
    for (uint32_t i = 0; i < length; i++) {
        destination[i] = source[i];
    }
    media->state = MED_ACCESS_READY;
    // A read of length zero copies nothing but still completes normally, callback included.
    if (callback != 0) {
        callback(argument, 0, 0, 0);
    }
    return MED_RESULT_SUCCESS;
}

void MEDSdram_Initialize(Media *media, unsigned int baseAddress, unsigned int size)
{
    printf("I: Sdram init\n\r");
    media->write = MEDSdram_Write;
    media->read = MEDSdram_Read;
    // With no flush slot, MED_Flush reports success at once, which fits a medium whose writes are
    // finished on return.
    media->flush = 0;
    media->handler = 0;
    media->baseAddress = baseAddress;
    media->size = size;
    media->transfer.data = 0;
    media->transfer.address = 0;
    media->transfer.length = 0;
    media->transfer.callback = 0;
    media->transfer.argument = 0;
    // Both operations refuse to run in another state, so this opens the medium once its slots and
    // range are in place.
    media->state = MED_ACCESS_READY;
}
