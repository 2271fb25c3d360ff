// Interrupt controller model, driven directly: the register writes the
// firmware makes, source inputs set from the test, the vector register read
// as the interrupt entry stub reads it, and the nIRQ and nFIQ lines.
#include <gtest/gtest.h>

#include <cstdint>

#include "chip/aic.hpp"

namespace kv32 {
namespace {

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
        wr(Aic::IDCR, 0xFFFFFFFF);
        wr(Aic::SVR0, kFiqHandler);
        for (unsigned s = 1; s < 31; ++s) wr(Aic::SVR0 + 4 * s, kDefaultIrq);
        wr(Aic::SPU, kSpurious);
        for (int i = 0; i < 8; ++i) wr(Aic::EOICR, 0);
    }
    // The driver's ConfigureIT, register by register, then EnableIT.
    void configure(unsigned source, std::uint32_t mode)
    {
        wr(Aic::IDCR, 1u << source);
        wr(Aic::SMR0 + 4 * source, mode);
        wr(Aic::SVR0 + 4 * source, handler(source));
        wr(Aic::ICCR, 1u << source);
    }
    void install(unsigned source, std::uint32_t mode)
    {
        configure(source, mode);
        wr(Aic::IECR, 1u << source);
    }
    std::uint32_t acknowledge() { return rd(Aic::IVR); }
    void endOfInterrupt() { wr(Aic::EOICR, 0); }
};

TEST_F(AicTest, LowLevelInitLeavesEverythingDisabledWithDefaultVectorsAndSource31Untouched)
{
    wr(Aic::SVR0 + 4 * 31, 0x31313131);
    wr(Aic::IECR, 0xFFFFFFFF);
    lowLevelInit();
    EXPECT_EQ(rd(Aic::IMR), 0u);
    EXPECT_EQ(rd(Aic::SVR0), kFiqHandler);
    for (unsigned s = 1; s < 31; ++s) EXPECT_EQ(rd(Aic::SVR0 + 4 * s), kDefaultIrq) << s;
    EXPECT_EQ(rd(Aic::SVR0 + 4 * 31), 0x31313131u);
    EXPECT_EQ(rd(Aic::SPU), kSpurious);
    EXPECT_EQ(aic.stackDepth(), 0u);  // eight ends of interrupt with nothing in service
    EXPECT_FALSE(aic.irqLine());
    EXPECT_EQ(acknowledge(), kSpurious);
}

TEST_F(AicTest, ConfigureItLeavesAnEnabledSourceDisabledWithItsModeAndVector)
{
    lowLevelInit();
    wr(Aic::IECR, 1u << 17);
    aic.setSourceLevel(17, true);
    EXPECT_TRUE(aic.irqLine());

    configure(17, 0x05);
    EXPECT_EQ(rd(Aic::IMR) & (1u << 17), 0u);
    EXPECT_EQ(rd(Aic::SMR0 + 4 * 17), 0x05u);
    EXPECT_EQ(rd(Aic::SVR0 + 4 * 17), handler(17));
    EXPECT_FALSE(aic.irqLine());
    // A level source whose input is still active stays pending after the clear.
    EXPECT_NE(rd(Aic::IPR) & (1u << 17), 0u);
}

TEST_F(AicTest, LevelSourceIsPendingExactlyWhileItsInputIsActive)
{
    for (std::uint32_t mode : {kLevel, kHighLevel}) {
        SCOPED_TRACE(mode);
        install(2, mode);
        aic.setSourceLevel(2, true);
        EXPECT_EQ(rd(Aic::IPR), 1u << 2);
        EXPECT_TRUE(aic.irqLine());
        wr(Aic::ICCR, 1u << 2);  // cannot clear a level request
        EXPECT_EQ(rd(Aic::IPR), 1u << 2);
        aic.setSourceLevel(2, false);
        EXPECT_EQ(rd(Aic::IPR), 0u);
        EXPECT_FALSE(aic.irqLine());
        wr(Aic::ISCR, 1u << 2);  // nor set one
        EXPECT_EQ(rd(Aic::IPR), 0u);
    }
}

TEST_F(AicTest, PendingButDisabledSourceShowsInPendingOnlyAndRaisesNoLine)
{
    configure(3, kLevel);
    aic.setSourceLevel(3, true);
    EXPECT_EQ(rd(Aic::IPR), 1u << 3);
    EXPECT_FALSE(aic.irqLine());
    EXPECT_EQ(acknowledge(), 0u);  // spurious vector never set: 0
    wr(Aic::IECR, 1u << 3);
    EXPECT_TRUE(aic.irqLine());
}

TEST_F(AicTest, VectorReadDropsIrqUntilEndOfInterruptThenRisesAgainIfStillActive)
{
    lowLevelInit();
    install(1, kLevel);
    aic.setSourceLevel(1, true);
    ASSERT_TRUE(aic.irqLine());
    EXPECT_EQ(rd(Aic::CISR), 2u);

    EXPECT_EQ(acknowledge(), handler(1));
    EXPECT_FALSE(aic.irqLine());
    EXPECT_EQ(rd(Aic::CISR), 0u);
    EXPECT_EQ(rd(Aic::ISR), 1u);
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
    EXPECT_EQ(rd(Aic::ISR), 9u);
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
    EXPECT_EQ(rd(Aic::ISR), 10u);

    // A lower priority than the one in service does not nest.
    install(3, 3);
    aic.setSourceLevel(3, true);
    EXPECT_FALSE(aic.irqLine());

    aic.setSourceLevel(10, false);
    endOfInterrupt();
    EXPECT_EQ(rd(Aic::ISR), 2u);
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
        EXPECT_EQ(rd(Aic::IPR), 1u << 17);
        EXPECT_TRUE(aic.irqLine());
        EXPECT_EQ(acknowledge(), handler(17));
        EXPECT_EQ(rd(Aic::IPR), 0u);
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
    wr(Aic::ISCR, 1u << 5);
    EXPECT_EQ(rd(Aic::IPR), 1u << 5);
    EXPECT_TRUE(aic.irqLine());
    wr(Aic::ICCR, 1u << 5);
    EXPECT_EQ(rd(Aic::IPR), 0u);
    EXPECT_FALSE(aic.irqLine());
    EXPECT_EQ(acknowledge(), kSpurious);

    // ConfigureIT's clear drops a request latched before it.
    wr(Aic::ISCR, 1u << 5);
    configure(5, kEdge | 2);
    wr(Aic::IECR, 1u << 5);
    EXPECT_EQ(rd(Aic::IPR), 0u);
    EXPECT_FALSE(aic.irqLine());
}

TEST_F(AicTest, SwitchingASourceBackToLevelFollowsItsInputAgain)
{
    install(6, kEdge);
    wr(Aic::ISCR, 1u << 6);
    wr(Aic::SMR0 + 4 * 6, kLevel);  // input is inactive
    EXPECT_EQ(rd(Aic::IPR), 0u);
    aic.setSourceLevel(6, true);
    wr(Aic::SMR0 + 4 * 6, kEdge);
    wr(Aic::SMR0 + 4 * 6, kLevel);
    EXPECT_EQ(rd(Aic::IPR), 1u << 6);
}

TEST_F(AicTest, SourceZeroDrivesNfiqNotNirq)
{
    lowLevelInit();
    install(0, kLevel);
    aic.setSourceLevel(0, true);
    EXPECT_TRUE(aic.fiqLine());
    EXPECT_FALSE(aic.irqLine());
    EXPECT_EQ(rd(Aic::CISR), 1u);
    EXPECT_EQ(rd(Aic::FVR), handler(0));
    EXPECT_EQ(acknowledge(), kSpurious);  // the IRQ vector never hands out source 0
    wr(Aic::IDCR, 1u);
    EXPECT_FALSE(aic.fiqLine());
    EXPECT_EQ(rd(Aic::FVR), kSpurious);
    wr(Aic::IECR, 1u);
    aic.setSourceLevel(0, false);
    EXPECT_FALSE(aic.fiqLine());
}

TEST_F(AicTest, EdgeFiqIsTakenByTheFiqVectorRead)
{
    lowLevelInit();
    install(0, kEdge);
    aic.setSourceLevel(0, true);
    EXPECT_TRUE(aic.fiqLine());
    EXPECT_EQ(rd(Aic::FVR), handler(0));
    EXPECT_FALSE(aic.fiqLine());
    EXPECT_EQ(rd(Aic::IPR), 0u);
    EXPECT_EQ(rd(Aic::FVR), kSpurious);
}

TEST_F(AicTest, ModeKeepsOnlyPriorityAndTrigger)
{
    wr(Aic::SMR0 + 4 * 7, 0xFFFFFFFF);
    EXPECT_EQ(rd(Aic::SMR0 + 4 * 7), 0x67u);
}

TEST_F(AicTest, UndefinedOffsetsAndWrongDirectionsAreRefused)
{
    std::uint32_t v = 0;
    for (std::uint32_t off : {0x118u, 0x11Cu, 0x138u, 0x13Cu, 0x1FCu, 0x002u, 0x081u,
                              Aic::IECR, Aic::IDCR, Aic::ICCR, Aic::ISCR, Aic::EOICR})
        EXPECT_FALSE(aic.read(off, v)) << "read " << std::hex << off;
    for (std::uint32_t off : {0x118u, 0x11Cu, 0x138u, 0x1FCu, 0x002u, 0x083u,
                              Aic::FVR, Aic::ISR, Aic::IPR, Aic::IMR, Aic::CISR})
        EXPECT_FALSE(aic.write(off, 0)) << "write " << std::hex << off;
}

}  // namespace
}  // namespace kv32
