// Check image of the serial flash command routines: the spirom-tester
// program's main module, its main renamed, with C entry points the host
// calls. main sets the program's SPI and flash driver instances up as the
// program does and returns; the host then calls in.

#define main spiromTesterMain
#include "../../../spirom-tester-project/main.cpp"
#undef main

#include "test_image.h"

extern "C" {
unsigned char data[1024];

void t_Identify() { VR58_FindDevice(&vr58, VR58_ReadJedecId(&vr58)); }
void t_Forget() { vr58.pDesc = 0; }
unsigned int t_VR58_ReadStatus() { return VR58_ReadStatus(&vr58); }
unsigned int t_VR58_ReadJedecId() { return VR58_ReadJedecId(&vr58); }
unsigned int t_VR58_Unprotect() { return VR58_Unprotect(&vr58); }
unsigned int t_VR58_EraseChip() { return VR58_EraseChip(&vr58); }
unsigned int t_VR58_Write(unsigned int size, unsigned int address) { return VR58_Write(&vr58, data, size, address); }
unsigned int t_VR58_WriteNull() { return VR58_Write(&vr58, 0, 1, 0); }
void t_VR58_Read(unsigned int size, unsigned int address) { VR58_Read(&vr58, data, size, address); }
}

namespace {

void* const volatile keep[] = {
    KEEP(t_Identify), KEEP(t_Forget), KEEP(t_VR58_ReadStatus), KEEP(t_VR58_ReadJedecId), KEEP(t_VR58_Unprotect),
    KEEP(t_VR58_EraseChip), KEEP(t_VR58_Write), KEEP(t_VR58_WriteNull), KEEP(t_VR58_Read)};
}  // namespace

int main()
{
    setUpConsole();
    keepLinked(keep);
    PIO_Configure(pins, 4);
    AIC_ConfigureIT(AIC_SRC_SPI0, AIC_MODE_LEVEL_PRIO0, ISR_Spi);
    SPID_Configure(&spid, SPI0_REGS, AIC_SRC_SPI0);
    VR58_Configure(&vr58, &spid, 0);
    AIC_EnableIT(AIC_SRC_SPI0);
    return 0;
}
