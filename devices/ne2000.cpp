/*
 * Stores and returns the bytes that a guest exchanges with the card's ports. The port handlers
 * turn a port into an offset from the base, take the page from the top two bits of cr and pass
 * register and byte to that page's decoder, which works on s_. As cr is register 0 of every page,
 * the guest can change pages from any of them. One field table drives reset, save, load and dump
 * of s_, so a register added to the struct needs an entry there to take part in them.
 */
#include "devices/ne2000.h"

#include "framework/resources.h"

namespace emu {

namespace {

using R = CNe2000::Registers;

// Saved after the device base, in this order; every register starts at 0.
const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD(R, "CR", U8, cr, 0),
    ZAN_FIELD(R, "ISR", U8, isr, 0),
    ZAN_FIELD(R, "IMR", U8, imr, 0),
    ZAN_FIELD(R, "DCR", U8, dcr, 0),
    ZAN_FIELD(R, "TCR", U8, tcr, 0),
    ZAN_FIELD(R, "TSR", U8, tsr, 0),
    ZAN_FIELD(R, "RCR", U8, rcr, 0),
    ZAN_FIELD(R, "RSR", U8, rsr, 0),
    ZAN_FIELD(R, "TPSR", U16, tpsr, 0),
    ZAN_FIELD(R, "TBCR", U16, tbcr, 0),
    ZAN_FIELD(R, "PSR", U16, pstart, 0),
    ZAN_FIELD(R, "PSP", U16, pstop, 0),
    ZAN_FIELD(R, "BND", U16, bnry, 0),
    ZAN_FIELD(R, "CUR", U16, curr, 0),
    ZAN_FIELD(R, "CLDA", U16, clda, 0),
    ZAN_FIELD(R, "RSAR", U16, rsar, 0),
    ZAN_FIELD(R, "RBCR", U16, rbcr, 0),
    ZAN_FIELD(R, "CRDA", U16, crda, 0),
    ZAN_FIELD(R, "PAR", U64, par, 0),
    ZAN_FIELD(R, "MAR", U64, mar, 0),
    ZAN_FIELD(R, "TCN0", U8, cntr0, 0),
    ZAN_FIELD(R, "TCN1", U8, cntr1, 0),
    ZAN_FIELD(R, "TCN2", U8, cntr2, 0),
    ZAN_FIELD(R, "FI", U8, fifo, 0),
    ZAN_FIELD(R, "NCR", U8, ncr, 0),
};

// The context has to be made from a CDevice pointer: casting back through the base lets the
// compiler correct the address where base and derived object differ.
CNe2000* Self(void* context) { return static_cast<CNe2000*>(static_cast<CDevice*>(context)); }

u8 Low(u16 v) { return static_cast<u8>(v); }
u8 High(u16 v) { return static_cast<u8>(v >> 8); }
// SetLow and SetHigh build a 16-bit register from two byte writes in either order, each keeping
// the other half: 1234h with low byte ABh becomes 12ABh.
void SetLow(u16& v, u8 b) { v = static_cast<u16>((v & 0xFF00) | b); }
void SetHigh(u16& v, u8 b) { v = static_cast<u16>((v & 0x00FF) | (b << 8)); }
// Page 4Ch becomes address 4C00h. The low byte stays zero, so High gives back exactly the byte
// written.
u16 Page(u8 b) { return static_cast<u16>(b << 8); }
u8 ByteOf(u64 v, u32 i) { return static_cast<u8>(v >> (8 * i)); }
// The byte is widened to 64 bits before the shift, since byte 7 moves up by 56 bits, more than an
// int holds.
void SetByteOf(u64& v, u32 i, u8 b) { v = (v & ~(0xFFull << (8 * i))) | (static_cast<u64>(b) << (8 * i)); }
// MAR0 sits in the top byte, MAR1-MAR7 in bytes 0-6.
u32 MarByte(u32 reg) { return (reg - 8 + 7) % 8; }

}  // namespace

CNe2000::CNe2000() {
    SetName("NIC Ne2000");
    SetCaption("NE2000");
    fields::Reset(kFields, &s_);
}

CNe2000::~CNe2000() = default;

// The old window goes before a new one is placed. Without resources, or if the removal fails,
// basePort_ keeps its value and the call reports failure.
bool CNe2000::SetBasePort(i32 base) {
    if (!resources || !resources->Remove("Port")) return false;
    if (base < 0) return true;
    // Set before the window is added, because both port handlers subtract it to find the register.
    basePort_ = base;
    return resources->AddIoWindow("Port", true, true, static_cast<u64>(base), kPortCount, &ReadPort, &WritePort);
}

bool CNe2000::Start(int* frequency) {
    if (!CDevice::Start(frequency)) return false;
    // A lower request is raised to 50 and a higher one is left alone; a null pointer skips the
    // step.
    if (frequency && *frequency < kEventFrequency) *frequency = kEventFrequency;
    // Register contents do not survive a restart, but basePort_ does, as it is outside the table.
    fields::Reset(kFields, &s_);
    return true;
}

// ---- ports

bool CNe2000::WritePort(void* context, u32 port, u32 size, const void* buffer) {
    if (size != 1) return false;
    CNe2000* self = Self(context);
    // With a base of 300h, port 307h gives register 7.
    const u32 offset = (port - static_cast<u32>(self->basePort_)) & 0xFF;
    if (offset >= 16) return true;
    const u8 value = *static_cast<const u8*>(buffer);
    // The page is the one selected before this write: once 40h is stored in register 0, the next
    // access goes to page 1.
    switch (self->s_.cr >> 6) {
    case 0:
        self->WritePage0(offset, value);
        break;
    case 1:
        self->WritePage1(offset, value);
        break;
    case 2:
        self->WritePage2(offset, value);
        break;
    default:
        self->WritePage3(offset, value);
        break;
    }
    return true;
}

// The last argument can be ignored because the page readers are const, so a read changes no
// register in either case.
bool CNe2000::ReadPort(void* context, u32 port, u32 size, void* buffer, bool) {
    if (size != 1) return false;
    const CNe2000* self = Self(context);
    const u32 offset = (port - static_cast<u32>(self->basePort_)) & 0xFF;
    u8 value = 0xFF;
    if (offset < 16) {
        switch (self->s_.cr >> 6) {
        case 0:
            value = self->ReadPage0(offset);
            break;
        case 1:
            value = self->ReadPage1(offset);
            break;
        case 2:
            value = self->ReadPage2(offset);
            break;
        default:
            value = self->ReadPage3(offset);
            break;
        }
    }
    *static_cast<u8*>(buffer) = value;
    return true;
}

// ---- pages

void CNe2000::WritePage0(u32 reg, u8 value) {
    switch (reg) {
    case 0:
        s_.cr = value;
        break;
    case 1:
        s_.pstart = Page(value);
        break;
    case 2:
        s_.pstop = Page(value);
        break;
    case 3:
        s_.bnry = Page(value);
        break;
    case 4:
        s_.tpsr = Page(value);
        break;
    case 5:
        SetLow(s_.tbcr, value);
        break;
    case 6:
        SetHigh(s_.tbcr, value);
        break;
    // Stored as written, not write-one-to-clear.
    case 7:
        s_.isr = value;
        break;
    case 8:
        SetLow(s_.rsar, value);
        break;
    case 9:
        SetHigh(s_.rsar, value);
        break;
    case 10:
        SetLow(s_.rbcr, value);
        break;
    case 11:
        SetHigh(s_.rbcr, value);
        break;
    case 12:
        s_.rcr = value;
        break;
    case 13:
        s_.tcr = value;
        break;
    case 14:
        s_.dcr = value;
        break;
    case 15:
        s_.imr = value;
        break;
    default:
        break;
    }
}

// Registers 8-11 take the halves of rsar and rbcr on writes but fall to the default here and read
// FFh.
u8 CNe2000::ReadPage0(u32 reg) const {
    switch (reg) {
    case 0:
        return s_.cr;
    case 1:
        return Low(s_.clda);
    case 2:
        return High(s_.clda);
    case 3:
        return High(s_.bnry);
    case 4:
        return s_.tsr;
    case 5:
        return s_.ncr;
    case 6:
        return s_.fifo;
    case 7:
        return s_.isr;
    case 12:
        return s_.rsr;
    case 13:
        return s_.cntr0;
    case 14:
        return s_.cntr1;
    case 15:
        return s_.cntr2;
    default:
        return 0xFF;
    }
}

// Register 1 fills the lowest byte of par and register 6 byte 5. MarByte sends register 8 to byte
// 7 and register 9 to byte 0.
void CNe2000::WritePage1(u32 reg, u8 value) {
    if (reg == 0)
        s_.cr = value;
    else if (reg <= 6)
        SetByteOf(s_.par, reg - 1, value);
    else if (reg == 7)
        s_.curr = Page(value);
    else if (reg <= 15)
        SetByteOf(s_.mar, MarByte(reg), value);
}

u8 CNe2000::ReadPage1(u32 reg) const {
    if (reg == 0) return s_.cr;
    if (reg <= 6) return ByteOf(s_.par, reg - 1);
    if (reg == 7) return High(s_.curr);
    if (reg <= 15) return ByteOf(s_.mar, MarByte(reg));
    return 0xFF;
}

// A value stored in clda here is read back through registers 1 and 2 of page 0, not of this page.
void CNe2000::WritePage2(u32 reg, u8 value) {
    switch (reg) {
    case 0:
        s_.cr = value;
        break;
    case 1:
        SetLow(s_.clda, value);
        break;
    case 2:
        SetHigh(s_.clda, value);
        break;
    default:
        break;
    }
}

// Returns settings made on page 0 under the same register numbers: 46h written to register 1 there
// reads as 46h here.
u8 CNe2000::ReadPage2(u32 reg) const {
    switch (reg) {
    case 0:
        return s_.cr;
    case 1:
        return High(s_.pstart);
    case 2:
        return High(s_.pstop);
    case 4:
        return High(s_.tpsr);
    case 12:
        return s_.rcr;
    case 13:
        return s_.tcr;
    case 14:
        return s_.dcr;
    case 15:
        return s_.imr;
    default:
        return 0xFF;
    }
}

void CNe2000::WritePage3(u32 reg, u8 value) {
    if (reg == 0) s_.cr = value;
}

u8 CNe2000::ReadPage3(u32 reg) const { return reg == 0 ? s_.cr : 0xFF; }

// ---- state

bool CNe2000::SaveState(common::CStateArchive* archive) {
    // The base state comes first in the archive, and LoadState has to read in the same order.
    if (!CDevice::SaveState(archive)) return false;
    return fields::Save(archive, kFields, &s_, nullptr);
}

bool CNe2000::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    // Fields are read into a copy, so a failed read leaves s_ as it was.
    Registers loaded = s_;
    if (!fields::Load(archive, kFields, &loaded, nullptr, nullptr, this)) return false;
    s_ = loaded;
    return true;
}

bool CNe2000::ListRegisters(common::CStringListBase* list, bool, int) {
    fields::Dump(kFields, &s_, nullptr, list);
    return true;
}

}  // namespace emu
