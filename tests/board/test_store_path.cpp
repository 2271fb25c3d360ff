// Guest stores at the CPU library's fast path: the emulator's page
// collection lock is the one in effect (a run that stores moves its count),
// and code that the guest writes over code it has already run is still
// seen.
#include "board_fixture.hpp"

#include "engine/store_path.hpp"

namespace kv32::test {
namespace {

class StorePathTest : public BoardTest {
protected:
    void SetUp() override
    {
        boot("test-lib-sram");
        runOk(ms(10));
    }
    std::uint32_t scratch() { return sym("scratch"); }
};

TEST_F(StorePathTest, GuestStoresGoThroughTheEmulatorsPageCollectionLock)
{
    constexpr std::uint32_t kBytes = 512;
    std::uint64_t before = pageCollectionLocks();
    b().call("memset", {scratch(), 0x5A, kBytes});
    // memset stores words: at least one lock a word.
    EXPECT_GE(pageCollectionLocks() - before, kBytes / 4)
        << "the CPU library's own page collection lock is in effect: stores take its slow path";
    EXPECT_EQ(b().read32(scratch() + kBytes - 4), 0x5A5A5A5Au);
}

TEST_F(StorePathTest, CodeTheGuestWritesOverCodeItRanIsSeen)
{
    // Two functions of two instructions: mov r0, #N; bx lr.
    const std::uint32_t returnsOne[] = {0xE3A00001, 0xE12FFF1E}, returnsTwo[] = {0xE3A00002, 0xE12FFF1E};
    std::uint32_t code = scratch() + 256, staging = scratch();
    b().writeBytes(staging, returnsOne, sizeof returnsOne);
    b().call("memcpy", {code, staging, sizeof returnsOne});
    EXPECT_EQ(b().call(code, {}), 1u);
    b().writeBytes(staging, returnsTwo, sizeof returnsTwo);
    b().call("memcpy", {code, staging, sizeof returnsTwo});  // the guest's own stores
    EXPECT_EQ(b().call(code, {}), 2u) << "the translated code of the old function ran";
}

}  // namespace
}  // namespace kv32::test
