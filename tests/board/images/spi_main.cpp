// SPI flash driver check image: the SPI command driver, the serial flash and
// the paged serial flash drivers linked in, with C entry points the host
// calls. main sets the console, the SPI lines, the interrupt and the SPI
// driver up as the flash programs do, and returns; the host then calls in.

#include <board.h>
#include "test_image.h"
#include <components/spi-flash/kp63.h>
#include <components/spi-flash/spid.h>
#include <components/spi-flash/vr58.h>
#include <peripherals/aic/aic.h>

extern "C" {
Spid spid;
Vr58 vr58;
Kp63 kp63;
SpidCmd command;
// Command and data bytes of the commands the host sends through SPID
// directly, and the data buffer of the flash drivers' commands.
unsigned char cmdBytes[16];
unsigned char dataBytes[1024];
// What the completion callback saw.
volatile unsigned int callbacks;
volatile unsigned int callbackStatus;
void *volatile callbackArgument;

void ISR_Spi(void) { SPID_Handler(&spid); }

void recordCompletion(unsigned char status, void *pArgument)
{
    callbacks = callbacks + 1;
    callbackStatus = status;
    callbackArgument = pArgument;
}

// SPI command driver
unsigned int t_SPID_Send(unsigned int cmdSize, unsigned int dataSize, unsigned int withCallback)
{
    command.pCmd = cmdBytes;
    command.cmdSize = static_cast<unsigned char>(cmdSize);
    command.pData = dataBytes;
    command.dataSize = static_cast<unsigned short>(dataSize);
    command.spiCs = 0;
    command.callback = withCallback ? recordCompletion : 0;
    command.pArgument = reinterpret_cast<void *>(0x1234u);
    return SPID_SendCommand(&spid, &command);
}
unsigned int t_SPID_IsBusy() { return SPID_IsBusy(&spid); }
void t_SPID_Handler() { SPID_Handler(&spid); }
void t_SPID_Wait()
{
    while (SPID_IsBusy(&spid)) {
    }
}

// Serial flash driver
void t_VR58_Configure(unsigned int cs) { VR58_Configure(&vr58, &spid, static_cast<unsigned char>(cs)); }
unsigned int t_VR58_Send(unsigned int cmd, unsigned int cmdSize, unsigned int dataSize, unsigned int address)
{
    return VR58_SendCommand(&vr58, static_cast<unsigned char>(cmd), static_cast<unsigned char>(cmdSize), dataBytes,
                            dataSize, address, 0, 0);
}
const char *t_VR58_FindDevice(unsigned int jedecId)
{
    const Vr58Desc *pDesc = VR58_FindDevice(&vr58, jedecId);
    return pDesc ? pDesc->name : 0;
}
const char *t_VR58_Identified() { return vr58.pDesc ? vr58.pDesc->name : 0; }
unsigned char *t_VR58_CommandBytes() { return reinterpret_cast<unsigned char *>(vr58.pCmdBuffer); }

// Paged serial flash driver
void t_KP63_Configure() { KP63_Configure(&kp63, &spid, 0); }
unsigned int t_KP63_Send(unsigned int cmd, unsigned int cmdSize, unsigned int dataSize, unsigned int address)
{
    return KP63_SendCommand(&kp63, static_cast<unsigned char>(cmd), static_cast<unsigned char>(cmdSize), dataBytes,
                            dataSize, address, 0, 0);
}
const char *t_KP63_FindDevice(unsigned int status)
{
    const Kp63Desc *pDesc = KP63_FindDevice(&kp63, static_cast<unsigned char>(status));
    return pDesc ? pDesc->name : 0;
}
const char *t_KP63_Identified() { return kp63.pDesc ? kp63.pDesc->name : 0; }
unsigned char *t_KP63_CommandBytes() { return kp63.pCmdBuffer; }
}

namespace {

const Pin pins[] = {PINS_SPI0};

void* const volatile keep[] = {
    KEEP(t_SPID_Send), KEEP(t_SPID_IsBusy), KEEP(t_SPID_Handler), KEEP(t_SPID_Wait),
    KEEP(t_VR58_Configure), KEEP(t_VR58_Send), KEEP(t_VR58_FindDevice), KEEP(t_VR58_Identified), KEEP(t_VR58_CommandBytes),
    KEEP(t_KP63_Configure), KEEP(t_KP63_Send), KEEP(t_KP63_FindDevice), KEEP(t_KP63_Identified), KEEP(t_KP63_CommandBytes)};
}  // namespace

int main()
{
    setUpConsole();
    keepLinked(keep);
    PIO_Configure(pins, 4);
    AIC_ConfigureIT(AIC_SRC_SPI0, AIC_MODE_LEVEL_PRIO0, ISR_Spi);
    SPID_Configure(&spid, SPI0_REGS, AIC_SRC_SPI0);
    SPID_ConfigureCS(&spid, 0, 0x01016302);
    AIC_EnableIT(AIC_SRC_SPI0);
    return 0;
}
