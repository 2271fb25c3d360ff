// Busy waits on memory: a loop that only reads a variable lets virtual time
// jump to the next event, a loop that also writes memory runs every
// iteration.
#include "board_fixture.hpp"

namespace kv32::test {
namespace {

class BusyWaitTest : public BoardTest {
protected:
    void SetUp() override
    {
        boot("test-timers-sram");
        runOk(ms(50));
    }
    // Sets `flag` from outside `delay` from now.
    void setFlagLater(Picos delay)
    {
        std::uint32_t flag = sym("flag");
        b().scheduler().after(delay, [this, flag] { b().write32(flag, 1); });
    }
};

TEST_F(BusyWaitTest, AWaitThatOnlyReadsCostsAlmostNothingAndEndsWhenTheVariableChanges)
{
    // A loop of one block, and one that a page boundary cuts into two (the
    // branch back alone in the second).
    for (const char* wait : {"t_waitFlag", "t_waitFlagAcrossPages"}) {
        SCOPED_TRACE(wait);
        b().write32(sym("flag"), 0);
        setFlagLater(ms(100));
        Picos start = b().now();
        std::uint64_t before = b().instructions();
        b().call(wait, {});
        EXPECT_NEAR(secondsFromPicos(b().now() - start), 0.1, 1e-4) << "the wait ended at the wrong time";
        // 100 ms at 198.656 MHz is about 20 million cycles.
        EXPECT_LT(b().instructions() - before, 100000u);
    }
}

TEST_F(BusyWaitTest, ALoopThatCountsInMemoryRunsThrough)
{
    setFlagLater(ms(20));
    std::uint64_t before = b().instructions();
    b().call("t_countUntilFlag", {});
    std::uint64_t executed = b().instructions() - before;
    // 20 ms at 198.656 MHz: about 4 million instructions.
    EXPECT_GT(executed, 3900000u) << "the counting loop was skipped";
    // Each pass is a handful of instructions: the count follows.
    EXPECT_GT(word("counter"), executed / 10);
}

}  // namespace
}  // namespace kv32::test
