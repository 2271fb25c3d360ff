// The KV32RMX4470-EK board: the chip's blocks put on the machine from one
// wiring table (kv32rmx4470_ek.cpp), the board's own devices (console terminal, LEDs,
// push buttons, VBus sense, LCD panel), and the loaders that start an image
// the way its memory layout is started on the real board.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/buttons.hpp"
#include "board/leds.hpp"
#include "board/nand_chip.hpp"
#include "board/panel.hpp"
#include "board/sd_card.hpp"
#include "board/spi_flash.hpp"
#include "board/terminal.hpp"
#include "chip/aic.hpp"
#include "chip/dbgu.hpp"
#include "chip/lcdc.hpp"
#include "chip/matrix.hpp"
#include "chip/mci.hpp"
#include "chip/nand_logic.hpp"
#include "chip/pio.hpp"
#include "chip/pit.hpp"
#include "chip/pmc.hpp"
#include "chip/rtt.hpp"
#include "chip/sdramc.hpp"
#include "chip/smc.hpp"
#include "chip/spi.hpp"
#include "chip/tc.hpp"
#include "chip/udp.hpp"
#include "chip/wdt.hpp"
#include "engine/machine.hpp"

namespace kv32 {

enum class Layout { Sdram, NorFlash, Sram, Unknown };
const char* layoutName(Layout l);

// The layout an image's entry point selects, once every segment has been
// found where the loader of that layout can store it and where it runs inside
// one memory of the board; throws std::runtime_error naming the file, the
// segment and the memory otherwise.
Layout imageLayout(const ElfImage& image);

struct BoardOptions {
    // Register accesses that no model defines are logged and ignored instead
    // of stopping the run (memory faults stop it all the same).
    bool lenient = false;
    // For SDRAM and SRAM images: the loader leaves SRAM remapped at address 0.
    bool loaderRemapped = false;
    // Fill the internal SRAM and SDRAM with this byte before loading (to show
    // that the start-up clears what it must).
    std::optional<std::uint8_t> memoryFill;
    // Stop the run when a stack pointer goes below the end of the image's
    // zero-initialised data (its symbol _ezero).
    bool stackWatch = true;
};

class Board : public Machine {
public:
    explicit Board(BoardOptions options = {});
    ~Board() override;

    // Loads an image and starts it as its layout is started: SDRAM and SRAM
    // images by the loader (SDRAM brought up first for SDRAM images, clocks as
    // the loader leaves them), NOR-flash images written to flash and started by
    // a reset through the boot alias.
    void load(const std::string& elfPath);
    Layout layout() const { return layout_; }

    // Runs until the console transcript contains `text` (searched from `from`).
    RunResult runUntilText(const std::string& text, Picos timeout, std::size_t from = 0);

    // One row of the chip's wiring table: a block, where it sits, what it is
    // wired to, and how its model is made (given its interrupt line).
    struct Block {
        const char* name;
        std::uint32_t base;
        int source;                // interrupt source of the AIC, or kNone
        int clock;                 // peripheral clock id in the PMC, or kNone
        std::uint32_t systemClock; // its bit among the PMC's system clocks, or 0
        std::unique_ptr<Peripheral> (*make)(Board& board, IrqLine irq);
    };
    static constexpr int kNone = -1;
    static const std::vector<Block>& chip();

    Aic& aic() { return *aic_; }
    Pmc& pmc() { return *pmc_; }
    Wdt& wdt() { return *wdt_; }
    Matrix& matrix() { return *matrix_; }
    Sdramc& sdramc() { return *sdramc_; }
    Lcdc& lcdc() { return *lcdc_; }
    // The LCD panel: the picture the controller shows now (240 x 320, red,
    // green, blue), and the same written as a PNG file.
    Panel& panel() { return *panel_; }
    std::vector<std::uint8_t> panelPicture() { return panel_->picture(); }
    void writePanelPng(const std::string& path) { panel_->writePng(path); }
    Smc& smc() { return *smc_; }
    // The card interface and the card slot A it drives (empty until a card
    // is inserted).
    Mci& mci() { return *mci_; }
    CardSlot& cardSlot() { return cardSlot_; }
    Spi& spi() { return *spi_; }
    // The SPI flash socket on chip select 0 of SPI0: empty until a device is
    // inserted (makeSpiFlash); a device may be inserted or removed between runs.
    SpiFlashSocket& spiFlashSocket() { return spiFlashSocket_; }
    Pio& pio(char which);

    // The USB cable's bus power as the board senses it on PB29 (high while
    // present) and as the device port sees it.
    void setVbus(bool present);
    bool vbus() const { return vbus_; }
    Dbgu& dbgu() { return *dbgu_; }
    Pit& pit() { return *pit_; }
    Rtt& rtt() { return *rtt_; }
    TimerCounter& tc0() { return *tc0_; }
    Udp& udp() { return *udp_; }
    Terminal& terminal() { return *terminal_; }

    // The NAND flash chip on chip select 3, with chip enable on PIOC 14
    // (selected while low) and its ready/busy output on PIOC 15 (pulled low
    // while busy, else left to the pull-up). Without one nothing answers on
    // the bus. Attach it before the image runs; a second call replaces it.
    NandChip& attachNand(const NandChipConfig& config, const std::string& file = {});
    NandChip* nand() { return nandChip_.get(); }
    NandFlashLogic& nandLogic() { return *nandLogic_; }
    Leds& leds() { return *leds_; }
    Buttons& buttons() { return *buttons_; }

protected:
    bool irqLine() const override { return aic_->irqLine(); }
    bool fiqLine() const override { return aic_->fiqLine(); }
    void sdramCommandAccess() override { sdramc_->commandAccess(); }

private:
    template <typename Model>
    static std::unique_ptr<Peripheral> keep(Model*& slot, std::unique_ptr<Model> model)
    {
        slot = model.get();
        return model;
    }
    void build();
    void feedClocks();
    void startLoader(Layout layout);
    bool dmaRead(std::uint32_t address, void* data, std::size_t size);
    bool dmaWrite(std::uint32_t address, const void* data, std::size_t size);

    BoardOptions options_;
    struct Wired {
        const Block* row;
        std::unique_ptr<Peripheral> model;
    };
    std::vector<std::unique_ptr<WiredOr>> sharedLines_;
    std::vector<Wired> blocks_;

    Aic* aic_ = nullptr;
    Pmc* pmc_ = nullptr;
    Wdt* wdt_ = nullptr;
    Matrix* matrix_ = nullptr;
    Sdramc* sdramc_ = nullptr;
    Smc* smc_ = nullptr;
    Pio *pioa_ = nullptr, *piob_ = nullptr, *pioc_ = nullptr;
    Dbgu* dbgu_ = nullptr;
    Pit* pit_ = nullptr;
    Rtt* rtt_ = nullptr;
    TimerCounter* tc0_ = nullptr;
    Udp* udp_ = nullptr;
    Lcdc* lcdc_ = nullptr;
    NandFlashLogic* nandLogic_ = nullptr;
    Mci* mci_ = nullptr;
    CardSlot cardSlot_;
    Spi* spi_ = nullptr;
    SpiFlashSocket spiFlashSocket_;

    std::unique_ptr<Panel> panel_;
    std::unique_ptr<Terminal> terminal_;
    std::unique_ptr<Leds> leds_;
    std::unique_ptr<Buttons> buttons_;
    std::unique_ptr<NandChip> nandChip_;
    Layout layout_ = Layout::Unknown;
    bool vbus_ = false;
};

}  // namespace kv32
