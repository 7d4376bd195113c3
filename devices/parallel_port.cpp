/*
 * Answers byte accesses to a window of eight I/O ports from a small block of stored registers.
 * Start resets the bytes, and Place hooks the static handlers into portSpace port by port; an
 * access then comes back with the object as context and is reduced to an offset from basePort.
 * placed_ keeps where the window really is, apart from the configured basePort, so Stop and
 * LoadState can take it away even after the base has changed.
 */
#include "devices/parallel_port.h"

#include <cstring>

#include "framework/device_menu.h"
#include "framework/port_space.h"

namespace emu {

namespace {

using R = CParallelPort::Registers;

// Saved after the device base, in this order.
const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_SECTION_BEGIN("DAT"),
    ZAN_FIELD(R, "COR", Block, regs, 0),
    ZAN_FIELD(R, "BPR", U16, basePort, CParallelPort::kNoPort),
    ZAN_SECTION_END("DAT"),
};

// Register bytes after reset, in block order.
constexpr u8 kResetRegisters[6] = {0x00, 0x0F, 0xC4, 0x00, 0x00, 0x11};

CParallelPort* Self(void* context) { return static_cast<CParallelPort*>(context); }

}  // namespace

CParallelPort::CParallelPort() {
    SetName("LP84IM12B");
    fields::Reset(kFields, &s_);
    ResetRegisters();
}

CParallelPort::~CParallelPort() = default;

void CParallelPort::ResetRegisters() { std::memcpy(s_.regs, kResetRegisters, sizeof s_.regs); }

bool CParallelPort::Start(int* value) {
    if (!CDevice::Start(value)) return false;
    ResetRegisters();
    mode_ = 0;
    return Place(s_.basePort);
}

void CParallelPort::Stop() {
    Unplace();
    CDevice::Stop();
}

// The old window goes first, so a move never leaves two. A base of 378h divides by 8 and covers
// 378h to 37Fh; kNoPort (FFFFh) leaves a remainder of 7, so it places nothing and still counts as
// success.
bool CParallelPort::Place(u16 base) {
    Unplace();
    if (base % kPortCount != 0 || !portSpace) return true;
    // Recorded before the loop because Unplace returns at once while placed_ is kNoPort; a failure
    // halfway can then still remove the handlers already set.
    placed_ = base;
    for (u32 port = base; port < base + kPortCount && port <= 0xFFFF; ++port) {
        if (!portSpace->SetReadHandler(port, this, &ReadPort) || !portSpace->SetWriteHandler(port, this, &WritePort)) {
            Unplace();
            return false;
        }
    }
    return true;
}

// Only the entries that still hold this port's handlers are emptied.
void CParallelPort::Unplace() {
    if (placed_ == kNoPort) return;
    if (portSpace) {
        for (u32 port = placed_; port < placed_ + kPortCount && port <= 0xFFFF; ++port) {
            portSpace->ClearReadHandler(port, this, &ReadPort);
            portSpace->ClearWriteHandler(port, this, &WritePort);
        }
    }
    placed_ = kNoPort;
}

void CParallelPort::BuildMenu(common::CMenuItem* menu, int kind) {
    if (kind == kMenuDebug) return;
    CDevice::BuildMenu(menu, kind);
}

bool CParallelPort::ReadPort(void* context, u32 port, u32 size, void* buffer, bool) {
    if (size != 1) return false;
    CParallelPort* self = Self(context);
    // The mask gives 0 to 7. Offsets 4 to 7 share the EPP data byte, so no port reaches
    // regs[kExtra].
    const u32 reg = (port - self->s_.basePort) & (kPortCount - 1);
    *static_cast<u8*>(buffer) = self->s_.regs[reg < kEppData ? reg : u32{kEppData}];
    return true;
}

bool CParallelPort::WritePort(void* context, u32 port, u32 size, const void* buffer) {
    if (size != 1) return false;
    CParallelPort* self = Self(context);
    const u8 value = *static_cast<const u8*>(buffer);
    u8* regs = self->s_.regs;
    switch ((port - self->s_.basePort) & (kPortCount - 1)) {
    case 0:
        regs[kData] = value;
        break;
    case 1:
        // Status is read-only in the standard mode.
        break;
    // Writing 2Ch stores CCh: the OR gives ECh, then bit 5 is dropped.
    case 2:
        // Bits 6-7 read as 1; the direction bit stays clear.
        regs[kControl] = static_cast<u8>((value | 0xC0) & ~0x20);
        break;
    case 3:
        regs[kAddress] = value;
        break;
    default:
        regs[kEppData] = value;
        break;
    }
    return true;
}

bool CParallelPort::SaveState(common::CStateArchive* archive) {
    if (!CDevice::SaveState(archive)) return false;
    return fields::Save(archive, kFields, &s_, nullptr);
}

bool CParallelPort::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    // The fields go into a copy, so one that fails to load leaves s_ untouched.
    Registers loaded = s_;
    if (!fields::Load(archive, kFields, &loaded, nullptr, nullptr, this)) return false;
    const Registers before = s_;
    s_ = loaded;
    // While stopped, only the registers change and the next Start places the window. While
    // running, the handlers move only if the base differs.
    if (!started || placed_ == s_.basePort) return true;
    if (Place(s_.basePort)) return true;
    PrintError("[ERROR] Device \"%s\" state: field \"BPR\" %04Xh cannot be placed", GetName().c_str(), s_.basePort);
    // The device as it was before the load.
    s_ = before;
    Place(s_.basePort);
    return false;
}

bool CParallelPort::ListRegisters(common::CStringListBase* list, bool, int) {
    fields::Dump(kFields, &s_, nullptr, list);
    return true;
}

}  // namespace emu
