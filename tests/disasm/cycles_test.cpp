// The cycle count of a disassembly: it starts at 1, the 16-bit addressing
// family adds the effective-address cost bytes (a displacement, one
// register, two registers; each before the fetch it pays for), and a group
// operation adds its register- or memory-form cost from the cycle table
// when it succeeds. The costs are set to distinct values so that each sum
// names its parts.
#include <cstring>

#include "dasm_fixture.h"

namespace dasm_test {
namespace {

constexpr u8 kDisp = 3, kOne = 5, kTwo = 7;
// Group entries: 80 /0 (group 0, ADD) and F6 /6 (group 6, DIV).
constexpr u32 kAddSlot = 256 + 0 * 8 + 0;
constexpr u32 kDivSlot = 256 + 6 * 8 + 6;
constexpr u16 kAddReg = 11, kAddMem = 13, kDivReg = 17, kDivMem = 19;

class DasmCycles : public DasmFixture {
protected:
    void SetUp() override {
        DasmFixture::SetUp();
        std::memcpy(savedTable_, X86CycleTable, sizeof savedTable_);
        std::memcpy(savedEa_, X86EaCycles, sizeof savedEa_);
    }
    void TearDown() override {
        std::memcpy(X86CycleTable, savedTable_, sizeof savedTable_);
        std::memcpy(X86EaCycles, savedEa_, sizeof savedEa_);
    }
    static void Costs(DasmFixture&) {
        X86EaCycles[0] = kDisp;
        X86EaCycles[1] = kOne;
        X86EaCycles[2] = kTwo;
        X86CycleTable[2 * kAddSlot] = kAddReg;
        X86CycleTable[2 * kAddSlot + 1] = kAddMem;
        X86CycleTable[2 * kDivSlot] = kDivReg;
        X86CycleTable[2 * kDivSlot + 1] = kDivMem;
    }

private:
    u16 savedTable_[2048];
    u8 savedEa_[3];
};

TEST_F(DasmCycles, AddressCostsAndGroupCosts) {
    const struct {
        const char* what;
        Mode mode;
        Bytes code;
        i32 length;
        u32 cycles;
    } rows[] = {
        {"ADD byte [BX+SI+8h],5: displacement, two registers, memory form", Mode::Real, {0x80, 0x40, 0x08, 0x05}, 4,
         1 + kDisp + kTwo + kAddMem},
        {"ADD byte [1234h],5: the direct address pays one displacement", Mode::Real, {0x80, 0x06, 0x34, 0x12, 0x05}, 5,
         1 + kDisp + kAddMem},
        {"ADD byte [BP+DI],5: two registers", Mode::Real, {0x80, 0x03, 0x05}, 3, 1 + kTwo + kAddMem},
        {"ADD byte [SI-2h],5: displacement, one register", Mode::Real, {0x80, 0x44, 0xFE, 0x05}, 4,
         1 + kDisp + kOne + kAddMem},
        {"ADD AL,5 in the group: register form", Mode::Real, {0x80, 0xC0, 0x05}, 3, 1 + kAddReg},
        {"DIV byte [BX]: one register, memory form", Mode::Real, {0xF6, 0x37}, 2, 1 + kOne + kDivMem},
        {"DIV BL: register form", Mode::Real, {0xF6, 0xF3}, 2, 1 + kDivReg},
        {"MOV AX,[BX+SI+8h]: addressing only, the handler adds nothing", Mode::Real, {0x8B, 0x40, 0x08}, 3,
         1 + kDisp + kTwo},
        {"32-bit addressing adds no address cost", Mode::Flat32, {0x80, 0x40, 0x08, 0x05}, 4, 1 + kAddMem},
        {"64-bit addressing adds no address cost", Mode::Long64, {0xF6, 0x33}, 2, 1 + kDivMem},
        // A failed decode keeps what was added before the failure: the
        // displacement cost is paid before its fetch, the group cost never.
        {"displacement word cut short", Mode::Real, {0x80, 0x80, 0x34}, -1, 1 + kDisp},
        {"immediate cut short", Mode::Real, {0x80, 0x40, 0x08}, -1, 1 + kDisp + kTwo},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const Outcome o = Run(r.mode, r.code, Costs);
        EXPECT_EQ(o.length, r.length) << o.texts[2];
        EXPECT_EQ(o.cycles, r.cycles);
    }
}

}  // namespace
}  // namespace dasm_test
