#include "board/kv32rmx4470_ek.hpp"

#include "engine/core_util.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kv32 {

namespace {

// Chip register values as the loader leaves them for SDRAM and SRAM images
// (and as the start-up sets them): oscillator on, PLL A at 198.656 MHz,
// PLL B at 192 MHz, processor clock from PLL A, master clock half of it.
constexpr std::uint32_t kLoaderMor = 0x4001;
constexpr std::uint32_t kLoaderPllar = 0x2060BF09;
constexpr std::uint32_t kLoaderPllbr = 0x207C3F0C;
constexpr std::uint32_t kLoaderMckr = 0x102;
// SDRAM controller as the loader leaves it for SDRAM images: the board's
// configuration word and a refresh every 7 microseconds of master clock.
constexpr std::uint32_t kLoaderSdramCr = 0x85227259;
constexpr std::uint32_t kLoaderSdramTr = 695;

constexpr unsigned kVbusLine = 29;  // PIOB
constexpr unsigned kNandEnableLine = 14, kNandReadyLine = 15;  // PIOC

// The system interrupt source, shared by the power manager, the debug port
// and the two system timers.
constexpr int kSys = 1;

// The board's memories as a loader sees them.
struct LoadMemory {
    const char* name;
    std::uint32_t base, size;
};
constexpr LoadMemory kSramMemory{"internal SRAM", MemoryMap::kSramBase, MemoryMap::kSramSize};
constexpr LoadMemory kFlashMemory{"NOR flash", MemoryMap::kFlashBase, MemoryMap::kFlashSize};
constexpr LoadMemory kSdramMemory{"SDRAM", MemoryMap::kSdramBase, MemoryMap::kSdramSize};
constexpr LoadMemory kBoardMemories[] = {kSramMemory, kFlashMemory, kSdramMemory};

std::string range(const LoadMemory& m) { return std::string(m.name) + " (" + hex(m.base) + " to " + hex(m.base + m.size - 1) + ")"; }

// The memory `size` bytes from `address` lie in among `memories`; throws with
// `what` and the memory when they lie in none, or only partly in one.
void checkInside(const std::vector<LoadMemory>& memories, std::uint32_t address, std::uint32_t size, const std::string& what,
                 const std::string& others)
{
    for (const LoadMemory& m : memories) {
        if (address - m.base >= m.size) continue;
        if (size <= m.size - (address - m.base)) return;
        throw std::runtime_error(what + " runs past the end of " + range(m));
    }
    for (const LoadMemory& m : kBoardMemories)
        if (address - m.base < m.size) throw std::runtime_error(what + " lies in " + m.name + ", " + others);
    throw std::runtime_error(what + " lies in no memory of the board");
}

}  // namespace

// The chip: every block the emulator models, where it sits, the interrupt
// source and the peripheral clock it is wired to, and its model. This table is
// the emulator's own account of the chip's addresses and source numbers; the
// board builds the memory map, the interrupt lines and the clock inputs from
// it, in this order.
//
// To add a model of a block: one row here (name, base, source, clock and a
// line that makes the model), one file pair in emulator/chip/ (the model,
// derived from Peripheral; it takes its clock through clockChanged() and its
// interrupt line from the row), and its test in tests/models/.
const std::vector<Board::Block>& Board::chip()
{
    static const std::vector<Block> rows = {
        // name     base        source  clock  system clock
        {"AIC", 0xFFFFF000, kNone, kNone, 0,
         [](Board& b, IrqLine) { return keep(b.aic_, std::make_unique<Aic>()); }},
        {"PMC", 0xFFFFFC00, kSys, kNone, 0,
         [](Board& b, IrqLine irq) { return keep(b.pmc_, std::make_unique<Pmc>(b.sched_, b.clocks_, std::move(irq))); }},
        {"WDT", 0xFFFFFD40, kNone, kNone, 0,
         [](Board& b, IrqLine) {
             return keep(b.wdt_, std::make_unique<Wdt>(b.sched_, [bp = &b] {
                             bp->requestStop(StopReason::WatchdogReset, "the watchdog expired and reset the chip");
                         }));
         }},
        {"MATRIX", 0xFFFFEE00, kNone, kNone, 0,
         [](Board& b, IrqLine) {
             Matrix::Hooks h;
             h.remap = [bp = &b](bool on) { bp->mem_->setRemap(on); };
             h.pullUp = [bp = &b](bool on) { bp->udp_->setPullUp(on); };
             h.csa = [bp = &b](std::uint32_t csa) { bp->sdramc_->setChipSelect(csa & Matrix::kEbiCsaSdram); };
             return keep(b.matrix_, std::make_unique<Matrix>(h));
         }},
        {"SDRAMC", 0xFFFFEA00, kNone, kNone, 0,
         [](Board& b, IrqLine) {
             return keep(b.sdramc_, std::make_unique<Sdramc>([bp = &b](Sdramc::View v) {
                             bp->mem_->setSdramView(v == Sdramc::View::Normal    ? MemoryMap::SdramView::Memory
                                                  : v == Sdramc::View::Command ? MemoryMap::SdramView::Command
                                                                               : MemoryMap::SdramView::Off);
                         }));
         }},
        {"SMC", 0xFFFFEC00, kNone, kNone, 0, [](Board& b, IrqLine) { return keep(b.smc_, std::make_unique<Smc>()); }},
        {"PIOA", 0xFFFFF400, 2, 2, 0, [](Board& b, IrqLine irq) { return keep(b.pioa_, std::make_unique<Pio>(std::move(irq))); }},
        {"PIOB", 0xFFFFF600, 3, 3, 0, [](Board& b, IrqLine irq) { return keep(b.piob_, std::make_unique<Pio>(std::move(irq))); }},
        {"PIOC", 0xFFFFF800, 4, 4, 0, [](Board& b, IrqLine irq) { return keep(b.pioc_, std::make_unique<Pio>(std::move(irq))); }},
        {"DBGU", 0xFFFFF200, kSys, kNone, 0,
         [](Board& b, IrqLine irq) { return keep(b.dbgu_, std::make_unique<Dbgu>(b.sched_, b.clocks_, std::move(irq))); }},
        {"PIT", 0xFFFFFD30, kSys, kNone, 0,
         [](Board& b, IrqLine irq) { return keep(b.pit_, std::make_unique<Pit>(b.sched_, b.clocks_, std::move(irq))); }},
        {"RTT", 0xFFFFFD20, kSys, kNone, 0,
         [](Board& b, IrqLine irq) { return keep(b.rtt_, std::make_unique<Rtt>(b.sched_, b.clocks_, std::move(irq))); }},
        {"TC0", 0xFFFA0000, 17, 17, 0,
         [](Board& b, IrqLine irq) { return keep(b.tc0_, std::make_unique<TimerCounter>(b.sched_, b.clocks_, std::move(irq))); }},
        {"UDP", 0xFFFA4000, 10, 10, Pmc::kScUsbClock,
         [](Board& b, IrqLine irq) { return keep(b.udp_, std::make_unique<Udp>(b.sched_, std::move(irq))); }},
        {"LCDC", 0x00600000, 21, 21, 0,
         [](Board& b, IrqLine) {
             return keep(b.lcdc_, std::make_unique<Lcdc>(b.sched_, Lcdc::Wiring{[bp = &b](std::uint32_t address, void* data, std::size_t size) {
                                                      return bp->dmaRead(address, data, size);
                                                  }}));
         }},
        // The external bus's chip select 3 window, when the bus matrix gives
        // it to the NAND flash logic.
        {"NAND", 0x40000000, kNone, kNone, 0,
         [](Board& b, IrqLine) { return keep(b.nandLogic_, std::make_unique<NandFlashLogic>(*b.matrix_, *b.smc_)); }},
        {"MCI", 0xFFFA8000, 9, 9, 0,
         [](Board& b, IrqLine irq) {
             Mci::Wiring w{std::move(irq),
                           [bp = &b](std::uint32_t a, void* d, std::size_t n) { return bp->dmaRead(a, d, n); },
                           [bp = &b](std::uint32_t a, const void* d, std::size_t n) { return bp->dmaWrite(a, d, n); }};
             return keep(b.mci_, std::make_unique<Mci>(b.sched_, std::move(w), b.cardSlot_));
         }},
        // SPI0 with the SPI flash socket on its chip select 0.
        {"SPI0", 0xFFFC8000, 12, 12, 0,
         [](Board& b, IrqLine irq) {
             Spi::Wiring w{[bp = &b](std::uint32_t a, void* d, std::size_t n) { return bp->dmaRead(a, d, n); },
                           [bp = &b](std::uint32_t a, const void* d, std::size_t n) { return bp->dmaWrite(a, d, n); },
                           [bp = &b](const std::string& message) { bp->requestStop(StopReason::Fault, message); }};
             auto spi = std::make_unique<Spi>(b.sched_, std::move(irq), std::move(w));
             spi->attach(0, &b.spiFlashSocket_);
             return keep(b.spi_, std::move(spi));
         }},
    };
    return rows;
}

Layout imageLayout(const ElfImage& image)
{
    std::uint32_t entry = image.entry();
    Layout layout = Layout::Unknown;
    if (entry == MemoryMap::kSdramBase) layout = Layout::Sdram;
    else if (entry == MemoryMap::kFlashBase) layout = Layout::NorFlash;
    else if (entry >= MemoryMap::kSramBase && entry < MemoryMap::kSramBase + MemoryMap::kSramSize) layout = Layout::Sram;
    else throw std::runtime_error(image.path() + ": entry point " + hex(entry) + " belongs to no memory layout");

    // Where each segment is stored must lie inside one memory that the loader
    // of the layout writes (a NOR-flash image is written into flash, an SRAM
    // image loaded into internal SRAM without SDRAM, an SDRAM image into
    // SDRAM or internal SRAM), and where it runs inside one memory of the
    // board.
    std::vector<LoadMemory> loadable;
    const char* loads = "";
    switch (layout) {
    case Layout::Sdram: loadable = {kSdramMemory, kSramMemory}; loads = "SDRAM and internal SRAM"; break;
    case Layout::NorFlash: loadable = {kFlashMemory}; loads = "NOR flash"; break;
    default: loadable = {kSramMemory}; loads = "internal SRAM"; break;
    }
    const std::string others = std::string("which the loader of ") + (layout == Layout::NorFlash ? "a " : "an ") + layoutName(layout) +
                               " image does not write (it loads " + loads + " only)";
    for (const ElfImage::Segment& s : image.segments()) {
        std::string seg = image.path() + ": segment " + std::to_string(s.index);
        auto size = static_cast<std::uint32_t>(s.bytes.size());
        if (size)
            checkInside(loadable, s.loadAddress, size, seg + " (" + hex(size) + " bytes stored at " + hex(s.loadAddress) + ")", others);
        checkInside({std::begin(kBoardMemories), std::end(kBoardMemories)}, s.address, s.memorySize,
                    seg + " (" + hex(s.memorySize) + " bytes run at " + hex(s.address) + ")", "");
    }
    return layout;
}

const char* layoutName(Layout l)
{
    switch (l) {
    case Layout::Sdram: return "SDRAM";
    case Layout::NorFlash: return "NOR-flash";
    case Layout::Sram: return "SRAM";
    default: return "unknown";
    }
}

Board::Board(BoardOptions options) : Machine(options.lenient), options_(options)
{
    build();

    panel_ = std::make_unique<Panel>(*lcdc_);
    terminal_ = std::make_unique<Terminal>(sched_, *dbgu_);
    terminal_->setOnReceive([this] { recheckCondition(); });
    leds_ = std::make_unique<Leds>(sched_, *pioa_);
    buttons_ = std::make_unique<Buttons>(sched_, *pioa_);
    piob_->drive(kVbusLine, Pio::Drive::Low);  // no cable: the sense divider holds the line low
    pioc_->observe([this](std::uint32_t, std::uint32_t after) {
        if (nandChip_) nandChip_->setSelected(!((after >> kNandEnableLine) & 1));
    });
}

NandChip& Board::attachNand(const NandChipConfig& config, const std::string& file)
{
    nandLogic_->attach(nullptr);
    nandChip_.reset();
    nandChip_ = std::make_unique<NandChip>(sched_, config, file);
    NandChip& chip = *nandChip_;
    chip.setSelected(!pioc_->level(kNandEnableLine));
    // An open-drain output: low while busy, else the line's pull-up.
    auto ready = [this](bool r) { pioc_->drive(kNandReadyLine, r ? Pio::Drive::None : Pio::Drive::Low); };
    chip.onReadyChange(ready);
    ready(chip.ready());
    nandLogic_->attach(&chip);
    return chip;
}

Board::~Board()
{
    nandChip_.reset();
    buttons_.reset();
    leds_.reset();
    terminal_.reset();
    panel_.reset();
    while (!blocks_.empty()) blocks_.pop_back();
}

void Board::build()
{
    // The interrupt controller comes first in the table; a source that several
    // blocks drive is wired-or onto its input.
    const std::vector<Block>& rows = chip();
    std::vector<WiredOr*> shared(32, nullptr);
    for (const Block& r : rows) {
        IrqLine irq;
        if (r.source != kNone) {
            auto src = static_cast<unsigned>(r.source);
            auto sharers = std::count_if(rows.begin(), rows.end(), [&](const Block& o) { return o.source == r.source; });
            if (sharers > 1 && !shared[src]) {
                sharedLines_.push_back(std::make_unique<WiredOr>(aic_->line(src)));
                shared[src] = sharedLines_.back().get();
            }
            irq = sharers > 1 ? shared[src]->input() : aic_->line(src);
        }
        std::unique_ptr<Peripheral> model = r.make(*this, std::move(irq));
        model->place(r.name, r.base);
        blocks_.push_back({&r, std::move(model)});
    }
    for (Wired& w : blocks_) {
        if (w.row->base >= MemoryMap::kPeripheralBase) mem_->addPeripheral(*w.model);
        else mem_->addWindow(*w.model);
    }

    // The clock inputs follow the power manager: its gates and its rates.
    pmc_->onPeripheralClockChange([this](std::uint32_t, std::uint32_t) { feedClocks(); });
    pmc_->onSystemClockChange([this](std::uint32_t, std::uint32_t) { feedClocks(); });
    clocks_.onChange([this] {
        rebase();
        feedClocks();
    });
    feedClocks();
}

void Board::feedClocks()
{
    for (Wired& w : blocks_) {
        ClockInput in;
        in.on = w.row->clock == kNone || pmc_->peripheralClockEnabled(static_cast<unsigned>(w.row->clock));
        in.hz = clocks_.master();
        if (w.row->systemClock) {
            in.systemOn = pmc_->systemClockEnabled(w.row->systemClock);
            in.systemHz = clocks_.usb();
        }
        w.model->setClock(in);
    }
}

// What a peripheral DMA channel reaches: internal SRAM (and its remapped
// view), and the SDRAM once its controller is up; flash takes no writes.
bool Board::dmaRead(std::uint32_t address, void* data, std::size_t size)
{
    bool sdram = address >= MemoryMap::kSdramBase && address - MemoryMap::kSdramBase < MemoryMap::kSdramSize;
    if (sdram && mem_->sdramView() == MemoryMap::SdramView::Off) return false;
    return mem_->hostRead(address, data, size);
}

bool Board::dmaWrite(std::uint32_t address, const void* data, std::size_t size)
{
    bool flash = address >= MemoryMap::kFlashBase && address - MemoryMap::kFlashBase < MemoryMap::kFlashSize;
    if (flash || (!mem_->remapped() && address < MemoryMap::kBootAliasSize)) return false;
    bool sdram = address >= MemoryMap::kSdramBase && address - MemoryMap::kSdramBase < MemoryMap::kSdramSize;
    if (sdram && mem_->sdramView() == MemoryMap::SdramView::Off) return false;
    return mem_->hostWrite(address, data, size);
}

void Board::setVbus(bool present)
{
    vbus_ = present;
    piob_->drive(kVbusLine, present ? Pio::Drive::High : Pio::Drive::Low);
    udp_->setVbus(present);
}

Pio& Board::pio(char which)
{
    switch (which) {
    case 'A': case 'a': return *pioa_;
    case 'B': case 'b': return *piob_;
    case 'C': case 'c': return *pioc_;
    default: throw std::invalid_argument("no PIO controller " + std::string(1, which));
    }
}

RunResult Board::runUntilText(const std::string& text, Picos timeout, std::size_t from)
{
    // Only the text received since the last look can complete a match: long
    // transcripts are not searched again from the start at every character.
    std::size_t next = from;
    return runUntil(
        [&] {
            const std::string& t = terminal_->transcript();
            if (next > t.size()) next = std::min(from, t.size());  // cleared meanwhile
            if (t.find(text, next) != std::string::npos) return true;
            if (t.size() >= text.size()) next = std::max(next, t.size() - text.size() + 1);
            return false;
        },
        timeout);
}

// ---------------------------------------------------------------- loading

void Board::load(const std::string& elfPath)
{
    auto image = std::make_unique<ElfImage>(ElfImage::load(elfPath));
    std::uint32_t entry = image->entry();
    layout_ = imageLayout(*image);

    if (options_.memoryFill) {
        std::memset(mem_->sram(), *options_.memoryFill, MemoryMap::kSramSize);
        std::memset(mem_->sdram(), *options_.memoryFill, MemoryMap::kSdramSize);
    }
    startLoader(layout_);
    for (const ElfImage::Segment& s : image->segments()) {
        if (s.bytes.empty()) continue;
        if (!mem_->hostWrite(s.loadAddress, s.bytes.data(), s.bytes.size()))
            throw std::runtime_error(elfPath + ": a segment at " + hex(s.loadAddress) + " lies outside the board's memory");
    }
    // Reset from NOR flash: the chip runs on the slow clock and executes from
    // the boot alias at address 0.
    start(std::move(image), layout_ == Layout::NorFlash ? 0 : entry);
    // The stacks lie above the zero-initialised data, in the same memory:
    // a stack pointer between that memory's start and the data's end has run
    // down into the data.
    if (auto ezero = Machine::image().symbol("_ezero"); ezero && options_.stackWatch) {
        for (const LoadMemory& m : kBoardMemories)
            if (*ezero - 1 - m.base < m.size) watchStack(m.base, *ezero);
    }
}

void Board::startLoader(Layout layout)
{
    if (layout == Layout::NorFlash) return;
    // A loader ran before the image: it set the clocks up, and for SDRAM images
    // it brought the SDRAM controller up on chip select 1.
    pmc_->presetClocks(kLoaderMor, kLoaderPllar, kLoaderPllbr, kLoaderMckr);
    if (layout == Layout::Sdram) {
        matrix_->write(Matrix::EBI_CSA, Matrix::kEbiCsaSdram);
        sdramc_->powerUp(kLoaderSdramCr, kLoaderSdramTr);
    }
    if (options_.loaderRemapped) matrix_->write(Matrix::MRCR, 3);
}

}  // namespace kv32
