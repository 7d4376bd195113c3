/*
 * Turns raised input lines into interrupt vectors by priority, for one controller and for two in
 * cascade. SetInterruptLine records a request in latch and irr; AcknowledgeInterrupt asks
 * FindRequest which request gets past the mask, the levels in service and the priority base mpi,
 * then marks it in isr until an EOI, unless automatic EOI is on. The guest steers this through two
 * ports: WriteIcw1 restarts initialisation, and icwf then decides how WriteData takes the bytes
 * that follow. The pair looks at both chips before it consumes from either. Each latch has to
 * agree with its irr bit.
 */
#include "devices/pic8259.h"

#include <cstddef>
#include <iterator>

#include "foundation/state_archive.h"
#include "framework/resources.h"

namespace emu {

namespace {

using R = CPic8259::Registers;
using K = fields::Kind;

// The context has to be a CDevice pointer. Casting the void pointer straight to CPic8259 would
// skip the adjustment that a class with several bases can need.
CPic8259* Of(void* context) { return static_cast<CPic8259*>(static_cast<CDevice*>(context)); }

}  // namespace

// Saved after "VER", in this order.
const fields::Field CPic8259::kFields[] = {
    ZAN_FIELD(R, "IRR", I32, irr, 0),
    ZAN_FIELD(R, "ISR", I32, isr, 0),
    ZAN_FIELD(R, "IMR", I32, imr, 0),
    {"IRR0", K::I32, static_cast<u32>(offsetof(R, latch) + 0 * 4), 4, 0},
    {"IRR1", K::I32, static_cast<u32>(offsetof(R, latch) + 1 * 4), 4, 0},
    {"IRR2", K::I32, static_cast<u32>(offsetof(R, latch) + 2 * 4), 4, 0},
    {"IRR3", K::I32, static_cast<u32>(offsetof(R, latch) + 3 * 4), 4, 0},
    {"IRR4", K::I32, static_cast<u32>(offsetof(R, latch) + 4 * 4), 4, 0},
    {"IRR5", K::I32, static_cast<u32>(offsetof(R, latch) + 5 * 4), 4, 0},
    {"IRR6", K::I32, static_cast<u32>(offsetof(R, latch) + 6 * 4), 4, 0},
    {"IRR7", K::I32, static_cast<u32>(offsetof(R, latch) + 7 * 4), 4, 0},
    ZAN_FIELD(R, "ICW1", I32, icw1, 0),
    ZAN_FIELD(R, "ICW2", I32, icw2, 0),
    ZAN_FIELD(R, "ICW3", I32, icw3, 0),
    ZAN_FIELD(R, "ICW4", I32, icw4, 0),
    ZAN_FIELD(R, "ICWF", I32, icwf, 0),
    ZAN_FIELD(R, "OCW1", I32, ocw1, 0),
    ZAN_FIELD(R, "OCW2", I32, ocw2, 0),
    ZAN_FIELD(R, "OCW3", I32, ocw3, 0),
    ZAN_FIELD(R, "MPI", I32, mpi, 0),
    ZAN_FIELD(R, "IVI", I32, ivi, 0),
    ZAN_FIELD(R, "PRM", I32, prm, static_cast<u64>(kReadIrr)),
    ZAN_FIELD(R, "WMD", I32, wmd, 0),
};
const size_t CPic8259::kFieldCount = std::size(CPic8259::kFields);

CPic8259::CPic8259() {
    SetName("PIC");
    fields::Reset({kFields, kFieldCount}, &s_);
    // With prm at 0 neither IRR nor ISR is selected, so a command-port read returns 0 until
    // something sets prm to 2 or 3.
    s_.prm = 0;
}

CPic8259::~CPic8259() = default;

// The old window is removed before the new one is added, so if adding fails the controller is left
// without ports.
bool CPic8259::SetPorts(int base) {
    if (!resources || !resources->Remove("PORTS")) return false;
    if (base < 0) return true;
    return resources->AddIoWindow("PORTS", false, true, static_cast<u64>(base), 2, &PortRead, &PortWrite);
}

bool CPic8259::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    return CEmuObjectGroup::RegisterSettings(registry, onlyEnabled);
}

bool CPic8259::Start(int* value) {
    if (!CInterruptController::Start(value)) return false;
    fields::Reset({kFields, kFieldCount}, &s_);
    return true;
}

void CPic8259::BuildMenu(common::CMenuItem* menu, int kind) { CDevice::BuildMenu(menu, kind); }

bool CPic8259::ListRegisters(common::CStringListBase* list, bool, int) {
    fields::Dump({kFields, kFieldCount}, &s_, nullptr, list);
    return true;
}

// ---- request lines and acknowledge ----------------------------------------

bool CPic8259::SetInterruptLine(u32 line, bool level) {
    const int n = static_cast<int>(line & 7);
    if (level) {
        // An input holds at most one request: a second raise before the first is acknowledged or
        // lowered is refused. After an acknowledge has emptied the latch, a further raise counts
        // as new even if the line was not lowered between.
        if (s_.latch[n] > 0) return false;
        ++s_.latch[n];
        s_.irr |= 1 << n;
        return true;
    }
    // Lowering withdraws a request not yet acknowledged. Once the acknowledge has consumed it
    // there is nothing to withdraw, and the result is false.
    if (s_.latch[n] == 0) return false;
    if (--s_.latch[n] <= 0) {
        s_.latch[n] = 0;
        s_.irr &= ~(1 << n);
    }
    return true;
}

// Looks at IRR alone, before mask and priority: with irr and imr both 04h, input 2 is pending here
// although FindRequest offers nothing.
bool CPic8259::IsInterruptPending(u32 line) {
    if (static_cast<i32>(line) < 0) return s_.irr != 0;
    return (s_.irr >> (line & 7)) & 1;
}

bool CPic8259::HighestInService(int* level) const {
    if ((s_.isr & 0xFF) == 0) return false;
    for (int i = 0; i < 8; ++i) {
        // The scan starts at the priority base and wraps. With mpi 3 and isr 05h it visits 3 to 7,
        // then finds level 0 ahead of level 2.
        const int n = (s_.mpi + i) & 7;
        if ((s_.isr >> n) & 1) {
            *level = n;
            return true;
        }
    }
    return false;
}

bool CPic8259::FindRequest(u32* level) const {
    // A level already in service is left out as well as a masked one, so it cannot interrupt
    // itself. With irr 0Ah, imr 02h and isr 0 only 08h remains, which is level 3.
    const i32 candidates = s_.irr & ~(s_.isr | s_.imr) & 0xFF;
    if (candidates == 0) return false;
    // Nothing is presented until the last expected initialisation word has arrived, or while a
    // poll waits for its read.
    if (s_.icwf != 0 || (s_.wmd & kModePoll)) return false;
    int found = -1;
    for (int i = 0; i < 8; ++i) {
        const int n = (s_.mpi + i) & 7;
        if ((candidates >> n) & 1) {
            found = n;
            break;
        }
    }
    *level = static_cast<u32>(found);
    // Special mask mode skips the comparison below, so a request of lower priority can interrupt a
    // handler still in service.
    if (s_.wmd & kModeSpecialMask) return true;
    int inService = 0;
    if (!HighestInService(&inService)) return true;
    // Strictly higher priority is needed. With mpi 0, request 3 passes while level 4 is in service
    // (3 < 4) but waits while level 2 is. The level has been written even when the result is
    // false.
    return PriorityRank(found) < PriorityRank(inService);
}

// With consume false this is a pure look: the outputs are filled and no register changes. Each
// output pointer may be null.
bool CPic8259::AcknowledgeInterrupt(bool consume, u32* line, u32* vector, u64* address) {
    u32 level = 0;
    if (s_.irr == 0 || !FindRequest(&level)) return false;
    i32 v = 0;
    i32 a = 0;
    if (s_.icw4 & kIcw4X86) {
        // With ICW2 08h, level 1 gives vector 9 and address 24h, its four-byte entry in the
        // real-mode vector table.
        v = static_cast<i32>(level) + s_.ivi;
        a = v * 4;
    } else {
        // 8080/8085 mode: the CALL address the controller would put on the bus.
        v = static_cast<i32>(level);
        // ICW1 bit 2 picks entries 4 bytes apart instead of 8. With ICW2 20h and ICW1 bits 5-7
        // clear, level 3 gives 200Ch or 2018h.
        a = ((s_.icw1 & 0xE0) | (s_.icw2 << 8)) + static_cast<i32>((s_.icw1 & 0x04) ? level << 2 : level << 3);
    }
    if (line) *line = level;
    if (vector) *vector = static_cast<u32>(v);
    if (address) *address = static_cast<u64>(static_cast<i64>(a));
    if (!consume) return true;
    // A level-sensitive input's request stays while the input is raised.
    if (!((levelInputs >> level) & 1) && --s_.latch[level] <= 0) {
        s_.latch[level] = 0;
        s_.irr &= ~(1 << level);
    }
    // Automatic EOI never sets the ISR bit, so the level blocks nothing afterwards. With rotation
    // on, serving level 3 moves mpi to 4 and makes level 3 the lowest.
    if (s_.wmd & kModeAutoEoi) {
        if (s_.wmd & kModeRotate) s_.mpi = static_cast<i32>((level + 1) & 7);
    } else {
        s_.isr |= 1 << level;
    }
    return true;
}

// ---- registers --------------------------------------------------------------

void CPic8259::WriteIcw1(u8 value) {
    // The latches must fall together with irr. One left at 1 would make SetInterruptLine refuse
    // the next raise of that input.
    if (s_.irr != 0)
        for (i32& latch : s_.latch) latch = 0;
    s_.icw1 = value;
    s_.irr = s_.isr = s_.imr = 0;
    s_.mpi = 0;
    s_.wmd = 0;
    s_.prm = kReadIrr;
    s_.ivi = 0;
    s_.icwf = kExpectIcw2;
    s_.icw2 = 0;
    // Bit 1 clear means cascaded chips, which need an ICW3; bit 0 announces an ICW4. ICW1 of 11h
    // therefore leaves all three words expected.
    if ((value & 0x02) == 0) {
        s_.icwf |= kExpectIcw3;
        s_.icw3 = 0;
    }
    if (value & 0x01) {
        s_.icwf |= kExpectIcw4;
        s_.icw4 = 0;
    }
}

void CPic8259::WriteCommand(u8 value) {
    // Bits 3 and 4 tell the commands apart: 20h goes to OCW2, 0Bh to OCW3, and 11h, like any value
    // with bit 4 set, to ICW1.
    switch (value & 0x18) {
    case 0x00:
        WriteOcw2(value);
        break;
    case 0x08:
        WriteOcw3(value);
        break;
    default:
        WriteIcw1(value);
        break;
    }
}

void CPic8259::NonSpecificEoi(bool rotate) {
    s_.wmd &= ~kModePoll;
    int level = 0;
    // With nothing in service neither isr nor the priority base changes, though a waiting poll has
    // already been cancelled.
    if (!HighestInService(&level)) return;
    s_.isr &= ~(1 << level);
    if (rotate) s_.mpi = (level + 1) & 7;
}

void CPic8259::WriteOcw2(u8 value) {
    s_.ocw2 = value;
    const int level = value & 7;
    switch (value & 0xE0) {
    case 0x00:  // rotate in automatic-EOI mode, clear
        s_.wmd &= ~kModeRotate;
        break;
    case 0x20:  // non-specific EOI
        NonSpecificEoi((s_.wmd & kModeRotate) != 0);
        break;
    case 0x40:  // no operation
        break;
    case 0x60:  // specific EOI
        s_.isr &= ~(1 << level);
        if (s_.wmd & kModeRotate) s_.mpi = (level + 1) & 7;
        break;
    case 0x80:  // rotate in automatic-EOI mode, set
        s_.wmd |= kModeRotate;
        break;
    case 0xA0:  // rotate on non-specific EOI
        if ((s_.isr & 0xFF) == 0) {
            s_.wmd &= ~kModePoll;
            s_.mpi = (s_.mpi + 1) & 7;
        } else {
            NonSpecificEoi(true);
        }
        break;
    case 0xC0:  // set priority: level becomes the lowest
        // C2h sets mpi to 3, so level 3 gets rank 0 and level 2 rank 7.
        s_.mpi = (level + 1) & 7;
        break;
    case 0xE0:  // rotate on specific EOI
        s_.isr &= ~(1 << level);
        s_.mpi = (level + 1) & 7;
        break;
    }
}

void CPic8259::WriteOcw3(u8 value) {
    s_.ocw3 = value;
    const int p = value & 7;
    // Values 0 and 1 keep the earlier read selection.
    if (p == 2 || p == 3) {
        s_.prm = p;
    } else if (p >= 4) {
        s_.wmd |= kModePoll;
    }
    // Bit 6 says whether bit 5 counts: 68h turns special mask mode on, 48h turns it off, and 0Bh
    // leaves it alone.
    if (value & 0x40) {
        if (value & 0x20) {
            s_.wmd |= kModeSpecialMask;
        } else {
            s_.wmd &= ~kModeSpecialMask;
        }
    }
}

void CPic8259::WriteData(u8 value) {
    // The order of these tests is the order in which the words must arrive. After ICW1 11h, the
    // bytes 08h, 04h, 01h fill ICW2 to ICW4, and only the fourth byte becomes the mask.
    if (s_.icwf & kExpectIcw2) {
        s_.icw2 = value;
        // The low three bits are dropped because the level is added there at acknowledge.
        s_.ivi = value & 0xF8;
        s_.icwf &= ~kExpectIcw2;
    } else if (s_.icwf & kExpectIcw3) {
        s_.icw3 = value;
        s_.icwf &= ~kExpectIcw3;
    } else if (s_.icwf & kExpectIcw4) {
        s_.icw4 = value;
        if (value & kIcw4AutoEoi) {
            s_.wmd |= kModeAutoEoi;
        } else {
            s_.wmd &= ~kModeAutoEoi;
        }
        s_.icwf &= ~kExpectIcw4;
    } else {
        s_.imr = s_.ocw1 = value;
    }
}

u8 CPic8259::ReadCommand(bool peek) {
    if (s_.wmd & kModePoll) {
        // A peek leaves the poll pending, so it finds nothing.
        if (peek) return 0;
        // Cleared before the search, since FindRequest refuses everything while the flag is set. A
        // reply has bit 7 set, so level 3 reads as 83h and 0 means no request.
        s_.wmd &= ~kModePoll;
        u32 level = 0;
        if (!FindRequest(&level)) return 0;
        WriteOcw2(0x20);
        return static_cast<u8>(0x80 | level);
    }
    if (s_.prm == kReadIrr) return static_cast<u8>(s_.irr);
    if (s_.prm == kReadIsr) return static_cast<u8>(s_.isr);
    return 0;
}

bool CPic8259::PortRead(void* context, u32 port, u32 size, void* buffer, bool peek) {
    if (size != 1) return false;
    CPic8259* pic = Of(context);
    *static_cast<u8*>(buffer) = (port & 1) ? pic->ReadData() : pic->ReadCommand(peek);
    return true;
}

bool CPic8259::PortWrite(void* context, u32 port, u32 size, const void* buffer) {
    if (size != 1) return false;
    CPic8259* pic = Of(context);
    const u8 value = *static_cast<const u8*>(buffer);
    if (port & 1) {
        pic->WriteData(value);
    } else {
        pic->WriteCommand(value);
    }
    return true;
}

// ---- state ------------------------------------------------------------------

bool CPic8259::SaveState(common::CStateArchive* archive) {
    const u8 version = 0;
    return CInterruptController::SaveState(archive) && archive->WriteU8(version, common::CNarrowString("VER")) &&
           fields::Save(archive, {kFields, kFieldCount}, &s_, nullptr);
}

const char* CPic8259::CheckLoaded(const Registers& r) {
    if (r.irr & ~0xFF) return "IRR";
    // The index 3 + n relies on the latches standing at entries 3 to 10 of kFields; moving them
    // there would report the wrong tag.
    for (int n = 0; n < 8; ++n) {
        // Each latch is 0 or 1 and agrees with its IRR bit.
        if (r.latch[n] < 0 || r.latch[n] > 1 || ((r.irr >> n) & 1) != r.latch[n]) return kFields[3 + n].tag;
    }
    if (r.mpi < 0 || r.mpi > 7) return "MPI";
    if (r.prm != kReadIrr && r.prm != kReadIsr) return "PRM";
    return nullptr;
}

bool CPic8259::LoadState(common::CStateArchive* archive, void* context) {
    if (!CInterruptController::LoadState(archive, context)) return false;
    u8 version = 0xFF;
    if (!archive->ReadU8(version, common::CNarrowString("VER")) || version != 0) return RefuseState("VER");
    // The registers are checked in a copy and assigned only when every test has passed, so a
    // refused field leaves s_ as it was.
    Registers loaded = s_;
    if (const char* bad = fields::LoadValues(archive, {kFields, kFieldCount}, &loaded)) return RefuseState(bad);
    if (const char* bad = CheckLoaded(loaded)) return RefuseState(bad);
    s_ = loaded;
    return true;
}

// ---- the AT pair --------------------------------------------------------------

CAtPicPair::CAtPicPair() : master_(new CPic8259), slave_(new CPic8259) {
    SetName("PICAT");
    AddChild(master_, "PIC_A", "PIC A  (IRQ 0..7)");
    AddChild(slave_, "PIC_B", "PIC B  (IRQ 8..15)");
}

CAtPicPair::~CAtPicPair() = default;

bool CAtPicPair::Start(int* value) {
    if (!CInterruptController::Start(value)) return false;
    // Comes after the base Start because the children have to be on the bus before they can leave
    // it. If they stayed, the bus could reach one directly, past the cascade.
    if (interruptBus) {
        interruptBus->RemoveSource(static_cast<CInterruptSourceInterface*>(master_));
        interruptBus->RemoveSource(static_cast<CInterruptSourceInterface*>(slave_));
    }
    return true;
}

void CAtPicPair::BuildMenu(common::CMenuItem* menu, int kind) { CDevice::BuildMenu(menu, kind); }

bool CAtPicPair::SetInterruptLine(u32 line, bool level) {
    const i32 irq = static_cast<i32>(line);
    if (irq <= 7) {
        const bool r = master_->SetInterruptLine(line, level);
        // IRQ 2 of the PC is wired to the slave's input 1 (IRQ 9).
        if (irq == 2) return slave_->SetInterruptLine(1, level);
        return r;
    }
    if (irq <= 15) {
        // IRQ 14 becomes slave input 6. The slave is heard only through master level 2, so a raise
        // goes there too; the master may refuse it when level 2 is already latched, which does not
        // matter.
        if (!slave_->SetInterruptLine(line - 8, level)) return false;
        master_->SetInterruptLine(2, level);
        return true;
    }
    return false;
}

bool CAtPicPair::AcknowledgeInterrupt(bool consume, u32* line, u32* vector, u64* address) {
    u32 masterLevel = 0;
    // Both chips are asked without consuming first, so when the slave has nothing to present the
    // master keeps its request.
    if (!master_->AcknowledgeInterrupt(false, &masterLevel, vector, address)) return false;
    if (masterLevel != 2) {
        if (line) *line = masterLevel;
        return consume ? master_->AcknowledgeInterrupt(true, line, vector, address) : true;
    }
    if (!slave_->AcknowledgeInterrupt(false, line, vector, address)) return false;
    if (!consume) return true;
    // The master goes first so that the slave's call overwrites its outputs and the vector is the
    // slave's. Without automatic EOI, each chip now has a level in service and needs its own EOI.
    master_->AcknowledgeInterrupt(true, line, vector, address);
    slave_->AcknowledgeInterrupt(true, line, vector, address);
    // One master latch can stand for several slave requests. With IRQ 8 and 14 raised, taking IRQ
    // 8 uses it up, so level 2 is raised again for IRQ 14.
    if (slave_->GetRegisters().irr != 0 && ((master_->GetRegisters().irr >> 2) & 1) == 0)
        master_->SetInterruptLine(2, true);
    return true;
}

bool CAtPicPair::IsInterruptPending(u32 line) {
    // A negative line passes the first test and asks the master for any request.
    const i32 irq = static_cast<i32>(line);
    if (irq <= 7) return master_->IsInterruptPending(line);
    if (irq <= 15) return slave_->IsInterruptPending(line - 8);
    return false;
}

}  // namespace emu
