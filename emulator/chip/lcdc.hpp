// LCD controller: the register block at 0x00600000 (a window on the system
// bus) and its frame buffer DMA, which feeds the board's 240 x 320 panel.
//
// Modelled registers, all 32-bit, read back as written:
//   DMA base address (+0x000), DMA frame configuration (+0x018: bits 0-22
//   frame size in words, bits 24-31 burst length - 1), DMA control (+0x01C:
//   bit 0 DMA on), control 1 (+0x800: pixel clock divider from bit 12),
//   control 2 (+0x804: bits 0-1 display type, 2 scan mode, 5-7 pixel size,
//   8-12 polarities, 15 clock mode, 31 memory format), timing 1 (+0x808:
//   vfp, vbp, vpw - 1, vhdly - 1), timing 2 (+0x80C: hbp - 1, hpw - 1,
//   hfp - 1), frame configuration (+0x810: bits 0-10 height - 1, 21-31
//   width - 1), FIFO threshold (+0x814), power control (+0x83C: bit 0 power,
//   1-7 guard time), contrast control (+0x840), contrast value (+0x844).
//   Every other offset of the 4 KiB window is refused.
//
// Frames: while the DMA is on, a frame starts when the DMA is switched on
// and then once every frame period, the pixel clock (master clock /
// (2 x (divider + 1))) times (width + hbp + hpw + hfp) pixel clocks a line
// times (height + vfp + vbp + vpw) lines. At each frame start the DMA takes
// the base address register; a base address written later is shown from
// the next frame on.
// We choose:
//  - the frame under way keeps its start when a timing, size or divider
//    register or the master clock changes; the frames after it follow the
//    new period;
//  - the picture is the frame buffer as it is in memory at the moment the
//    picture is taken, read from the address latched at the last frame
//    start; bytes past the DMA frame size, and bytes that the bus does not
//    give (an SDRAM not set up), show black;
//  - the panel shows black while the DMA is off, the power bit is 0, the
//    peripheral clock is off, or the pixel size field is not 24 bits
//    (0xA0): only the packed 24-bit format, bytes red, green, blue in
//    memory order, lines of `width` pixels without gaps, is decoded. The
//    power-on guard time, the polarities, the clock mode, the memory format
//    bit, the burst length, the FIFO threshold and the contrast PWM are
//    stored only.
//  - only the peripheral clock (identifier 21) gates the DMA: the power
//    manager model does not keep the controller's system clock bit (17),
//    which the set-up writes too;
//  - the board gives the DMA the SDRAM's contents only once the SDRAM
//    controller is up (or issuing its commands): before, SDRAM reads
//    give nothing and the panel shows black there.
// Left out: interrupts, the other DMA and controller registers, the
// other pixel formats and the palette.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "chip/peripheral.hpp"

namespace kv32 {

class Lcdc : public Peripheral {
public:
    static constexpr std::uint32_t kSize = 0x1000;
    static constexpr std::uint32_t DMABADDR = 0x000;   // DMA base address
    static constexpr std::uint32_t DMAFRMCFG = 0x018;  // DMA frame configuration
    static constexpr std::uint32_t DMACON = 0x01C;     // DMA control
    static constexpr std::uint32_t CON1 = 0x800;       // control 1
    static constexpr std::uint32_t CON2 = 0x804;       // control 2
    static constexpr std::uint32_t TIM1 = 0x808;       // timing 1 (vertical)
    static constexpr std::uint32_t TIM2 = 0x80C;       // timing 2 (horizontal)
    static constexpr std::uint32_t FRMCFG = 0x810;     // frame configuration
    static constexpr std::uint32_t FIFO = 0x814;       // FIFO threshold
    static constexpr std::uint32_t PWRCON = 0x83C;     // power control
    static constexpr std::uint32_t CTRSTCON = 0x840;   // contrast control
    static constexpr std::uint32_t CTRSTVAL = 0x844;   // contrast value

    // The registers, as traces name them and faults tell them apart.
    static constexpr Register kRegisters[] = {
        {"DMABADDR", DMABADDR, Register::RW},
        {"DMAFRMCFG", DMAFRMCFG, Register::RW},
        {"DMACON", DMACON, Register::RW},
        {"CON1", CON1, Register::RW},
        {"CON2", CON2, Register::RW},
        {"TIM1", TIM1, Register::RW},
        {"TIM2", TIM2, Register::RW},
        {"FRMCFG", FRMCFG, Register::RW},
        {"FIFO", FIFO, Register::RW},
        {"PWRCON", PWRCON, Register::RW},
        {"CTRSTCON", CTRSTCON, Register::RW},
        {"CTRSTVAL", CTRSTVAL, Register::RW},
    };

    static constexpr std::uint32_t kDmaconEnable = 1u << 0;
    static constexpr std::uint32_t kPwrconPowerOn = 1u << 0;
    static constexpr std::uint32_t kDmafrmcfgFrameSize = 0x007FFFFF;
    static constexpr unsigned kCon1DividerShift = 12;
    static constexpr std::uint32_t kCon2PixelSize = 0x7u << 5;
    static constexpr std::uint32_t kCon2PixelSize24 = 0x5u << 5;

    // The panel's size.
    static constexpr unsigned kPanelWidth = 240, kPanelHeight = 320;

    struct Wiring {
        // A DMA read of `size` bytes at bus address `address`; false when the
        // bus gives nothing there.
        std::function<bool(std::uint32_t address, void* data, std::size_t size)> readMemory;
    };

    Lcdc(Scheduler& sched, Wiring wiring);
    ~Lcdc() override;

    std::span<const Register> registers() const override { return kRegisters; }
    bool read(std::uint32_t offset, std::uint32_t& value) override;
    bool write(std::uint32_t offset, std::uint32_t value) override;

    // What the panel shows now: kPanelWidth x kPanelHeight pixels, top line
    // first, 3 bytes a pixel (red, green, blue).
    std::vector<std::uint8_t> picture();

    // The address latched at the last frame start (0 before any frame).
    std::uint32_t shownAddress();

    // Called at every frame start at which the DMA takes another frame
    // buffer than the one it showed (and at its first frame), with that
    // buffer's address: when a program switches its buffers. While it is
    // set, a base address written schedules an event at the next frame
    // start; without it the model schedules nothing.
    void onFrameBufferSwitch(std::function<void(std::uint32_t address)> f);
    // Length of a frame with the registers as they are now.
    Picos framePeriod() const;

private:
    // The peripheral clock's rate or gate changed: the frames count on at the new rate.
    void clockChanged() override { rebase(); }
    void catchUp();  // latch the base address at every frame start up to now
    void rebase();   // the period changes: the next frames count from the last start
    bool store(std::uint32_t offset, std::uint32_t value);
    void watchSwitch(Picos at);  // an event at that frame start that tells a switch
    void tellSwitch();

    Scheduler& sched_;
    Wiring wiring_;
    std::uint32_t dmabaddr_ = 0, dmafrmcfg_ = 0, dmacon_ = 0, con1_ = 0, con2_ = 0, tim1_ = 0, tim2_ = 0,
                  frmcfg_ = 0, fifo_ = 0, pwrcon_ = 0, ctrstcon_ = 0, ctrstval_ = 0;
    Picos period_ = kNever;  // the frame period for the registers and clock as they are
    Picos lastStart_ = 0;   // start of the last frame (valid while the DMA is on)
    std::uint32_t shown_ = 0;
    std::function<void(std::uint32_t)> onSwitch_;
    Scheduler::EventId switchEvent_ = 0;
    std::optional<std::uint32_t> told_;  // the buffer last told as switched to
};

}  // namespace kv32
