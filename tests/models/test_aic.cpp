// Interrupt controller model, driven directly: the register writes the
// firmware makes, source inputs set from the test, the vector register read
// as the interrupt entry stub reads it, and the nIRQ and nFIQ lines.
#include <gtest/gtest.h>

#include <cstdint>

#include "chip/aic.hpp"

namespace kv32 {
namespace {

// Register offsets from the controller's base.
constexpr std::uint32_t SMR0 = 0x000;   // source mode 0 (source n at +4n)
constexpr std::uint32_t SVR0 = 0x080;   // source vector 0 (source n at +4n)
constexpr std::uint32_t IVR = 0x100;    // interrupt vector register (read: acknowledge)
constexpr std::uint32_t IECR = 0x120;   // enable command
constexpr std::uint32_t IDCR = 0x124;   // disable command
constexpr std::uint32_t ICCR = 0x128;   // clear command
constexpr std::uint32_t EOICR = 0x130;  // end of interrupt
constexpr std::uint32_t SPU = 0x134;    // spurious vector
// Modelled registers that the firmware does not use, at their places in the
// block between the vector register and the enable command.
constexpr std::uint32_t FVR = 0x104;    // FIQ vector
constexpr std::uint32_t ISR = 0x108;    // number of the source being served
constexpr std::uint32_t IPR = 0x10C;    // pending sources
constexpr std::uint32_t IMR = 0x110;    // enabled sources
constexpr std::uint32_t CISR = 0x114;   // core lines: bit 0 nFIQ, bit 1 nIRQ
constexpr std::uint32_t ISCR = 0x12C;   // set command (edge sources)

constexpr std::uint32_t kLevel = 0x00;        // level-sensitive (trigger field 0)
constexpr std::uint32_t kHighLevel = 0x40;    // trigger field 2: also level
constexpr std::uint32_t kEdge = 0x20;         // trigger field 1: edge
constexpr std::uint32_t kPositiveEdge = 0x60; // trigger field 3: edge
constexpr std::uint32_t kSpurious = 0x5B0;
constexpr std::uint32_t kFiqHandler = 0xF10;
constexpr std::uint32_t kDefaultIrq = 0xD00;

constexpr std::uint32_t handler(unsigned source) { return 0x1000 + 0x10 * source; }

struct AicTest : ::testing::Test {
    Aic aic;

    std::uint32_t rd(std::uint32_t off)
    {
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(aic.read(off, v)) << "offset " << off;
        return v;
    }
    void wr(std::uint32_t off, std::uint32_t v) { EXPECT_TRUE(aic.write(off, v)) << "offset " << off; }

    // The interrupt-controller part of the low-level initialisation.
    void lowLevelInit()
    {
        wr(IDCR, 0xFFFFFFFF);
        wr(SVR0, kFiqHandler);
        for (unsigned s = 1; s < 31; ++s) wr(SVR0 + 4 * s, kDefaultIrq);
        wr(SPU, kSpurious);
        for (int i = 0; i < 8; ++i) wr(EOICR, 0);
    }
    // The driver's ConfigureIT, register by register, then EnableIT.
    void configure(unsigned source, std::uint32_t mode)
    {
        wr(IDCR, 1u << source);
        wr(SMR0 + 4 * source, mode);
        wr(SVR0 + 4 * source, handler(source));
        wr(ICCR, 1u << source);
    }
    void install(unsigned source, std::uint32_t mode)
    {
        configure(source, mode);
        wr(IECR, 1u << source);
    }
    std::uint32_t acknowledge() { return rd(IVR); }
    void endOfInterrupt() { wr(EOICR, 0); }
};

TEST_F(AicTest, LowLevelInitLeavesEverythingDisabledWithDefaultVectorsAndSource31Untouched)
{
    wr(SVR0 + 4 * 31, 0x31313131);
    wr(IECR, 0xFFFFFFFF);
    lowLevelInit();
    EXPECT_EQ(rd(IMR), 0u);
    EXPECT_EQ(rd(SVR0), kFiqHandler);
    for (unsigned s = 1; s < 31; ++s) EXPECT_EQ(rd(SVR0 + 4 * s), kDefaultIrq) << s;
    EXPECT_EQ(rd(SVR0 + 4 * 31), 0x31313131u);
    EXPECT_EQ(rd(SPU), kSpurious);
    EXPECT_EQ(aic.stackDepth(), 0u);  // eight ends of interrupt with nothing in service
    EXPECT_FALSE(aic.irqLine());
    EXPECT_EQ(acknowledge(), kSpurious);
}

TEST_F(AicTest, ConfigureItLeavesAnEnabledSourceDisabledWithItsModeAndVector)
{
    lowLevelInit();
    wr(IECR, 1u << 17);
    aic.setSourceLevel(17, true);
    EXPECT_TRUE(aic.irqLine());

    configure(17, 0x05);
    EXPECT_EQ(rd(IMR) & (1u << 17), 0u);
    EXPECT_EQ(rd(SMR0 + 4 * 17), 0x05u);
    EXPECT_EQ(rd(SVR0 + 4 * 17), handler(17));
    EXPECT_FALSE(aic.irqLine());
    // A level source whose input is still active stays pending after the clear.
    EXPECT_NE(rd(IPR) & (1u << 17), 0u);
}

TEST_F(AicTest, LevelSourceIsPendingExactlyWhileItsInputIsActive)
{
    for (std::uint32_t mode : {kLevel, kHighLevel}) {
        SCOPED_TRACE(mode);
        install(2, mode);
        aic.setSourceLevel(2, true);
        EXPECT_EQ(rd(IPR), 1u << 2);
        EXPECT_TRUE(aic.irqLine());
        wr(ICCR, 1u << 2);  // cannot clear a level request
        EXPECT_EQ(rd(IPR), 1u << 2);
        aic.setSourceLevel(2, false);
        EXPECT_EQ(rd(IPR), 0u);
        EXPECT_FALSE(aic.irqLine());
        wr(ISCR, 1u << 2);  // nor set one
        EXPECT_EQ(rd(IPR), 0u);
    }
}

TEST_F(AicTest, PendingButDisabledSourceShowsInPendingOnlyAndRaisesNoLine)
{
    configure(3, kLevel);
    aic.setSourceLevel(3, true);
    EXPECT_EQ(rd(IPR), 1u << 3);
    EXPECT_FALSE(aic.irqLine());
    EXPECT_EQ(acknowledge(), 0u);  // spurious vector never set: 0
    wr(IECR, 1u << 3);
    EXPECT_TRUE(aic.irqLine());
}

TEST_F(AicTest, VectorReadDropsIrqUntilEndOfInterruptThenRisesAgainIfStillActive)
{
    lowLevelInit();
    install(1, kLevel);
    aic.setSourceLevel(1, true);
    ASSERT_TRUE(aic.irqLine());
    EXPECT_EQ(rd(CISR), 2u);

    EXPECT_EQ(acknowledge(), handler(1));
    EXPECT_FALSE(aic.irqLine());
    EXPECT_EQ(rd(CISR), 0u);
    EXPECT_EQ(rd(ISR), 1u);
    EXPECT_EQ(acknowledge(), kSpurious);  // a second read while in service serves nothing
    EXPECT_EQ(aic.stackDepth(), 1u);

    endOfInterrupt();  // handler returned without clearing its peripheral
    EXPECT_TRUE(aic.irqLine());
    EXPECT_EQ(acknowledge(), handler(1));
    aic.setSourceLevel(1, false);  // this time it does
    endOfInterrupt();
    EXPECT_FALSE(aic.irqLine());
    EXPECT_EQ(aic.stackDepth(), 0u);
}

TEST_F(AicTest, SourceThatWentInactiveBeforeTheVectorReadGivesTheSpuriousVector)
{
    lowLevelInit();
    install(10, kLevel);
    aic.setSourceLevel(10, true);
    ASSERT_TRUE(aic.irqLine());
    aic.setSourceLevel(10, false);  // between the core seeing nIRQ and the read
    EXPECT_FALSE(aic.irqLine());
    EXPECT_EQ(acknowledge(), kSpurious);
    EXPECT_EQ(aic.stackDepth(), 0u);
    endOfInterrupt();  // the stub ends the spurious interrupt as any other
    EXPECT_EQ(aic.stackDepth(), 0u);
    EXPECT_FALSE(aic.irqLine());
}

TEST_F(AicTest, HighestPriorityWinsAndTheLowestNumberAmongEquals)
{
    lowLevelInit();
    install(4, 3);
    install(9, 6);
    install(12, 6);
    install(17, 1);
    for (unsigned s : {4u, 9u, 12u, 17u}) aic.setSourceLevel(s, true);
    EXPECT_EQ(acknowledge(), handler(9));
    EXPECT_EQ(rd(ISR), 9u);
    // Same level as the one in service: it waits for the end of interrupt.
    EXPECT_FALSE(aic.irqLine());
    aic.setSourceLevel(9, false);
    endOfInterrupt();
    EXPECT_EQ(acknowledge(), handler(12));
    aic.setSourceLevel(12, false);
    endOfInterrupt();
    EXPECT_EQ(acknowledge(), handler(4));
    aic.setSourceLevel(4, false);
    endOfInterrupt();
    EXPECT_EQ(acknowledge(), handler(17));
}

TEST_F(AicTest, HigherPriorityNestsAndTheInterruptedLevelResumesAfterItsEnd)
{
    lowLevelInit();
    install(2, 1);
    install(10, 5);
    aic.setSourceLevel(2, true);
    EXPECT_EQ(acknowledge(), handler(2));
    EXPECT_FALSE(aic.irqLine());

    aic.setSourceLevel(10, true);  // arrives inside the handler of source 2
    EXPECT_TRUE(aic.irqLine());
    EXPECT_EQ(acknowledge(), handler(10));
    EXPECT_EQ(aic.stackDepth(), 2u);
    EXPECT_EQ(rd(ISR), 10u);

    // A lower priority than the one in service does not nest.
    install(3, 3);
    aic.setSourceLevel(3, true);
    EXPECT_FALSE(aic.irqLine());

    aic.setSourceLevel(10, false);
    endOfInterrupt();
    EXPECT_EQ(rd(ISR), 2u);
    EXPECT_TRUE(aic.irqLine());  // 3 is above 2's priority 1
    EXPECT_EQ(acknowledge(), handler(3));
    EXPECT_EQ(aic.stackDepth(), 2u);
    aic.setSourceLevel(3, false);
    endOfInterrupt();
    aic.setSourceLevel(2, false);
    endOfInterrupt();
    EXPECT_EQ(aic.stackDepth(), 0u);
    EXPECT_FALSE(aic.irqLine());
    endOfInterrupt();  // one too many: harmless
    EXPECT_EQ(aic.stackDepth(), 0u);
}

TEST_F(AicTest, EdgeSourceLatchesTheActiveEdgeAndTheVectorReadTakesIt)
{
    for (std::uint32_t mode : {kEdge, kPositiveEdge}) {
        SCOPED_TRACE(mode);
        lowLevelInit();
        install(17, mode);
        aic.setSourceLevel(17, true);
        aic.setSourceLevel(17, false);  // a pulse is enough
        EXPECT_EQ(rd(IPR), 1u << 17);
        EXPECT_TRUE(aic.irqLine());
        EXPECT_EQ(acknowledge(), handler(17));
        EXPECT_EQ(rd(IPR), 0u);
        endOfInterrupt();
        EXPECT_FALSE(aic.irqLine());

        aic.setSourceLevel(17, true);
        aic.setSourceLevel(17, true);  // staying active is no new edge
        EXPECT_EQ(acknowledge(), handler(17));
        endOfInterrupt();
        EXPECT_FALSE(aic.irqLine());
        aic.setSourceLevel(17, false);
    }
}

TEST_F(AicTest, EdgeSourceSetAndClearCommands)
{
    lowLevelInit();
    install(5, kEdge | 2);
    wr(ISCR, 1u << 5);
    EXPECT_EQ(rd(IPR), 1u << 5);
    EXPECT_TRUE(aic.irqLine());
    wr(ICCR, 1u << 5);
    EXPECT_EQ(rd(IPR), 0u);
    EXPECT_FALSE(aic.irqLine());
    EXPECT_EQ(acknowledge(), kSpurious);

    // ConfigureIT's clear drops a request latched before it.
    wr(ISCR, 1u << 5);
    configure(5, kEdge | 2);
    wr(IECR, 1u << 5);
    EXPECT_EQ(rd(IPR), 0u);
    EXPECT_FALSE(aic.irqLine());
}

TEST_F(AicTest, SwitchingASourceBackToLevelFollowsItsInputAgain)
{
    install(6, kEdge);
    wr(ISCR, 1u << 6);
    wr(SMR0 + 4 * 6, kLevel);  // input is inactive
    EXPECT_EQ(rd(IPR), 0u);
    aic.setSourceLevel(6, true);
    wr(SMR0 + 4 * 6, kEdge);
    wr(SMR0 + 4 * 6, kLevel);
    EXPECT_EQ(rd(IPR), 1u << 6);
}

TEST_F(AicTest, SourceZeroDrivesNfiqNotNirq)
{
    lowLevelInit();
    install(0, kLevel);
    aic.setSourceLevel(0, true);
    EXPECT_TRUE(aic.fiqLine());
    EXPECT_FALSE(aic.irqLine());
    EXPECT_EQ(rd(CISR), 1u);
    EXPECT_EQ(rd(FVR), handler(0));
    EXPECT_EQ(acknowledge(), kSpurious);  // the IRQ vector never hands out source 0
    wr(IDCR, 1u);
    EXPECT_FALSE(aic.fiqLine());
    EXPECT_EQ(rd(FVR), kSpurious);
    wr(IECR, 1u);
    aic.setSourceLevel(0, false);
    EXPECT_FALSE(aic.fiqLine());
}

TEST_F(AicTest, EdgeFiqIsTakenByTheFiqVectorRead)
{
    lowLevelInit();
    install(0, kEdge);
    aic.setSourceLevel(0, true);
    EXPECT_TRUE(aic.fiqLine());
    EXPECT_EQ(rd(FVR), handler(0));
    EXPECT_FALSE(aic.fiqLine());
    EXPECT_EQ(rd(IPR), 0u);
    EXPECT_EQ(rd(FVR), kSpurious);
}

TEST_F(AicTest, ModeKeepsOnlyPriorityAndTrigger)
{
    wr(SMR0 + 4 * 7, 0xFFFFFFFF);
    EXPECT_EQ(rd(SMR0 + 4 * 7), 0x67u);
}

TEST_F(AicTest, UndefinedOffsetsAndWrongDirectionsAreRefused)
{
    std::uint32_t v = 0;
    for (std::uint32_t off : {0x118u, 0x11Cu, 0x138u, 0x13Cu, 0x1FCu, 0x002u, 0x081u,
                              IECR, IDCR, ICCR, ISCR, EOICR})
        EXPECT_FALSE(aic.read(off, v)) << "read " << std::hex << off;
    for (std::uint32_t off : {0x118u, 0x11Cu, 0x138u, 0x1FCu, 0x002u, 0x083u,
                              FVR, ISR, IPR, IMR, CISR})
        EXPECT_FALSE(aic.write(off, 0)) << "write " << std::hex << off;
}

}  // namespace
}  // namespace kv32
