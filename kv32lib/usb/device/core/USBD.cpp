// USB device port driver: endpoint and transfer engine (lower half), device
// states, port interrupt, power and connection (upper half).
//
// Control and status registers are changed with read-modify-writes that
// write both bank flags (bits 1 and 6) as 1, which leaves them as they are:
// a bank is released only by UDP_ClearRxFlag. Every change is followed by a
// poll until the port shows it.
//
// Choices where the port leaves room:
//  - Endpoint numbers above 5 (from a caller or a descriptor) do not exist:
//    transfers and stalls on them are refused, halts ignored, and a
//    descriptor naming one is not configured (with a warning).
//  - Configuring an endpoint clears its force stall and old type field, so
//    that an endpoint that was halted before SET_CONFIGURATION is idle in
//    the port as well as in its record.
//  - Data on a control endpoint that no read has asked for is dropped (its
//    bank released) instead of being held with the interrupt disabled:
//    nobody reads endpoint 0 outside the request hook, so holding it would
//    leave endpoint 0 deaf to the next SETUP packet.
//  - The FIFO reset pulse of USBD_ConfigureEndpoint and USBD_Unhalt also
//    sets the record's next bank to 0, as the reset brings the port back to
//    bank 0: otherwise, after an odd number of packets on a dual-bank OUT
//    endpoint, the engine would release the wrong bank and read the next
//    packet twice (a reconfiguration, or a halt cleared by the host).

#include "USBD.h"
#include "USBDCallbacks.h"

#include <board_registers.h>
#include <usb/common/core/USBGenericRequest.h>
#include <utility/led.h>
#include <utility/stdio.h>
#include <utility/trace.h>

namespace {

//------------------------------------------------------------------------------
// Registers
//------------------------------------------------------------------------------

const uint32_t UDP_GLBSTATE = UDP_REGS + 0x04;  // global state
const uint32_t UDP_FADDR = UDP_REGS + 0x08;     // function address
const uint32_t UDP_IER = UDP_REGS + 0x10;       // interrupt enable
const uint32_t UDP_IDR = UDP_REGS + 0x14;       // interrupt disable
const uint32_t UDP_IMR = UDP_REGS + 0x18;       // interrupt mask
const uint32_t UDP_ISR = UDP_REGS + 0x1C;       // interrupt status
const uint32_t UDP_ICR = UDP_REGS + 0x20;       // interrupt clear
const uint32_t UDP_RSTEP = UDP_REGS + 0x28;     // endpoint reset
const uint32_t UDP_CSR0 = UDP_REGS + 0x30;      // CSR of endpoint n at +4n
const uint32_t UDP_FDR0 = UDP_REGS + 0x50;      // FIFO of endpoint n at +4n
const uint32_t UDP_TXVC = UDP_REGS + 0x74;      // transceiver control

// Global state bits
const uint32_t GLBSTATE_FADDEN = 1u << 0;       // address enabled
const uint32_t GLBSTATE_CONFG = 1u << 1;        // configured
const uint32_t GLBSTATE_RSMINPR = 1u << 2;      // send resume

const uint32_t FADDR_FEN = 1u << 8;             // function enabled
const uint32_t TXVC_TXVDIS = 1u << 8;           // transceiver disabled

// Interrupt bits beyond the endpoints' (bits 0-5)
const uint32_t UDP_RXSUSP = 1u << 8;            // suspend
const uint32_t UDP_RXRSM = 1u << 9;             // resume
const uint32_t UDP_ENDBUSRES = 1u << 12;        // end of bus reset
const uint32_t UDP_WAKEUP = 1u << 13;           // wake-up

// CSR bits
const uint32_t CSR_TXCOMP = 1u << 0;            // packet sent
const uint32_t CSR_RX_DATA_BK0 = 1u << 1;       // data in bank 0
const uint32_t CSR_RXSETUP = 1u << 2;           // SETUP received
const uint32_t CSR_STALLSENT = 1u << 3;         // stall sent
const uint32_t CSR_TXPKTRDY = 1u << 4;          // transmit packet ready
const uint32_t CSR_FORCESTALL = 1u << 5;        // force stall
const uint32_t CSR_RX_DATA_BK1 = 1u << 6;       // data in bank 1
const uint32_t CSR_DIR = 1u << 7;               // control direction: IN
const uint32_t CSR_EPTYPE = 7u << 8;            // endpoint type
const uint32_t CSR_EPEDS = 1u << 15;            // endpoint enabled
const uint32_t CSR_BANKS = CSR_RX_DATA_BK0 | CSR_RX_DATA_BK1;

const unsigned CSR_EPTYPE_SHIFT = 8;
const unsigned CSR_DIRECTION_SHIFT = 10;
const unsigned CSR_RXBYTECNT_SHIFT = 16;
const uint32_t CSR_RXBYTECNT_MASK = 0x7FF;

const uint8_t NUM_ENDPOINTS = 6;
const uint16_t ENDPOINT0_SIZE = 8;

inline volatile unsigned int &Csr(uint8_t eptnum)
{
    return Reg(UDP_CSR0 + 4u * eptnum);
}

inline volatile unsigned int &Fifo(uint8_t eptnum)
{
    return Reg(UDP_FDR0 + 4u * eptnum);
}

// Sets bits of CSR n and waits until they read 1.
void SetCsr(uint8_t eptnum, uint32_t bits)
{
    uint32_t value = Csr(eptnum);
    Csr(eptnum) = value | bits | CSR_BANKS;
    while ((Csr(eptnum) & bits) != bits) {
    }
}

// Clears bits of CSR n and waits until they read 0.
void ClearCsr(uint8_t eptnum, uint32_t bits)
{
    uint32_t value = Csr(eptnum);
    Csr(eptnum) = (value & ~bits) | CSR_BANKS;
    while ((Csr(eptnum) & bits) != 0) {
    }
}

// A pulse on the endpoint's FIFO reset line.
void ResetFifo(uint8_t eptnum)
{
    Reg(UDP_RSTEP) = Reg(UDP_RSTEP) | (1u << eptnum);
    Reg(UDP_RSTEP) = Reg(UDP_RSTEP) & ~(1u << eptnum);
}

//------------------------------------------------------------------------------
// Endpoint records
//------------------------------------------------------------------------------

// Endpoint states
const uint8_t UDP_EPSTATE_DISABLED = 0;
const uint8_t UDP_EPSTATE_HALTED = 1;
const uint8_t UDP_EPSTATE_IDLE = 2;
const uint8_t UDP_EPSTATE_SENDING = 3;
const uint8_t UDP_EPSTATE_RECEIVING = 4;

// The transfer in progress on an endpoint, or the last one.
struct Transfer {
    // IN: next byte to copy into the FIFO; OUT: next free byte of the buffer.
    char *data;
    // IN: bytes in FIFO banks not yet acknowledged; OUT: bytes dropped.
    int32_t buffered;
    // IN: bytes acknowledged by the host; OUT: bytes stored.
    int32_t transferred;
    // IN: bytes not yet copied into the FIFO; OUT: free bytes of the buffer.
    int32_t remaining;
    TransferCallback callback;
    void *argument;
};

struct Endpoint {
    uint8_t state;          // UDP_EPSTATE_*
    uint8_t bank;           // the bank whose data flag is released next
    uint16_t size;          // maximum packet size
    Transfer transfer;
};

Endpoint endpoints[NUM_ENDPOINTS];

// Device state, and the one a suspended device returns to.
volatile uint8_t deviceState;
uint8_t previousDeviceState;

inline bool IsDualBank(uint8_t eptnum)
{
    return (eptnum != 0) && (eptnum != 3);
}

inline bool IsControl(uint8_t eptnum)
{
    return (Csr(eptnum) & CSR_EPTYPE) == 0;
}

inline bool IsBusy(const Endpoint &endpoint)
{
    return (endpoint.state == UDP_EPSTATE_SENDING) || (endpoint.state == UDP_EPSTATE_RECEIVING);
}

inline void EnableEndpointInterrupt(uint8_t eptnum)
{
    Reg(UDP_IER) = 1u << eptnum;
}

inline void DisableEndpointInterrupt(uint8_t eptnum)
{
    Reg(UDP_IDR) = 1u << eptnum;
}

//------------------------------------------------------------------------------
// Power
//------------------------------------------------------------------------------

void UDP_EnablePeripheralClock()
{
    Reg(PMC_PCER) = 1u << AIC_SRC_UDP;
}

void UDP_DisablePeripheralClock()
{
    Reg(PMC_PCDR) = 1u << AIC_SRC_UDP;
}

void UDP_EnableUsbClock()
{
    Reg(PMC_SCER) = PMC_SC_UDP;
}

void UDP_DisableUsbClock()
{
    Reg(PMC_SCDR) = PMC_SC_UDP;
}

void UDP_EnableTransceiver()
{
    Reg(UDP_TXVC) = Reg(UDP_TXVC) & ~TXVC_TXVDIS;
}

void UDP_DisableTransceiver()
{
    Reg(UDP_TXVC) = Reg(UDP_TXVC) | TXVC_TXVDIS;
}

//------------------------------------------------------------------------------
// Engine
//------------------------------------------------------------------------------

// Ends the transfer in progress on the endpoint, if there is one: the
// endpoint becomes idle, then the callback runs (so it may start the next
// transfer).
void UDP_EndOfTransfer(uint8_t eptnum, uint8_t status)
{
    Endpoint &endpoint = endpoints[eptnum];

    if (!IsBusy(endpoint)) {
        return;
    }
    DEBUG_TRACE("EoT ");
    endpoint.state = UDP_EPSTATE_IDLE;
    Transfer &transfer = endpoint.transfer;
    if (transfer.callback != 0) {
        transfer.callback(transfer.argument, status, static_cast<uint32_t>(transfer.transferred),
                          static_cast<uint32_t>(transfer.remaining + transfer.buffered));
    }
}

// Releases the bank whose data has been read, and on dual-bank endpoints
// moves on to the other one. The other bank's flag is written as 1: the
// host may fill that bank between the read and the write of the register,
// and a 0 written there would release its packet unread.
void UDP_ClearRxFlag(uint8_t eptnum)
{
    Endpoint &endpoint = endpoints[eptnum];

    if (endpoint.bank == 0) {
        Csr(eptnum) = (Csr(eptnum) | CSR_RX_DATA_BK1) & ~CSR_RX_DATA_BK0;
        while ((Csr(eptnum) & CSR_RX_DATA_BK0) != 0) {
        }
        if (IsDualBank(eptnum)) {
            endpoint.bank = 1;
        }
    }
    else {
        Csr(eptnum) = (Csr(eptnum) | CSR_RX_DATA_BK0) & ~CSR_RX_DATA_BK1;
        while ((Csr(eptnum) & CSR_RX_DATA_BK1) != 0) {
        }
        endpoint.bank = 0;
    }
}

// Copies the next packet (at most one maximum packet size) of an IN
// transfer into the FIFO.
void UDP_WritePayload(uint8_t eptnum)
{
    Endpoint &endpoint = endpoints[eptnum];
    Transfer &transfer = endpoint.transfer;

    int32_t count = endpoint.size;
    if (transfer.remaining < count) {
        count = transfer.remaining;
    }
    transfer.buffered += count;
    transfer.remaining -= count;
    while (count > 0) {
        Fifo(eptnum) = static_cast<uint8_t>(*transfer.data++);
        count--;
    }
}

// Copies count received bytes from the FIFO into the buffer of an OUT
// transfer; what does not fit is counted as dropped and left unread.
void UDP_ReadPayload(uint8_t eptnum, int32_t count)
{
    Transfer &transfer = endpoints[eptnum].transfer;

    if (count > transfer.remaining) {
        transfer.buffered += count - transfer.remaining;
        count = transfer.remaining;
    }
    transfer.remaining -= count;
    transfer.transferred += count;
    while (count > 0) {
        *transfer.data++ = static_cast<char>(Fifo(eptnum) & 0xFF);
        count--;
    }
}

// Reads the 8 bytes of a SETUP packet from endpoint 0's FIFO.
void UDP_ReadRequest(USBGenericRequest *pRequest)
{
    uint8_t *bytes = reinterpret_cast<uint8_t *>(pRequest);

    for (unsigned i = 0; i < sizeof(USBGenericRequest); i++) {
        bytes[i] = static_cast<uint8_t>(Fifo(0) & 0xFF);
    }
}

// All endpoint records back to the reset form, without callbacks.
void UDP_ResetEndpoints()
{
    for (uint8_t n = 0; n < NUM_ENDPOINTS; n++) {
        Endpoint &endpoint = endpoints[n];
        endpoint.state = UDP_EPSTATE_DISABLED;
        endpoint.bank = 0;
        endpoint.transfer.data = 0;
        endpoint.transfer.transferred = -1;
        endpoint.transfer.buffered = -1;
        endpoint.transfer.remaining = -1;
        endpoint.transfer.callback = 0;
        endpoint.transfer.argument = 0;
    }
}

// Endpoints 1 to 5 disabled; their transfers end with USBD_RESULT_ABORTED.
void UDP_DisableEndpoints()
{
    for (uint8_t n = 1; n < NUM_ENDPOINTS; n++) {
        UDP_EndOfTransfer(n, USBD_RESULT_ABORTED);
        endpoints[n].state = UDP_EPSTATE_DISABLED;
    }
}

// Whether the IN transfer is complete once its last loaded packet has been
// acknowledged. A control transfer always ends with a short packet.
uint8_t UDP_IsTransferFinished(uint8_t eptnum)
{
    const Endpoint &endpoint = endpoints[eptnum];
    const Transfer &transfer = endpoint.transfer;

    if (IsControl(eptnum)) {
        return transfer.buffered < endpoint.size;
    }
    return (transfer.buffered <= endpoint.size) && (transfer.remaining == 0);
}

// Serves one endpoint's interrupt: packet sent, bank data, SETUP and stall
// sent, in this order, as one reading of its CSR shows them.
void UDP_EndpointHandler(uint8_t eptnum)
{
    Endpoint &endpoint = endpoints[eptnum];
    Transfer &transfer = endpoint.transfer;
    const uint32_t status = Csr(eptnum);

    DEBUG_TRACE("Ept%d ", eptnum);

    // IN packet acknowledged
    if ((status & CSR_TXCOMP) != 0) {
        DEBUG_TRACE("Wr ");
        if (endpoint.state != UDP_EPSTATE_SENDING) {
            ClearCsr(eptnum, CSR_TXCOMP);
        }
        else if (UDP_IsTransferFinished(eptnum)) {
            DEBUG_TRACE("%d ", static_cast<int>(transfer.buffered));
            transfer.transferred += transfer.buffered;
            transfer.buffered = 0;
            if (!IsControl(eptnum)) {
                DisableEndpointInterrupt(eptnum);
            }
            UDP_EndOfTransfer(eptnum, USBD_RESULT_SUCCESS);
            ClearCsr(eptnum, CSR_TXCOMP);
        }
        else {
            DEBUG_TRACE("%d ", static_cast<int>(endpoint.size));
            transfer.transferred += endpoint.size;
            transfer.buffered -= endpoint.size;
            if (!IsDualBank(eptnum)) {
                UDP_WritePayload(eptnum);
                SetCsr(eptnum, CSR_TXPKTRDY);
                ClearCsr(eptnum, CSR_TXCOMP);
            }
            else {
                // The packet waiting in the other bank goes; the freed bank
                // takes the one after it.
                SetCsr(eptnum, CSR_TXPKTRDY);
                ClearCsr(eptnum, CSR_TXCOMP);
                UDP_WritePayload(eptnum);
            }
        }
    }

    // OUT data in a bank (one bank per call)
    if ((status & CSR_BANKS) != 0) {
        DEBUG_TRACE("Rd ");
        const int32_t count = static_cast<int32_t>((status >> CSR_RXBYTECNT_SHIFT) & CSR_RXBYTECNT_MASK);

        if (endpoint.state == UDP_EPSTATE_RECEIVING) {
            DEBUG_TRACE("%d ", static_cast<int>(count));
            UDP_ReadPayload(eptnum, count);
            UDP_ClearRxFlag(eptnum);
            if ((transfer.remaining == 0) || (count < endpoint.size)) {
                if (!IsControl(eptnum)) {
                    DisableEndpointInterrupt(eptnum);
                }
                UDP_EndOfTransfer(eptnum, USBD_RESULT_SUCCESS);
            }
        }
        else if (IsControl(eptnum) && (count == 0)) {
            // The host's zero-length status packet.
            DEBUG_TRACE("Ack ");
            UDP_ClearRxFlag(eptnum);
            UDP_EndOfTransfer(eptnum, USBD_RESULT_SUCCESS);
        }
        else if (((status & CSR_FORCESTALL) != 0) || IsControl(eptnum)) {
            DEBUG_TRACE("Disc ");
            UDP_ClearRxFlag(eptnum);
        }
        else {
            // Kept for the next USBD_Read, which enables the interrupt again.
            DEBUG_TRACE("Nak ");
            DisableEndpointInterrupt(eptnum);
        }
    }

    // SETUP packet
    if ((status & CSR_RXSETUP) != 0) {
        DEBUG_TRACE("Stp ");
        if (IsBusy(endpoint)) {
            UDP_EndOfTransfer(eptnum, USBD_RESULT_SUCCESS);
        }
        USBGenericRequest request;
        UDP_ReadRequest(&request);
        if (USBGenericRequest_GetDirection(&request) == 1) {
            SetCsr(eptnum, CSR_DIR);
        }
        ClearCsr(eptnum, CSR_RXSETUP);
        USBDCallbacks_RequestReceived(&request);
    }

    // Stall sent
    if ((status & CSR_STALLSENT) != 0) {
        DEBUG_TRACE("Sta ");
        ClearCsr(eptnum, CSR_STALLSENT);
        if (endpoint.state != UDP_EPSTATE_HALTED) {
            ClearCsr(eptnum, CSR_FORCESTALL);
        }
    }
}

} // namespace

//------------------------------------------------------------------------------
// Endpoints and transfers
//------------------------------------------------------------------------------

void USBD_ConfigureEndpoint(const USBEndpointDescriptor *pDescriptor)
{
    uint8_t eptnum = 0;
    uint32_t type = 0;
    uint32_t direction = 0;
    uint16_t size = ENDPOINT0_SIZE;

    if (pDescriptor != 0) {
        eptnum = USBEndpointDescriptor_GetNumber(pDescriptor);
        type = USBEndpointDescriptor_GetType(pDescriptor);
        direction = USBEndpointDescriptor_GetDirection(pDescriptor);
        size = USBEndpointDescriptor_GetMaxPacketSize(pDescriptor);
        if (eptnum >= NUM_ENDPOINTS) {
            printf("USBD_ConfigureEndpoint: Endpoint%d does not exist\n\r", eptnum);
            return;
        }
    }
    Endpoint &endpoint = endpoints[eptnum];
    endpoint.size = size;

    if (IsBusy(endpoint)) {
        UDP_EndOfTransfer(eptnum, USBD_RESULT_RESET);
    }
    endpoint.state = UDP_EPSTATE_IDLE;

    // The FIFO reset also brings the port back to bank 0 of a dual-bank
    // endpoint: the next bank to release is bank 0 again.
    ResetFifo(eptnum);
    endpoint.bank = 0;

    const uint32_t bits = (type << CSR_EPTYPE_SHIFT) | (direction << CSR_DIRECTION_SHIFT) | CSR_EPEDS;
    const uint32_t value = Csr(eptnum) & ~(CSR_EPTYPE | CSR_FORCESTALL);
    Csr(eptnum) = value | bits | CSR_BANKS;
    while ((Csr(eptnum) & bits) != bits) {
    }

    if (type == 0) {
        EnableEndpointInterrupt(eptnum);
    }
    DEBUG_TRACE("CfgEpt%d ", eptnum);
}

uint8_t USBD_Write(uint8_t eptnum, const void *pData, uint32_t size, TransferCallback callback,
                   void *pArgument)
{
    if (eptnum >= NUM_ENDPOINTS) {
        return USBD_RESULT_LOCKED;
    }
    Endpoint &endpoint = endpoints[eptnum];
    Transfer &transfer = endpoint.transfer;

    if (endpoint.state != UDP_EPSTATE_IDLE) {
        return USBD_RESULT_LOCKED;
    }
    DEBUG_TRACE("Write%d(%u) ", eptnum, static_cast<unsigned>(size));

    // The engine only reads an IN transfer's data.
    transfer.data = static_cast<char *>(const_cast<void *>(pData));
    transfer.remaining = static_cast<int32_t>(size);
    transfer.buffered = 0;
    transfer.transferred = 0;
    transfer.callback = callback;
    transfer.argument = pArgument;
    endpoint.state = UDP_EPSTATE_SENDING;

    while ((Csr(eptnum) & CSR_TXPKTRDY) != 0) {
    }
    UDP_WritePayload(eptnum);
    SetCsr(eptnum, CSR_TXPKTRDY);

    // The second packet waits in the other bank until the first is sent.
    if (IsDualBank(eptnum) && (transfer.remaining > 0)) {
        UDP_WritePayload(eptnum);
    }

    EnableEndpointInterrupt(eptnum);
    return USBD_RESULT_SUCCESS;
}

uint8_t USBD_Read(uint8_t eptnum, void *pData, uint32_t size, TransferCallback callback,
                  void *pArgument)
{
    if (eptnum >= NUM_ENDPOINTS) {
        return USBD_RESULT_LOCKED;
    }
    Endpoint &endpoint = endpoints[eptnum];
    Transfer &transfer = endpoint.transfer;

    if (endpoint.state != UDP_EPSTATE_IDLE) {
        return USBD_RESULT_LOCKED;
    }
    DEBUG_TRACE("Read%u(%u) ", static_cast<unsigned>(eptnum), static_cast<unsigned>(size));

    endpoint.state = UDP_EPSTATE_RECEIVING;
    transfer.data = static_cast<char *>(pData);
    transfer.remaining = static_cast<int32_t>(size);
    transfer.buffered = 0;
    transfer.transferred = 0;
    transfer.callback = callback;
    transfer.argument = pArgument;

    // A packet already waiting raises the interrupt at once.
    EnableEndpointInterrupt(eptnum);
    return USBD_RESULT_SUCCESS;
}

void USBD_Halt(uint8_t eptnum)
{
    if (eptnum >= NUM_ENDPOINTS) {
        return;
    }
    Endpoint &endpoint = endpoints[eptnum];

    if ((endpoint.state == UDP_EPSTATE_DISABLED) || (endpoint.state == UDP_EPSTATE_HALTED)) {
        return;
    }
    DEBUG_TRACE("Halt%d ", eptnum);
    UDP_EndOfTransfer(eptnum, USBD_RESULT_ABORTED);
    SetCsr(eptnum, CSR_FORCESTALL);
    endpoint.state = UDP_EPSTATE_HALTED;
    EnableEndpointInterrupt(eptnum);
}

void USBD_Unhalt(uint8_t eptnum)
{
    if (eptnum >= NUM_ENDPOINTS) {
        return;
    }
    Endpoint &endpoint = endpoints[eptnum];

    if (endpoint.state == UDP_EPSTATE_DISABLED) {
        return;
    }
    DEBUG_TRACE("Unhalt%d ", eptnum);
    endpoint.state = UDP_EPSTATE_IDLE;
    ClearCsr(eptnum, CSR_FORCESTALL);
    ResetFifo(eptnum);
    endpoint.bank = 0;  // the port starts again at bank 0
}

uint8_t USBD_IsHalted(uint8_t eptnum)
{
    if (eptnum >= NUM_ENDPOINTS) {
        return 0;
    }
    return endpoints[eptnum].state == UDP_EPSTATE_HALTED;
}

void USBD_DropReceived(uint8_t eptnum)
{
    if ((eptnum == 0) || (eptnum >= NUM_ENDPOINTS)
        || (endpoints[eptnum].state == UDP_EPSTATE_DISABLED)) {
        return;
    }
    // At most both banks; the host does not send while the caller runs.
    for (unsigned i = 0; (i < 2) && ((Csr(eptnum) & CSR_BANKS) != 0); i++) {
        UDP_ClearRxFlag(eptnum);
    }
}

uint8_t USBD_Stall(uint8_t eptnum)
{
    if ((eptnum >= NUM_ENDPOINTS) || (endpoints[eptnum].state != UDP_EPSTATE_IDLE)) {
        printf("USBD_Stall: Endpoint%d locked\n\r", eptnum);
        return USBD_RESULT_LOCKED;
    }
    DEBUG_TRACE("Stall%d ", eptnum);
    SetCsr(eptnum, CSR_FORCESTALL);
    return USBD_RESULT_SUCCESS;
}

//------------------------------------------------------------------------------
// Device
//------------------------------------------------------------------------------

void USBD_Init(void)
{
    DEBUG_TRACE("USBD_Init\n\r");

    UDP_ResetEndpoints();
    Reg(MATRIX_USBPULLUP) = Reg(MATRIX_USBPULLUP) & ~MATRIX_USBPULLUP_ON;

    deviceState = USBD_DEVSTATE_SUSPENDED;
    previousDeviceState = USBD_DEVSTATE_POWERED;

    UDP_EnablePeripheralClock();
    UDP_EnableUsbClock();

    Reg(UDP_IER) = UDP_WAKEUP;

    USBDCallbacks_Initialized();
}

void USBD_Connect(void)
{
    DEBUG_TRACE("Conn ");
    Reg(MATRIX_USBPULLUP) = Reg(MATRIX_USBPULLUP) | MATRIX_USBPULLUP_ON;
}

void USBD_Disconnect(void)
{
    DEBUG_TRACE("Disc ");
    Reg(MATRIX_USBPULLUP) = Reg(MATRIX_USBPULLUP) & ~MATRIX_USBPULLUP_ON;
    if (deviceState > USBD_DEVSTATE_POWERED) {
        deviceState = USBD_DEVSTATE_POWERED;
    }
}

void USBD_RemoteWakeUp(void)
{
    UDP_EnablePeripheralClock();
    UDP_EnableUsbClock();
    UDP_EnableTransceiver();
    DEBUG_TRACE("RWUp ");

    Reg(UDP_GLBSTATE) = Reg(UDP_GLBSTATE) | GLBSTATE_RSMINPR;
    Reg(UDP_GLBSTATE) = Reg(UDP_GLBSTATE) & ~GLBSTATE_RSMINPR;
}

void USBD_SetAddress(uint8_t address)
{
    DEBUG_TRACE("SetAddr(%d) ", address);

    Reg(UDP_FADDR) = address | FADDR_FEN;
    if (address != 0) {
        Reg(UDP_GLBSTATE) = GLBSTATE_FADDEN;
        deviceState = USBD_DEVSTATE_ADDRESSED;
    }
    else {
        Reg(UDP_GLBSTATE) = 0;
        deviceState = USBD_DEVSTATE_DEFAULT;
    }
}

void USBD_SetConfiguration(uint8_t cfgnum)
{
    DEBUG_TRACE("SetCfg(%d) ", cfgnum);

    if (cfgnum != 0) {
        deviceState = USBD_DEVSTATE_CONFIGURED;
        Reg(UDP_GLBSTATE) = Reg(UDP_GLBSTATE) | GLBSTATE_CONFG;
    }
    else {
        deviceState = USBD_DEVSTATE_ADDRESSED;
        Reg(UDP_GLBSTATE) = GLBSTATE_FADDEN;
        UDP_DisableEndpoints();
    }
}

uint8_t USBD_GetState(void)
{
    return deviceState;
}

uint8_t USBD_IsHighSpeed(void)
{
    return 0;
}

void USBD_InterruptHandler(void)
{
    uint32_t status = Reg(UDP_ISR) & Reg(UDP_IMR);

    // A suspended device listens to wake-up and resume only; everything
    // else pending (an end of bus reset included) is dropped.
    if (deviceState < USBD_DEVSTATE_POWERED) {
        status &= UDP_WAKEUP | UDP_RXRSM;
        Reg(UDP_ICR) = ~status;
    }
    if (status == 0) {
        return;
    }
    DEBUG_TRACE("Hlr ");

    if (deviceState >= USBD_DEVSTATE_POWERED) {
        LED_Set(USBD_LED_ACTIVITY);
    }

    if (status == UDP_RXSUSP) {
        DEBUG_TRACE("Susp ");
        Reg(UDP_IER) = UDP_WAKEUP | UDP_RXRSM;
        Reg(UDP_ICR) = UDP_RXSUSP;
        previousDeviceState = deviceState;
        deviceState = USBD_DEVSTATE_SUSPENDED;
        UDP_DisableTransceiver();
        UDP_DisablePeripheralClock();
        UDP_DisableUsbClock();
        USBDCallbacks_Suspended();
    }
    else if ((status & (UDP_WAKEUP | UDP_RXRSM)) != 0) {
        DEBUG_TRACE("Res ");
        USBDCallbacks_Resumed();
        if (deviceState == USBD_DEVSTATE_SUSPENDED) {
            UDP_EnablePeripheralClock();
            UDP_EnableUsbClock();
            deviceState = previousDeviceState;
            // Only a device the host has reset talks on the bus.
            if (deviceState > USBD_DEVSTATE_POWERED) {
                UDP_EnableTransceiver();
            }
        }
        Reg(UDP_ICR) = UDP_WAKEUP | UDP_RXRSM | UDP_RXSUSP;
        Reg(UDP_IDR) = UDP_WAKEUP | UDP_RXRSM;
    }
    else if ((status & UDP_ENDBUSRES) != 0) {
        DEBUG_TRACE("EoBRes ");
        deviceState = USBD_DEVSTATE_DEFAULT;
        UDP_EnableTransceiver();
        // Records first: transfers pending at the reset end without callback.
        UDP_ResetEndpoints();
        UDP_DisableEndpoints();
        USBD_ConfigureEndpoint(0);
        Reg(UDP_ICR) = UDP_WAKEUP | UDP_RXRSM | UDP_RXSUSP;
        Reg(UDP_IER) = UDP_RXSUSP;
        USBDCallbacks_Reset();
        Reg(UDP_ICR) = UDP_ENDBUSRES;
    }
    else {
        // Endpoints in ascending order; a suspend flagged with them stays
        // pending for the next call.
        bool first = true;
        for (uint8_t n = 0; n < NUM_ENDPOINTS; n++) {
            if ((status & (1u << n)) != 0) {
                if (!first) {
                    DEBUG_TRACE("\n\r  - ");
                }
                first = false;
                UDP_EndpointHandler(n);
            }
        }
    }

    DEBUG_TRACE("\n\r");
    if (deviceState >= USBD_DEVSTATE_POWERED) {
        LED_Clear(USBD_LED_ACTIVITY);
    }
}
