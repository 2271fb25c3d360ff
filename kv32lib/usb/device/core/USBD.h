// Driver of the chip's full-speed USB device port: device states, the port
// interrupt, power, connection and remote wake-up, and the endpoint and
// transfer engine underneath.
//
// Six endpoints, 0 to 5, each with a control and status register and a
// FIFO; endpoints 1, 2, 4 and 5 have two FIFO banks, 0 and 3 one. Endpoint 0
// is the 8-byte control endpoint, configured at every end of bus reset; the
// others are configured from endpoint descriptors on SET_CONFIGURATION.
//
// Transfers of any length run as sequences of packets: IN with USBD_Write,
// OUT with USBD_Read. Every transfer ends once, with a call of its
// TransferCallback carrying a USBD_RESULT_* status, except when the endpoint
// records are reset wholesale (USBD_Init, end of bus reset) or when
// USBD_Unhalt abandons it: then no callback runs. The callback runs in the
// context that ends the transfer (the USB interrupt, or the caller of
// USBD_Halt); the endpoint is idle during the call, so the callback may
// start the next transfer on it.
//
// Nothing is locked and no interrupt is masked: the functions run in the USB
// interrupt and in the foreground alike, and every wait for the port is a
// poll without time-out. Endpoint numbers above 5 do not exist on this port:
// USBD_Write, USBD_Read and USBD_Stall refuse them, the others ignore them.
//
// Debug traces (short tags, no line ends) are printed from the interrupt in
// the trace flavour of the library only; the warnings are printed in every
// build.

#ifndef KV32_USB_DEVICE_CORE_USBD_H
#define KV32_USB_DEVICE_CORE_USBD_H

#include <stdint.h>

#include <usb/common/core/USBEndpointDescriptor.h>

//------------------------------------------------------------------------------
// Device states (chapter 9). The order matters: a state of at least
// USBD_DEVSTATE_POWERED is a value of 2 or more.
//------------------------------------------------------------------------------

#define USBD_DEVSTATE_SUSPENDED     0
#define USBD_DEVSTATE_ATTACHED      1   // defined, never entered
#define USBD_DEVSTATE_POWERED       2
#define USBD_DEVSTATE_DEFAULT       3
#define USBD_DEVSTATE_ADDRESSED     4
#define USBD_DEVSTATE_CONFIGURED    5

//------------------------------------------------------------------------------
// Results of starting a transfer, and status passed to its callback.
//------------------------------------------------------------------------------

#define USBD_RESULT_SUCCESS         0   // started / ended normally
#define USBD_RESULT_LOCKED          1   // endpoint not idle: request refused
#define USBD_RESULT_ABORTED         2   // ended by a halt or by disabling the endpoint
#define USBD_RESULT_RESET           3   // ended because the endpoint was configured anew

//------------------------------------------------------------------------------
// Board LEDs in their USB roles (utility/led.h numbers): lit while the
// device is awake, and while the port interrupt runs.
//------------------------------------------------------------------------------

#ifndef USBD_LED_AWAKE
#define USBD_LED_AWAKE              0
#endif
#ifndef USBD_LED_ACTIVITY
#define USBD_LED_ACTIVITY           1
#endif

// Completion callback of a transfer: called once with the argument given
// when the transfer was started, the status (USBD_RESULT_*), the bytes
// transferred and the bytes remaining. For an IN transfer the last value
// counts the bytes the host never acknowledged; for an OUT transfer it is
// the free buffer space left or, when more arrived than fitted, the number
// of bytes dropped.
typedef void (*TransferCallback)(void *pArgument, uint8_t status, uint32_t transferred,
                                 uint32_t remaining);

//------------------------------------------------------------------------------
// Endpoints and transfers
//------------------------------------------------------------------------------

// Configures the endpoint that the descriptor names (number, type,
// direction, maximum packet size), or endpoint 0 as the 8-byte control
// endpoint when pDescriptor is null. A transfer in progress on the endpoint
// ends with USBD_RESULT_RESET; the endpoint is then idle and not stalled.
// Called by the bus-reset handling and by SET_CONFIGURATION, in the USB
// interrupt. A descriptor naming an endpoint above 5 is ignored with the
// warning "USBD_ConfigureEndpoint: Endpoint%d does not exist\n\r".
void USBD_ConfigureEndpoint(const USBEndpointDescriptor *pDescriptor);

// Starts an IN transfer of size bytes from pData on endpoint eptnum; size 0
// sends one zero-length packet. Returns USBD_RESULT_SUCCESS, or
// USBD_RESULT_LOCKED (nothing changes) when the endpoint is not idle. The
// first packet, and on dual-bank endpoints also the second, are copied out
// of pData before the call returns; the rest is read in the interrupt, so
// the buffer must stay valid until the callback unless it fits in those
// packets. On endpoint 0 a transfer whose length is a multiple of 8 (0
// included) ends with a zero-length packet; other endpoints never add one.
// callback may be null.
uint8_t USBD_Write(uint8_t eptnum, const void *pData, uint32_t size, TransferCallback callback,
                   void *pArgument);

// Arms an OUT transfer into the size bytes at pData on endpoint eptnum.
// Returns USBD_RESULT_SUCCESS, or USBD_RESULT_LOCKED when the endpoint is
// not idle. The transfer ends when the buffer is full or a short packet
// (zero-length included) arrives; bytes of the last packet that do not fit
// are dropped and counted in the callback's last argument. A packet that
// arrived before the call is taken at once. callback may be null.
uint8_t USBD_Read(uint8_t eptnum, void *pData, uint32_t size, TransferCallback callback,
                  void *pArgument);

// Halts the endpoint: a transfer in progress ends with USBD_RESULT_ABORTED
// (the callback runs in the caller's context) and every token is stalled
// until USBD_Unhalt. Does nothing on a disabled or already halted endpoint.
void USBD_Halt(uint8_t eptnum);

// Makes a halted (or any enabled) endpoint idle again and resets its FIFO; a
// transfer in progress is abandoned without a callback. Does nothing on a
// disabled endpoint.
void USBD_Unhalt(uint8_t eptnum);

// 1 when the endpoint is halted, else 0.
uint8_t USBD_IsHalted(uint8_t eptnum);

// Drops the packets that an OUT endpoint's FIFO banks hold and that no read
// has taken yet: data the port acknowledged before the call. The data
// toggle, a halt and a read in progress are left as they are (the read
// takes the packets that come after). For a class driver whose host has
// abandoned what it sent (the mass-storage class reset); called in the USB
// interrupt. Does nothing on endpoint 0 or a disabled endpoint.
void USBD_DropReceived(uint8_t eptnum);

// One stall answer on an idle endpoint (the refusal of a control request on
// endpoint 0): USBD_RESULT_SUCCESS, or USBD_RESULT_LOCKED with the warning
// "USBD_Stall: Endpoint%d locked\n\r" when the endpoint is not idle.
uint8_t USBD_Stall(uint8_t eptnum);

//------------------------------------------------------------------------------
// Device
//------------------------------------------------------------------------------

// Called once by a class driver's initialisation or a program, after
// USBDDriver_Initialize and before the device is connected: resets the
// endpoint records, switches the pull-up off, enters the suspended state
// (resuming to powered), switches the port's clocks on, enables the wake-up
// interrupt and calls USBDCallbacks_Initialized, which installs the port
// interrupt.
void USBD_Init(void);

// Switches the USB pull-up on: the host sees the device. Called by the
// programs' VBus handling (foreground and pin-change interrupt).
void USBD_Connect(void);

// Switches the USB pull-up off; a device above the powered state falls back
// to it. Endpoint records, pending transfers, clocks and transceiver are
// left as they are. Called by the programs' VBus handling.
void USBD_Disconnect(void);

// Signals remote wake-up to the host (a pulse of the send-resume bit) with
// the port's clocks and transceiver on. Called from the foreground, only
// after USBDDriver_IsRemoteWakeUpEnabled gave 1.
void USBD_RemoteWakeUp(void);

// Switches the port to the device address (addressed state; address 0:
// default state). Called when the status stage of SET_ADDRESS completes, in
// the USB interrupt.
void USBD_SetAddress(uint8_t address);

// Records the configuration: not 0, configured state; 0, addressed state
// with endpoints 1 to 5 disabled (their transfers end with
// USBD_RESULT_ABORTED). Called by SET_CONFIGURATION, in the USB interrupt.
void USBD_SetConfiguration(uint8_t cfgnum);

// The current device state (USBD_DEVSTATE_*). Polled by the programs'
// main loops.
uint8_t USBD_GetState(void);

// Always 0: the port runs at full speed only.
uint8_t USBD_IsHighSpeed(void);

// The port interrupt handler, installed on AIC_SRC_UDP by
// USBDCallbacks_Initialized: suspend, resume and wake-up, end of bus reset,
// endpoint activity.
void USBD_InterruptHandler(void);

#endif // KV32_USB_DEVICE_CORE_USBD_H
