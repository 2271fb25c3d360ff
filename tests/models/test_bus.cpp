// The bus side of the model interface: accesses reach a block with their
// size, registers have the names traces print, and an access a model does
// not carry out is reported as no such register, refused or not modelled.
#include <gtest/gtest.h>

#include <unicorn/unicorn.h>

#include <string>
#include <vector>

#include "chip/aic.hpp"
#include "chip/dbgu.hpp"
#include "chip/pmc.hpp"
#include "chip/smc.hpp"
#include "chip/udp.hpp"
#include "engine/memory.hpp"

namespace kv32 {
namespace {

// A window that takes every access size and records each access as it comes.
class Probe : public Peripheral {
public:
    struct Seen {
        std::uint32_t offset;
        unsigned bytes;
        std::uint32_t value;
        bool write;
        bool operator==(const Seen&) const = default;
    };
    Probe() : Peripheral(0x1000) {}
    bool read(std::uint32_t, std::uint32_t&) override { return false; }
    bool write(std::uint32_t, std::uint32_t) override { return false; }
    bool acceptsSize(std::uint32_t, unsigned) const override { return true; }
    AccessResult busRead(std::uint32_t offset, unsigned bytes, std::uint32_t& value) override
    {
        value = 0x5A;
        seen.push_back({offset, bytes, value, false});
        return AccessResult::Done;
    }
    AccessResult busWrite(std::uint32_t offset, unsigned bytes, std::uint32_t value) override
    {
        seen.push_back({offset, bytes, value, true});
        return AccessResult::Done;
    }
    std::vector<Seen> seen;
};

// A block with a write-only, a read-only and a read/write register, none of
// which its model carries out.
class Stub : public Peripheral {
public:
    static constexpr Register kRegisters[] = {{"CR", 0x0, Register::W}, {"SR", 0x4, Register::R}, {"DR", 0x8, Register::RW}};
    Stub() : Peripheral(0x1000) {}
    std::span<const Register> registers() const override { return kRegisters; }
    bool read(std::uint32_t, std::uint32_t&) override { return false; }
    bool write(std::uint32_t, std::uint32_t) override { return false; }
};

// A core with the chip's memory map, running a few instructions from SRAM
// against blocks mapped as windows at 0x40000000.
class Bus : public ::testing::Test {
protected:
    Bus()
    {
        uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc);
        MemoryMap::Hooks hooks;
        hooks.fault = [this](const Fault& f) { faults.push_back(f.what); };
        mem = std::make_unique<MemoryMap>(uc, hooks);
    }
    ~Bus() override
    {
        mem.reset();
        uc_close(uc);
    }
    void map(Peripheral& p, const char* name)
    {
        p.place(name, 0x40000000);
        mem->addWindow(p);
    }
    // Runs `code` from the start of SRAM with r0 = 0x40000000, r1 = 0x1234ABCD.
    void run(std::vector<std::uint32_t> code)
    {
        ASSERT_TRUE(mem->hostWrite(MemoryMap::kSramBase, code.data(), code.size() * 4));
        std::uint32_t r0 = 0x40000000, r1 = 0x1234ABCD;
        uc_reg_write(uc, UC_ARM_REG_R0, &r0);
        uc_reg_write(uc, UC_ARM_REG_R1, &r1);
        uc_emu_start(uc, MemoryMap::kSramBase, MemoryMap::kSramBase + 4 * code.size(), 0, 0);
    }

    uc_engine* uc = nullptr;
    std::unique_ptr<MemoryMap> mem;
    std::vector<std::string> faults;
};

TEST_F(Bus, WindowAccessesArriveWithTheirSizeOneByOne)
{
    Probe probe;
    map(probe, "PROBE");
    run({
        0xE5C01001,  // strb r1, [r0, #1]
        0xE1C010B2,  // strh r1, [r0, #2]
        0xE5801004,  // str  r1, [r0, #4]
        0xE5D02003,  // ldrb r2, [r0, #3]
        0xE5C01009,  // strb r1, [r0, #9]
        0xE5C01009,  // strb r1, [r0, #9]: a second cycle of its own
    });
    EXPECT_TRUE(faults.empty()) << faults.front();
    std::vector<Probe::Seen> want = {
        {1, 1, 0xCD, true}, {2, 2, 0xABCD, true}, {4, 4, 0x1234ABCD, true},
        {3, 1, 0x5A, false}, {9, 1, 0xCD, true}, {9, 1, 0xCD, true},
    };
    EXPECT_EQ(probe.seen, want);
    std::uint32_t r2 = 0;
    uc_reg_read(uc, UC_ARM_REG_R2, &r2);
    EXPECT_EQ(r2, 0x5Au);
}

TEST_F(Bus, FaultReportsTellNoSuchRegisterRefusedAndNotModelledApart)
{
    Stub stub;
    map(stub, "STUB");
    struct Case {
        std::uint32_t insn;
        const char* report;
    } cases[] = {
        {0xE580100C, "write of 4 bytes at 0x4000000C: no such register: STUB has no register at offset 0x0000000C"},
        {0xE5801004, "write of 4 bytes at 0x40000004: refused: STUB SR is read-only"},
        {0xE5902000, "read of 4 bytes at 0x40000000: refused: STUB CR is write-only"},
        {0xE5801008, "write of 4 bytes at 0x40000008: not modelled: this write of STUB DR is not modelled by the emulator"},
        {0xE5C01008, "write of 1 byte at 0x40000008: refused: STUB takes only word accesses"},
    };
    for (const Case& c : cases) {
        faults.clear();
        run({c.insn});
        ASSERT_EQ(faults.size(), 1u) << c.report;
        EXPECT_EQ(faults[0], c.report);
    }
}

TEST(ModelRegisters, EachModelNamesItsRegistersAndRefusesByKind)
{
    Scheduler sched;
    Clocks clocks;
    Pmc pmc{sched, clocks, [](bool) {}};
    Aic aic;
    Udp udp{sched, [](bool) {}};
    Smc smc;
    Dbgu dbgu{sched, clocks, [](bool) {}};

    struct Name {
        const Peripheral& model;
        std::uint32_t offset;
        const char* name;
    } names[] = {
        {pmc, 0x068, "SR"}, {pmc, 0x030, "MCKR"}, {pmc, 0x07C, ""}, {aic, 0x014, "SMR5"}, {aic, 0x0FC, "SVR31"},
        {aic, 0x134, "SPU"}, {udp, 0x03C, "CSR3"}, {udp, 0x054, "FDR1"}, {smc, 0x034, "PULSE3"}, {smc, 0x07C, "MODE7"},
        {dbgu, 0x120, "PTCR"},
    };
    for (const Name& n : names) EXPECT_EQ(n.model.registerName(n.offset), n.name) << n.model.name() << " " << n.offset;

    std::uint32_t v = 0;
    EXPECT_EQ(pmc.busRead(0x07C, 4, v), AccessResult::NoSuchRegister);
    EXPECT_EQ(pmc.busWrite(0x068, 4, 0), AccessResult::Refused) << "SR is read-only";
    EXPECT_EQ(pmc.busRead(0x060, 4, v), AccessResult::Refused) << "IER is write-only";
    EXPECT_EQ(pmc.busWrite(0x020, 4, 0x4001), AccessResult::Done);
    // The debug port's DMA channel exists on the chip; the model leaves it out.
    EXPECT_EQ(dbgu.busWrite(0x120, 4, 0x1), AccessResult::NotModelled);
    EXPECT_EQ(dbgu.busWrite(0x120, 4, 0x202), AccessResult::Done) << "disabling both transfers is modelled";
}

}  // namespace
}  // namespace kv32
