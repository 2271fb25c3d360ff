// Guest stores at the CPU library's fast path: the emulator's page
// collection lock is the one in effect (a run that stores moves its count),
// stores to pages without code leave out the look for code, and code that
// the guest writes over code it has already run is still seen: in a page of
// code and data, in a page that held only data before, again after the
// page's code was dropped, and after a page boundary code runs across.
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
    // Two free pages of SRAM above the image's data, well below the stacks.
    std::uint32_t freePages()
    {
        std::uint32_t base = ((sym("_ezero") + 0xFFF) & ~0xFFFu) + 0x1000;
        EXPECT_LT(base + 0x2000, sym("_sstack") - 0x4000) << "no free SRAM above the image";
        return base;
    }
    // Copies words to `to` with the guest's own stores.
    template <std::size_t N>
    void guestCopy(std::uint32_t to, const std::uint32_t (&words)[N])
    {
        b().writeBytes(scratch(), words, sizeof words);
        b().call("memcpy", {to, scratch(), sizeof words});
    }
};

// mov r0, #n
constexpr std::uint32_t movR0(std::uint32_t n) { return 0xE3A00000 | n; }
constexpr std::uint32_t addR0(std::uint32_t n) { return 0xE2800000 | n; }  // add r0, r0, #n
constexpr std::uint32_t kReturn = 0xE12FFF1E;                              // bx lr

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

TEST_F(StorePathTest, StoresToAPageWithoutCodeLeaveOutTheLookForCode)
{
    constexpr std::uint32_t kBytes = 1024;
    std::uint32_t page = freePages();
    std::uint64_t before = codeLooksSkipped();
    b().call("memset", {page, 0xA5, kBytes});
    EXPECT_GE(codeLooksSkipped() - before, kBytes / 4) << "every store to a page without code looked for code";
    EXPECT_EQ(b().read32(page + kBytes - 4), 0xA5A5A5A5u);
}

TEST_F(StorePathTest, CodeWrittenIntoAPageThatHeldOnlyDataIsSeenEachTimeItIsOverwritten)
{
    std::uint32_t page = freePages();
    b().call("memset", {page, 0, 1024});  // data only: its stores left out the look
    for (std::uint32_t n = 1; n <= 3; ++n) {
        guestCopy(page + 64, {movR0(n), kReturn});
        EXPECT_EQ(b().call(page + 64, {}), n) << "round " << n << ": the translated code of the round before ran";
    }
}

TEST_F(StorePathTest, CodeRunningAcrossAPageBoundaryIsSeenWhenItsSecondPageIsOverwritten)
{
    std::uint32_t boundary = freePages() + 0x1000;  // a page boundary in any page size up to 4 KiB
    guestCopy(boundary - 8, {movR0(1), addR0(0), addR0(0), kReturn});
    EXPECT_EQ(b().call(boundary - 8, {}), 1u);
    guestCopy(boundary, {addR0(4), kReturn});
    EXPECT_EQ(b().call(boundary - 8, {}), 5u) << "the old code after the boundary ran";
}

TEST_F(StorePathTest, CodeTheGuestWritesOverCodeItRanIsSeen)
{
    // Two functions of two instructions: mov r0, #N; bx lr.
    const std::uint32_t returnsOne[] = {movR0(1), kReturn}, returnsTwo[] = {movR0(2), kReturn};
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
