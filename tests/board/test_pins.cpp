// Pins, the interrupt controller driver, the LEDs and min through the ARM
// code: what PIO_Configure leaves in the controller for each kind and
// attribute and in which order it writes, reading pins, installing and
// enabling interrupt sources, and switching the board's LEDs.
#include "board_fixture.hpp"

#include <algorithm>
#include <array>

namespace kv32::test {
namespace {

constexpr std::uint32_t PMC_PCER = 0xFFFFFC10;
constexpr std::uint32_t AIC = 0xFFFFF000;
// Kinds and attributes go into the Pin record as these raw numbers, so they must agree with the
// values the image was built with. Kinds exclude each other, while attributes are bits and may be
// combined, as in PULL_UP | DEGLITCH = 3.
constexpr std::uint8_t PERIPH_A = 0, PERIPH_B = 1, INPUT = 2, OUT_LOW = 3, OUT_HIGH = 4;
constexpr std::uint8_t PULL_UP = 1, DEGLITCH = 2, OPEN_DRAIN = 4;

// Controllers are 0x200 apart: 'A' gives 0xFFFFF400 and 'C' gives 0xFFFFF800.
std::uint32_t pioBase(char which) { return 0xFFFFF400 + 0x200 * static_cast<std::uint32_t>(which - 'A'); }
// Identifiers run on from 2, so 'C' is 4 and its bit in the clock enable register is 1 << 4 =
// 0x10.
std::uint8_t pioId(char which) { return static_cast<std::uint8_t>(2 + (which - 'A')); }

// A pin group as the tests write it. The letter stands for both the controller's address and its
// identifier, which pins() fills in, so the two can't disagree.
struct PinDesc {
    std::uint32_t mask;
    char pio;
    std::uint8_t type;
    std::uint8_t attribute;
};

class PinsTest : public BoardTest {
protected:
    void SetUp() override
    {
        boot("test-lib-sram");
        runOk(ms(10));
    }

    // Writes Pin records (mask, controller, identifier, kind, attribute:
    // 12 bytes each on this core) to the image's pinScratch.
    std::uint32_t pins(const std::vector<PinDesc>& list)
    {
        // Four records, 48 bytes, are the most a test may ask for.
        EXPECT_LE(list.size(), 4u);
        std::uint32_t at = sym("pinScratch");
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Record i starts at 12 * i: the mask at +0, the controller address at +4, then
            // identifier, kind and attribute as single bytes at +8, +9 and +10, and a zero byte
            // that fills up the word.
            std::uint32_t a = at + 12 * static_cast<std::uint32_t>(i);
            b().write32(a, list[i].mask);
            b().write32(a + 4, pioBase(list[i].pio));
            std::uint8_t tail[4] = {pioId(list[i].pio), list[i].type, list[i].attribute, 0};
            b().writeBytes(a + 8, tail, 4);
        }
        // Each call writes from the start of pinScratch again, so an address returned earlier then
        // points to the new records.
        return at;
    }
    std::uint32_t pin(const PinDesc& p) { return pins({p}); }

    std::uint32_t configure(const std::vector<PinDesc>& list)
    {
        // Hands back the result of the ARM code: 1 when the whole list was accepted, 0 when a kind
        // was refused.
        return b().call("t_PIO_Configure", {pins(list), static_cast<std::uint32_t>(list.size())});
    }

    // Register writes of one call.
    std::vector<Board::Access> writesOf(const std::function<void()>& f)
    {
        // Clearing first drops what earlier traces recorded. When f calls configure(), the Pin
        // records are also stored within the traced span; the order tests below rely on those
        // stores not being among the accesses.
        b().clearAccesses();
        b().traceAccesses(true);
        f();
        b().traceAccesses(false);
        std::vector<Board::Access> w;
        for (const auto& a : b().accesses())
            if (a.write) w.push_back(a);
        return w;
    }
};

// --- PIO_Configure: the state each kind and attribute leaves ----------------

// What a register's bits of the configured lines become.
enum class Want { Keep, Zero, One };
// One-letter forms keep each row of the table below on one line.
constexpr Want K = Want::Keep, Z = Want::Zero, O = Want::One;

// One row of the table. The eight entries of `want` are matched by index with state() and with the
// names in the test, so a register added or moved in one place has to be added or moved in all of
// them.
struct KindCase {
    const char* name;
    std::uint8_t type, attribute;
    // I/O control, output enable, glitch filter, multi-drive, pull-up
    // disabled, peripheral B, output data, change interrupt mask.
    std::array<Want, 8> want;
};

// GoogleTest finds this overload by the argument's type and prints the case by its name instead of
// dumping its bytes.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class PinKinds : public PinsTest, public ::testing::WithParamInterface<KindCase> {
protected:
    static constexpr std::uint32_t kMask = 0x3C;  // lines 2 to 5 of PIOC
    static constexpr std::uint32_t kPreset = 0xFF;

    // Puts every register of lines 0 to 7 to one side: the enable half of
    // each pair when `set`, else the disable half.
    void preset(bool set)
    {
        Pio& p = b().pio('C');
        // "On" means the side on which state() reads a 1. That is why PPUDR, which switches
        // pull-ups off, stands here: the status read back is "pull-up disabled". In the same way
        // BSR selects peripheral B.
        const std::uint32_t on[] = {Pio::PER, Pio::OER, Pio::IFER, Pio::MDER, Pio::PPUDR, Pio::BSR, Pio::SODR, Pio::IER};
        const std::uint32_t off[] = {Pio::PDR, Pio::ODR, Pio::IFDR, Pio::MDDR, Pio::PPUER, Pio::ASR, Pio::CODR, Pio::IDR};
        for (std::uint32_t r : set ? on : off) p.write(r, kPreset);
    }

    std::array<std::uint32_t, 8> state()
    {
        Pio& p = b().pio('C');
        return {p.controlled(), p.outputs(), p.filters(), p.multiDrive(), p.pullUpsDisabled(), p.peripheralB(),
                p.outputData(), p.interruptMask()};
    }
};

TEST_P(PinKinds, LeavesTheControllerAsTheKindAndAttributesSay)
{
    static const char* names[8] = {"I/O control", "output enable", "glitch filter", "multi-drive",
                                   "pull-up disabled", "peripheral B", "output data", "change interrupt"};
    const KindCase& c = GetParam();
    // Both presets are needed to tell Keep from the other two: from the enabled side alone Keep
    // looks like One, from the disabled side alone like Zero.
    for (bool set : {true, false}) {
        preset(set);
        std::uint32_t presetBits = set ? kPreset : 0;
        ASSERT_EQ(configure({{kMask, 'C', c.type, c.attribute}}), 1u);
        std::array<std::uint32_t, 8> s = state();
        for (int i = 0; i < 8; ++i) {
            // From the enabled preset, Zero gives 0xC3 | 0 = 0xC3 while Keep and One give 0xC3 |
            // 0x3C = 0xFF. From the disabled preset the neighbours are 0, so Keep gives 0 and One
            // gives 0x3C.
            std::uint32_t lines = c.want[i] == K ? (presetBits & kMask) : c.want[i] == O ? kMask : 0;
            EXPECT_EQ(s[i] & 0xFF, (presetBits & ~kMask & 0xFF) | lines)
                << names[i] << ", from the registers all " << (set ? "enabled" : "disabled");
        }
    }
}

// The pull-up column follows PULL_UP in every row, and the change interrupt ends disabled in every
// row. DEGLITCH counts for inputs and OPEN_DRAIN for outputs; elsewhere the filter and multi-drive
// registers are kept or, for an input without DEGLITCH, the filter is switched off. Output data is
// written for outputs alone, and the peripheral choice for peripheral kinds alone.
INSTANTIATE_TEST_SUITE_P(
    Configure, PinKinds,
    ::testing::Values(
        KindCase{"PeripheralA", PERIPH_A, 0, {Z, K, K, K, O, Z, K, Z}},
        KindCase{"PeripheralAPullUpOthersIgnored", PERIPH_A, PULL_UP | DEGLITCH | OPEN_DRAIN, {Z, K, K, K, Z, Z, K, Z}},
        KindCase{"PeripheralB", PERIPH_B, 0, {Z, K, K, K, O, O, K, Z}},
        KindCase{"PeripheralBFilterAndOpenDrainIgnored", PERIPH_B, DEGLITCH | OPEN_DRAIN, {Z, K, K, K, O, O, K, Z}},
        KindCase{"InputPullUpAndFilter", INPUT, PULL_UP | DEGLITCH, {O, Z, O, K, Z, K, K, Z}},
        KindCase{"InputPullUpOnly", INPUT, PULL_UP, {O, Z, Z, K, Z, K, K, Z}},
        KindCase{"InputFilterOnly", INPUT, DEGLITCH, {O, Z, O, K, O, K, K, Z}},
        KindCase{"InputOpenDrainIgnored", INPUT, OPEN_DRAIN, {O, Z, Z, K, O, K, K, Z}},
        KindCase{"OutputLow", OUT_LOW, 0, {O, O, K, Z, O, K, Z, Z}},
        KindCase{"OutputLowPullUpFilterIgnored", OUT_LOW, PULL_UP | DEGLITCH, {O, O, K, Z, Z, K, Z, Z}},
        KindCase{"OutputHighOpenDrainNoPullUp", OUT_HIGH, OPEN_DRAIN, {O, O, K, O, O, K, O, Z}},
        KindCase{"OutputHighOpenDrainPullUp", OUT_HIGH, OPEN_DRAIN | PULL_UP, {O, O, K, O, Z, K, O, Z}}),
    [](const ::testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

// --- PIO_Configure: the order of its writes ---------------------------------

TEST_P(PinKinds, DisablesChangeInterruptsFirstAndClocksOnlyInputs)
{
    const KindCase& c = GetParam();
    std::uint32_t idr = pioBase('C') + Pio::IDR;
    auto w = writesOf([&] { configure({{kMask, 'C', c.type, c.attribute}}); });
    ASSERT_FALSE(w.empty());
    // An input's clock write comes ahead of the controller writes, so it is skipped to find the
    // first write to the controller itself. That one must disable the change interrupt, so that
    // reconfiguring the lines can't raise it.
    auto firstPio = std::find_if(w.begin(), w.end(), [](const Board::Access& a) { return a.address != PMC_PCER; });
    ASSERT_NE(firstPio, w.end());
    EXPECT_EQ(firstPio->address, idr);
    EXPECT_EQ(firstPio->value, kMask);
    std::size_t clockWrites = std::count_if(w.begin(), w.end(), [](const Board::Access& a) { return a.address == PMC_PCER; });
    if (c.type == INPUT) {
        EXPECT_EQ(clockWrites, 1u);
        EXPECT_EQ(w.front().address, PMC_PCER) << "the clock is on before the lines are touched";
        EXPECT_EQ(w.front().value, 1u << pioId('C'));
        EXPECT_TRUE(b().pmc().peripheralClockEnabled(pioId('C')));
    }
    else {
        EXPECT_EQ(clockWrites, 0u);
        // This also relies on the image not having switched on the PIOC clock during its start.
        EXPECT_FALSE(b().pmc().peripheralClockEnabled(pioId('C')));
    }
    // The controller has separate enable and disable registers, so each write needs to name just
    // the configured lines. A value other than 0x3C would mean that a neighbour was touched.
    for (const auto& a : w)
        if (a.address != PMC_PCER) EXPECT_EQ(a.value, kMask) << "write to " << std::hex << a.address;
}

struct GlitchCase {
    const char* name;
    std::uint8_t type, attribute;
    bool level;  // the level the line has before and keeps
};

void PrintTo(const GlitchCase& c, std::ostream* os) { *os << c.name; }

// Runs the level check for a high and a low output, each starting from a line that already rests
// at that level.
class OutputLevel : public PinsTest, public ::testing::WithParamInterface<GlitchCase> {};

TEST_P(OutputLevel, AnOutputGetsItsLevelBeforeItsDriverSoItNeverGlitches)
{
    const GlitchCase& c = GetParam();
    constexpr unsigned line = 6;
    Pio& p = b().pio('C');
    // An input at the level the output will drive (pull-up on for high,
    // floating for low), with the opposite level in its output data.
    p.write(Pio::PER, 1u << line);
    p.write(Pio::ODR, 1u << line);
    p.write(c.level ? Pio::PPUER : Pio::PPUDR, 1u << line);
    // The opposite output data is the trap: if the driver were enabled before the data is set, the
    // high case would pull the line low for a moment and the observer would record it.
    p.write(c.level ? Pio::CODR : Pio::SODR, 1u << line);
    ASSERT_EQ(p.level(line), c.level);
    std::vector<bool> seen;
    // Registered after the preparation above, so the levels recorded come from the configure call
    // on.
    p.observe([&](std::uint32_t, std::uint32_t after) { seen.push_back((after >> line) & 1); });

    ASSERT_EQ(configure({{1u << line, 'C', c.type, c.attribute}}), 1u);
    // Nothing may be recorded at all when the level holds throughout, and the loop below then
    // checks nothing. This line proves that the output was really switched on.
    EXPECT_TRUE(p.driven() & (1u << line)) << "the controller drives the line";
    EXPECT_EQ(p.level(line), c.level);
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], c.level) << "change " << i;
}

INSTANTIATE_TEST_SUITE_P(Configure, OutputLevel,
                         ::testing::Values(GlitchCase{"High", OUT_HIGH, PULL_UP, true}, GlitchCase{"Low", OUT_LOW, 0, false}),
                         [](const ::testing::TestParamInfo<GlitchCase>& i) { return std::string(i.param.name); });

// --- PIO_Configure: sizes and refused kinds ----------------------------------

TEST_F(PinsTest, AnEmptyListWritesNothingAndSucceeds)
{
    // A valid record lies in memory although the count passed is 0, so code that handled the first
    // entry before looking at the count would show up as writes.
    pins({{0xFF, 'C', OUT_HIGH, 0}});
    std::uint32_t result = 0;
    auto w = writesOf([&] { result = b().call("t_PIO_Configure", {sym("pinScratch"), 0}); });
    EXPECT_EQ(result, 1u);
    // The message is evaluated only when the check fails, that is when w has an element, so
    // front() is valid there.
    EXPECT_TRUE(w.empty()) << w.size() << " writes, the first to " << std::hex << w.front().address;
}

TEST_F(PinsTest, AnUnknownKindStopsTheListWithTheEntriesBeforeItConfigured)
{
    // A start value that is neither result, so the 0 expected below has to come from the call.
    std::uint32_t result = 99;
    auto w = writesOf([&] {
        // Kind 5 is one past OUT_HIGH. The entry after it is valid, which shows whether the list
        // is really abandoned there.
        result = configure({{1u << 0, 'C', OUT_HIGH, 0}, {1u << 1, 'C', INPUT, PULL_UP}, {1u << 2, 'C', 5, 0},
                            {1u << 3, 'C', OUT_HIGH, 0}});
    });
    EXPECT_EQ(result, 0u);
    Pio& p = b().pio('C');
    EXPECT_EQ(p.outputs() & 0xF, 0x1u);
    EXPECT_EQ(p.outputData() & 0xF, 0x1u);
    for (const auto& a : w)
        if (a.address != PMC_PCER) EXPECT_EQ(a.value & ~0x3u, 0u) << "write to " << std::hex << a.address << ": " << a.value;
    EXPECT_FALSE(w.empty());
}

TEST_F(PinsTest, ConfiguresEveryEntryOfALongerListOnItsOwnController)
{
    // Three controllers out of order, with different kinds and lines: a wrong record stride or a
    // controller address kept from the previous entry would put a setting in the wrong place. Only
    // the entry on A is an input, hence the clock checks.
    EXPECT_EQ(configure({{1u << 4, 'B', OUT_HIGH, 0}, {1u << 7, 'C', PERIPH_B, 0}, {1u << 30, 'A', INPUT, 0}}), 1u);
    EXPECT_TRUE(b().pio('B').outputData() & (1u << 4));
    EXPECT_TRUE(b().pio('B').outputs() & (1u << 4));
    EXPECT_TRUE(b().pio('C').peripheralB() & (1u << 7));
    EXPECT_FALSE(b().pio('C').controlled() & (1u << 7));
    EXPECT_TRUE(b().pmc().peripheralClockEnabled(pioId('A')));
    EXPECT_FALSE(b().pmc().peripheralClockEnabled(pioId('B')));
}

// --- Driving and reading -----------------------------------------------------

struct ReadCase {
    // `get` and `outputData` are the results expected from t_PIO_Get and t_PIO_GetOutputDataStatus
    // for the same record.
    const char* name;
    std::uint32_t mask;
    std::uint8_t type, attribute;
    std::vector<std::pair<unsigned, Pio::Drive>> outside;  // lines driven from outside
    std::uint32_t get;
    std::uint32_t outputData;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class PinRead : public PinsTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PinRead, GetReadsTheDrivenLevelOfOutputsAndThePinOfOthers)
{
    const ReadCase& c = GetParam();
    std::uint32_t at = pin({c.mask, 'C', c.type, c.attribute});
    ASSERT_EQ(b().call("t_PIO_Configure", {at, 1}), 1u);
    // The outside drive is applied after the configuration, so the reads see the settled kind and
    // the foreign level together.
    for (const auto& [line, d] : c.outside) b().pio('C').drive(line, d);
    EXPECT_EQ(b().call("t_PIO_Get", {at}), c.get);
    EXPECT_EQ(b().call("t_PIO_GetOutputDataStatus", {at}), c.outputData);
}

using D = Pio::Drive;
INSTANTIATE_TEST_SUITE_P(
    Pins, PinRead,
    ::testing::Values(
        ReadCase{"DrivenHighHeldLowOutside", 1u << 3, OUT_HIGH, 0, {{3, D::Low}}, 1, 1},
        ReadCase{"DrivenLowPulledHighOutside", 1u << 3, OUT_LOW, 0, {{3, D::High}}, 0, 0},
        ReadCase{"InputHigh", 1u << 3, INPUT, 0, {{3, D::High}}, 1, 0},
        ReadCase{"InputLow", 1u << 3, INPUT, PULL_UP, {{3, D::Low}}, 0, 0},
        ReadCase{"InputLeftToItsPullUp", 1u << 3, INPUT, PULL_UP, {}, 1, 0},
        ReadCase{"InputFloating", 1u << 3, INPUT, 0, {}, 0, 0},
        ReadCase{"InputSeveralLinesOneHigh", 0xF0, INPUT, 0, {{4, D::Low}, {5, D::Low}, {6, D::High}, {7, D::Low}}, 1, 0},
        ReadCase{"InputSeveralLinesAllLow", 0xF0, INPUT, PULL_UP, {{4, D::Low}, {5, D::Low}, {6, D::Low}, {7, D::Low}}, 0, 0},
        ReadCase{"OutputSeveralLinesDrivenHigh", 0xF00, OUT_HIGH, 0, {{9, D::Low}}, 1, 1}),
    [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

TEST_F(PinsTest, SetAndClearDriveAllLinesOfTheMaskAndNoOthers)
{
    std::uint32_t at = pin({0x0F00, 'C', OUT_LOW, 0});
    ASSERT_EQ(b().call("t_PIO_Configure", {at, 1}), 1u);
    b().pio('C').write(Pio::SODR, 0x1000);  // a neighbour driven high
    b().call("t_PIO_Set", {at});
    // 0x0F00 from the call plus the neighbour's 0x1000 makes 0x1F00.
    EXPECT_EQ(b().pio('C').outputData() & 0xFF00, 0x1F00u);
    EXPECT_EQ(b().pio('C').levels() & 0x0F00, 0x0F00u);
    b().pio('C').write(Pio::CODR, 0x0E00);  // one line of the mask left high
    EXPECT_EQ(b().call("t_PIO_GetOutputDataStatus", {at}), 1u);
    EXPECT_EQ(b().call("t_PIO_Get", {at}), 1u);
    b().call("t_PIO_Clear", {at});
    // The neighbour's 0x1000 has to survive the clear as it survived the set.
    EXPECT_EQ(b().pio('C').outputData() & 0xFF00, 0x1000u);
    EXPECT_EQ(b().call("t_PIO_GetOutputDataStatus", {at}), 0u);
}

// --- Interrupt controller ----------------------------------------------------

class AicTest : public PinsTest {};

// For source 17 the bit is 1 << 17, the mode register lies at offset 4 * 17 = 0x44 and the vector
// register at 0x80 + 0x44 = 0xC4.
constexpr unsigned kSource = 17;

TEST_F(AicTest, ConfigureDisablesThenWritesModeAndVectorThenClears)
{
    // The source starts enabled and with another mode, so that the disable and the new mode are
    // visible as changes.
    b().aic().write(Aic::IECR, 1u << kSource);
    b().aic().write(Aic::SMR0 + 4 * kSource, 0x67);
    auto w = writesOf([&] { b().call("t_AIC_ConfigureIT", {kSource, 0x25}); });
    std::uint32_t handler = sym("t_handler");
    // Disable, mode, vector, clear. Disabling first keeps an interrupt from being taken with a
    // half-changed mode and vector; clearing last drops an edge request latched before or during
    // the change.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got, expected = {
        {AIC + 0x124, 1u << kSource}, {AIC + 4 * kSource, 0x25}, {AIC + 0x80 + 4 * kSource, handler}, {AIC + 0x128, 1u << kSource}};
    for (const auto& a : w) got.push_back({a.address, a.value});
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(b().aic().enabled() & (1u << kSource)) << "left enabled";
    EXPECT_EQ(b().aic().mode(kSource), 0x25u);
    EXPECT_EQ(b().aic().vector(kSource), handler);
}

TEST_F(AicTest, ARequestPendingBeforeConfigureDoesNotReachTheHandler)
{
    // An edge request latched while the source was off.
    b().aic().write(Aic::SMR0 + 4 * kSource, 0x20);
    b().aic().write(Aic::ISCR, 1u << kSource);
    // Without a request really pending, the checks that follow would pass for nothing.
    ASSERT_TRUE(b().aic().pending() & (1u << kSource));
    b().call("t_AIC_ConfigureIT", {kSource, 0x20});
    EXPECT_FALSE(b().aic().pending() & (1u << kSource));
    b().call("t_AIC_EnableIT", {kSource});
    runOk(ms(1));
    EXPECT_EQ(word("handled"), 0u);
    // A new request does.
    b().aic().write(Aic::ISCR, 1u << kSource);
    runOk(ms(1));
    // The second request is the counter-check: it shows that the handler can be reached, so the 0
    // above means that the old request was dropped.
    EXPECT_EQ(word("handled"), 1u);
}

TEST_F(AicTest, EnableAndDisableTouchOnlyTheirSource)
{
    // Source 3 is the bystander that has to stay enabled throughout.
    b().aic().write(Aic::IECR, 1u << 3);
    // The lowest and the highest source number and one between them cover the ends of the shift,
    // up to 1 << 31.
    for (unsigned source : {0u, 17u, 31u}) {
        auto w = writesOf([&] { b().call("t_AIC_EnableIT", {source}); });
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].address, AIC + 0x120);
        EXPECT_EQ(w[0].value, 1u << source);
        EXPECT_EQ(b().aic().enabled(), (1u << 3) | (1u << source));
        w = writesOf([&] { b().call("t_AIC_DisableIT", {source}); });
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].address, AIC + 0x124);
        EXPECT_EQ(w[0].value, 1u << source);
        EXPECT_EQ(b().aic().enabled(), 1u << 3);
    }
}

// --- LEDs --------------------------------------------------------------------

struct LedCase {
    // `litHigh` tells which level lights the LED: LED 0 is lit by a high line, LEDs 1 and 2 by a
    // low one.
    unsigned led;
    unsigned line;
    bool litHigh;
};

void PrintTo(const LedCase& c, std::ostream* os) { *os << "LED " << c.led; }

class Led : public PinsTest, public ::testing::WithParamInterface<LedCase> {};

TEST_P(Led, ConfigureLeavesItOffAndSetClearToggleSwitchItsLevel)
{
    const LedCase& c = GetParam();
    Pio& a = b().pio('A');
    // Compares the LED and its line separately. For LED 1, lit by low, `lit == c.litHigh` is false
    // when lit, so the line must be low, and true when off, so it must be high. The other LEDs
    // must be dark after each step.
    auto check = [&](bool lit, const char* after) {
        EXPECT_EQ(b().leds().lit(c.led), lit) << after;
        EXPECT_EQ(a.level(c.line), lit == c.litHigh) << after;
        for (unsigned other = 0; other < 3; ++other)
            if (other != c.led) EXPECT_FALSE(b().leds().lit(other)) << "LED " << other << " after " << after;
    };
    for (unsigned n = 0; n < 3; ++n) ASSERT_EQ(b().call("t_LED_Configure", {n}), 1u);
    EXPECT_TRUE(a.driven() & (1u << c.line));
    check(false, "configure");
    EXPECT_EQ(b().call("t_LED_Set", {c.led}), 1u);
    check(true, "set");
    // Setting a lit LED again must leave it lit, which tells a set from a toggle.
    EXPECT_EQ(b().call("t_LED_Set", {c.led}), 1u);
    check(true, "set again");
    EXPECT_EQ(b().call("t_LED_Clear", {c.led}), 1u);
    check(false, "clear");
    EXPECT_EQ(b().call("t_LED_Toggle", {c.led}), 1u);
    check(true, "toggle");
    EXPECT_EQ(b().call("t_LED_Toggle", {c.led}), 1u);
    check(false, "toggle twice");
    // Set, clear and two toggles make four changes. The repeated set adds none, and neither may
    // the configuration, so the LED must not blink while it is set up.
    EXPECT_EQ(b().leds().changes(c.led), 4u);
}

INSTANTIATE_TEST_SUITE_P(Board, Led, ::testing::Values(LedCase{0, 23, true}, LedCase{1, 13, false}, LedCase{2, 14, false}),
                         [](const ::testing::TestParamInfo<LedCase>& i) { return "Led" + std::to_string(i.param.led); });

TEST_F(PinsTest, ToggleInvertsWhateverLevelIsDriven)
{
    ASSERT_EQ(b().call("t_LED_Configure", {1}), 1u);
    std::uint32_t before = b().pio('A').outputData() & (1u << 13);
    b().call("t_LED_Toggle", {1});
    EXPECT_NE(b().pio('A').outputData() & (1u << 13), before);
    b().call("t_LED_Toggle", {1});
    EXPECT_EQ(b().pio('A').outputData() & (1u << 13), before);
}

TEST_F(PinsTest, ANumberPastTheLastLedIsRefusedWithoutAnyAccess)
{
    // The valid LEDs are configured before tracing starts, so a wrong number that reached one of
    // them could light it and be noticed at the end.
    for (unsigned n = 0; n < 3; ++n) ASSERT_EQ(b().call("t_LED_Configure", {n}), 1u);
    // 3 is the first number past the end; 0xFFFFFFFF would slip through a signed comparison as -1.
    for (std::uint32_t led : {3u, 4u, 0xFFFFFFFFu}) {
        b().clearAccesses();
        b().traceAccesses(true);
        for (const char* f : {"t_LED_Configure", "t_LED_Set", "t_LED_Clear", "t_LED_Toggle"})
            EXPECT_EQ(b().call(f, {led}), 0u) << f << "(" << led << ")";
        b().traceAccesses(false);
        // Reads count here as well as writes, so the number has to be checked before any register
        // is used.
        EXPECT_TRUE(b().accesses().empty()) << "LED " << led << ": " << b().accesses().size() << " accesses";
    }
    for (unsigned n = 0; n < 3; ++n) EXPECT_FALSE(b().leds().lit(n));
}

// --- min ---------------------------------------------------------------------

TEST_F(PinsTest, MinComparesUnsigned)
{
    // The pairs with the top bit set decide the matter: taken as signed, 0xFFFFFFFF would be less
    // than 0, and 0x80000000 less than 0x7FFFFFFF. Both orders and an equal pair are included too.
    struct {
        std::uint32_t a, b, min;
    } cases[] = {{5, 5, 5}, {0, 0xFFFFFFFF, 0}, {0xFFFFFFFF, 0, 0}, {7, 3, 3}, {3, 7, 3}, {0x80000000, 0x7FFFFFFF, 0x7FFFFFFF}};
    for (const auto& c : cases) EXPECT_EQ(b().call("t_min", {c.a, c.b}), c.min) << "min(" << c.a << ", " << c.b << ")";
}

}  // namespace
}  // namespace kv32::test
