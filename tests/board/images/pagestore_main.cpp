// Check image of the paged serial flash command routines: the
// pagestore-tester program's main module, its main renamed, with C entry
// points the host calls. main sets the program's SPI and flash driver
// instances up as the program does and returns; the host then calls in.

#define main pagestoreTesterMain
#include "../../../pagestore-tester-project/main.cpp"
#undef main

#include "test_image.h"

extern "C" {
unsigned char data[2200];

const char *t_Identify()
{
    const Kp63Desc *pDesc = KP63_FindDevice(&kp63, KP63_GetStatus(&kp63));
    return pDesc ? pDesc->name : 0;
}
unsigned int t_KP63_GetStatus() { return KP63_GetStatus(&kp63); }
unsigned int t_KP63_GetJedecId() { return KP63_GetJedecId(&kp63); }
void t_KP63_Read(unsigned int size, unsigned int address) { KP63_Read(&kp63, data, size, address); }
void t_KP63_Write(unsigned int size, unsigned int address) { KP63_Write(&kp63, data, size, address); }
void t_KP63_Erase(unsigned int address) { KP63_Erase(&kp63, address); }
void t_KP63_ReadNull() { KP63_Read(&kp63, 0, 1, 0); }
}

namespace {

void* const volatile keep[] = {
    KEEP(t_Identify), KEEP(t_KP63_GetStatus), KEEP(t_KP63_GetJedecId), KEEP(t_KP63_Read),
    KEEP(t_KP63_Write), KEEP(t_KP63_Erase), KEEP(t_KP63_ReadNull)};
}  // namespace

int main()
{
    setUpConsole();
    keepLinked(keep);
    PIO_Configure(pins, 4);
    AIC_ConfigureIT(AIC_SRC_SPI0, AIC_MODE_LEVEL_PRIO0, ISR_Spi);
    SPID_Configure(&spid, SPI0_REGS, AIC_SRC_SPI0);
    SPID_ConfigureCS(&spid, 0, CSR_PAGESTORE);
    KP63_Configure(&kp63, &spid, 0);
    AIC_EnableIT(AIC_SRC_SPI0);
    return 0;
}
