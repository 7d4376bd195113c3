/*
 * Builds the 440LX bridge from the 440FX by adding a register table, an AGP register block and
 * board ports. Config accesses go to the AGP block first and reach the register levels if it
 * declines them. Ports are recorded as they are placed, so Start, Stop and the destructor can
 * withdraw them through one routine, including those a derived bridge adds. The AGP bytes are
 * saved after this level's registers and loaded through a holding buffer.
 */
#include "machine/host_bridge_440lx.h"

#include <cstring>

namespace emu {

namespace {

const CNorthBridge430Fx::HeaderRules k440LxHeader = {0x0140, 0x0006, 0x0290, 0xF100};

}  // namespace

// The kHidden rows cover 440FX registers at 52h, 54h and 71h, which would otherwise answer. 92h
// works by clearing: with 05h stored, writing 01h leaves 04h.
const CNorthBridge430Fx::ChipRegister CNorthBridge440Lx::kRegisters[kRegisterCount] = {
    {0x50, 2, 0, 0x0000, 0xFFE0, Rule::kMask},
    {0x52, 1, 0, 0xFF, 0x00, Rule::kHidden},
    {0x53, 1, 2, 0x83, 0x60, Rule::kMask},
    {0x54, 1, 0, 0xFF, 0x00, Rule::kHidden},
    {0x58, 1, 3, 0x00, 0xFF, Rule::kMask},
    // 6Bh reads 00h after a write.
    {0x6A, 2, 4, 0x0000, 0x00EF, Rule::kMask},
    {0x6C, 4, 8, 0x55555555, 0xFFFFFFFF, Rule::kMask},
    {0x71, 1, 0, 0xFF, 0x00, Rule::kHidden},
    {0x92, 1, 12, 0x00, 0xFF, Rule::kClear},
    {0x93, 1, 13, 0x00, 0x0E, Rule::kMask},
};

CNorthBridge440Lx::CNorthBridge440Lx() {
    SetName("NBLX43I");
    model = kModel440Lx;
}

// The port handlers carry this object as their context, so they must be gone before it is.
CNorthBridge440Lx::~CNorthBridge440Lx() { RemovePorts(); }

CNorthBridge430Fx::Level CNorthBridge440Lx::OwnLevel() {
    return {kRegisters, kRegisterCount, regs440Lx, static_cast<int>(sizeof(regs440Lx))};
}

bool CNorthBridge440Lx::InitHeader(u8* header, u8* fixHeader) {
    const bool result = LevelBase::InitHeader(header, fixHeader);
    // Set after the base call so that the header reset there cannot overwrite it; the 440BX gets
    // it through the same chain.
    if (header) header[0x34] = 0xA0;
    return result;
}

bool CNorthBridge440Lx::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2,
                                   bool peek) {
    bool result = false;
    if (agp.Read(offset, size, out, &result)) return result;
    return LevelBase::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
}

bool CNorthBridge440Lx::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1,
                                    u8 reserved2) {
    bool result = false;
    // The model code is the control register's selector (always above 0).
    if (agp.Write(offset, size, value, model, &result)) return result;
    return LevelBase::WriteConfig(offset, size, value, header, reserved1, reserved2);
}

bool CNorthBridge440Lx::MaskHeaderWrite(u32 offset, u32, u64* oldValue, u8* header) {
    ApplyHeaderRules(k440LxHeader, offset, oldValue, header);
    return false;
}

// ---- start, board ports ----------------------------------------------------------

bool CNorthBridge440Lx::ReadBoardPort(void*, u32, u32 size, void* buffer, bool) {
    if (size != 1 || !buffer) return false;
    *static_cast<u8*>(buffer) = 0x00;
    return true;
}

bool CNorthBridge440Lx::WriteBoardPort(void*, u32, u32 size, const void*) { return size == 1; }

bool CNorthBridge440Lx::PlacePort(u32 port, PortReadHandler read, PortWriteHandler write) {
    if (!portSpace || placedCount_ >= 4) return false;
    // Recorded before the handlers are set, so a failure halfway still leaves an entry for
    // RemovePorts to undo.
    placed_[placedCount_++] = {port, read, write};
    return portSpace->SetReadHandler(port, this, read) && portSpace->SetWriteHandler(port, this, write);
}

void CNorthBridge440Lx::RemovePorts() {
    for (int i = 0; i < placedCount_; ++i) {
        if (!portSpace) break;
        // Passes the same port, context and handler that PlacePort registered.
        portSpace->ClearReadHandler(placed_[i].port, this, placed_[i].read);
        portSpace->ClearWriteHandler(placed_[i].port, this, placed_[i].write);
    }
    placedCount_ = 0;
}

bool CNorthBridge440Lx::Start(int* value) {
    if (!CNorthBridge440Fx::Start(value)) return false;
    agp.Reset();
    // Keeps a repeated Start within the four entries: a 440BX uses three, so without this its
    // second Start would take the fourth for 5000h and be refused at E405h.
    RemovePorts();
    return PlacePort(0x5000, ReadBoardPort, WriteBoardPort);
}

void CNorthBridge440Lx::Stop() {
    RemovePorts();
    CNorthBridge440Fx::Stop();
}

// ---- state ---------------------------------------------------------------------

bool CNorthBridge440Lx::SaveLevelExtra(common::CStateArchive* archive, int level) {
    // Other levels write nothing here and report success, which keeps the AGP section at one place
    // in the saved order.
    return level != kOwnLevelIndex || agp.Save(archive);
}

bool CNorthBridge440Lx::ReadLevelExtra(common::CStateArchive* archive, int level) {
    return level != kOwnLevelIndex || CAgpRegisterBlock::ReadSection(archive, loadedAgp_);
}

// Separate from the read so that a load failing earlier leaves the live AGP bytes untouched.
void CNorthBridge440Lx::ApplyLevelExtras() { std::memcpy(agp.bytes, loadedAgp_, sizeof(loadedAgp_)); }

}  // namespace emu
