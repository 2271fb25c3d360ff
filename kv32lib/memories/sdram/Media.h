// A storage medium as the mass-storage function sees it: four operation
// slots (write, read, flush, handler) and the address range the medium
// serves, so that the logical units above work on any kind of storage.
// The one medium of this package is the memory medium (MEDSdram.h), which
// completes every operation inside the call.

#ifndef KV32_MEMORIES_SDRAM_MEDIA_H
#define KV32_MEMORIES_SDRAM_MEDIA_H

#include <stdint.h>

// Medium states (Media.state); any other value: no medium present.
#define MED_ACCESS_READY 0
#define MED_ACCESS_BUSY  1

// Results of the medium operations.
#define MED_RESULT_SUCCESS 0 // done; the callback has been called
#define MED_RESULT_ERROR   1 // refused: bad alignment or out of range; no callback
#define MED_RESULT_BUSY    2 // refused: an operation is running; no callback

struct _Media;
typedef struct _Media Media;

// Completion of a read or write, called with the operation's argument.
typedef void (*MediaCallback)(void *argument, uint8_t status, uint8_t transferred,
                              uint8_t remaining);

typedef uint8_t (*Media_write)(Media *media, uint32_t address, void *data, uint32_t length,
                               MediaCallback callback, void *argument);
typedef uint8_t (*Media_read)(Media *media, uint32_t address, void *data, uint32_t length,
                              MediaCallback callback, void *argument);
typedef uint8_t (*Media_flush)(Media *media);
typedef void (*Media_handler)(Media *media);

// A transfer that a medium completes later (unused by the memory medium).
struct MEDTransfer {
    void *data;
    uint32_t address;
    uint32_t length;
    MediaCallback callback;
    void *argument;
};

struct _Media {
    Media_write write;
    Media_read read;
    Media_flush flush;     // may be null
    Media_handler handler; // may be null; nothing calls it
    uint32_t baseAddress;  // first address of the range
    uint32_t size;         // length of the range in bytes
    MEDTransfer transfer;
    void *interface;
    uint8_t state;
};

// Calls the medium's write slot (which must be set).
static inline uint8_t MED_Write(Media *media, uint32_t address, void *data, uint32_t length,
                                MediaCallback callback, void *argument)
{
    return media->write(media, address, data, length, callback, argument);
}

// Calls the medium's read slot (which must be set).
static inline uint8_t MED_Read(Media *media, uint32_t address, void *data, uint32_t length,
                               MediaCallback callback, void *argument)
{
    return media->read(media, address, data, length, callback, argument);
}

// Calls the flush slot when set; MED_RESULT_SUCCESS when it is not.
static inline uint8_t MED_Flush(Media *media)
{
    if (media->flush == 0) {
        return MED_RESULT_SUCCESS;
    }
    return media->flush(media);
}

#endif // KV32_MEMORIES_SDRAM_MEDIA_H
