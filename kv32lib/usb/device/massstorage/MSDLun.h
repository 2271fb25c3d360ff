// Logical units of the mass-storage function: a byte range of a medium
// served as numbered blocks of one size, with the unit's SCSI records
// (sense data, capacity data, the shared inquiry data) and its one-block
// buffer. Called by the SCSI command processor, one block at a time, in the
// foreground.

#ifndef KV32_USB_DEVICE_MASSSTORAGE_MSDLUN_H
#define KV32_USB_DEVICE_MASSSTORAGE_MSDLUN_H

#include <stdint.h>

#include <memories/sdram/Media.h>
#include <usb/device/core/USBD.h>
#include <usb/device/massstorage/SBC.h>

// Results of LUN_Read and LUN_Write.
#define LUN_RESULT_SUCCESS 0
#define LUN_RESULT_ERROR   2

// One logical unit, owned by the program. The program keeps: blockSize
// non-zero and a multiple of 4, size a non-zero multiple of blockSize,
// baseAddress + size within the medium, readWriteBuffer word-aligned and
// blockSize bytes long.
struct MSDLun {
    SBCInquiryData *inquiryData;
    unsigned char *readWriteBuffer;
    SBCRequestSenseData requestSenseData;
    SBCReadCapacity10Data readCapacityData;
    Media *media;
    uint32_t baseAddress; // offset of block 0 from the medium's baseAddress
    uint32_t size;        // bytes
    uint32_t blockSize;   // bytes
};

// The inquiry data shared by every unit; INQUIRY rewrites its additional
// length.
extern SBCInquiryData inquiryData;

// Sets up lun on media: sense data NO SENSE, capacity data from size and
// blockSize, the shared inquiry data. Called once by the program.
void LUN_Init(MSDLun *lun, Media *media, unsigned char *buffer, unsigned int baseAddress,
              unsigned int size, unsigned int blockSize);

// 1 when the length blocks from block blockAddress on all lie inside the
// unit, else 0. No product or sum is formed that could pass 32 bits, so a
// huge block address never aliases to a low block. Called by LUN_Read,
// LUN_Write and the SCSI layer's range check of a whole command.
uint8_t LUN_IsInside(const MSDLun *lun, unsigned int blockAddress, unsigned int length);

// Reads length blocks from block blockAddress into data. 0 when the medium
// accepted it (the memory medium has then run callback(argument, 0, 0, 0));
// 2 when the range lies beyond the unit or the medium refused, and the
// callback is not called.
uint8_t LUN_Read(MSDLun *lun, unsigned int blockAddress, void *data, unsigned int length,
                 TransferCallback callback, void *argument);

// Writes length blocks from data from block blockAddress on; results as
// LUN_Read.
uint8_t LUN_Write(MSDLun *lun, unsigned int blockAddress, void *data, unsigned int length,
                  TransferCallback callback, void *argument);

#endif // KV32_USB_DEVICE_MASSSTORAGE_MSDLUN_H
