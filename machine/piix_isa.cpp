/*
 * Answers the bridge's configuration accesses, routes PCI interrupts onto ISA lines and serves the
 * edge/level control ports, all out of one byte array, chipRegisters. A configuration access is
 * looked up in kRegisters by offset and generation class, and what the table does not claim goes
 * to the type 0 header code. UpdateIrqLines recomputes the ISA lines from the list of asserting
 * functions and the four route bytes, so SetPciInterrupt and a write to 60h-63h both end there.
 * The edge/level bytes reach the 8259s through ApplyElcr, which Start, the port write and
 * LoadState call after changing them.
 */
#include "machine/piix_isa.h"

#include <cstring>

#include "devices/field_table.h"
#include "foundation/state_archive.h"
#include "foundation/strings.h"
#include "devices/pic8259.h"
#include "framework/interrupt_bus.h"
#include "framework/resources.h"
#include "machine/at_computer.h"

namespace emu {

namespace {

// Saved after the device base.
const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD_KEPT(PiixIsaState, "PCIR", Block, chipRegisters),
};

// Generation classes: bit 0 PIIX, bit 1 PIIX3, bit 2 PIIX4.
constexpr u8 kAll = 7;
constexpr u8 kPiix = 1;
// Class masks are ORed: 3 covers classes 0 and 1, 6 covers classes 1 and 2. FindRegister tests
// them by shifting right by the class.
constexpr u8 kPiixUpToPiix3 = 3;
constexpr u8 kPiix3Up = 6;
constexpr u8 kPiix4 = 4;

// One device register: where it sits in configuration space and in the
// image, which generations decode it, and the bits each keeps after a write.
struct Register {
    u8 offset;
    u8 width;
    // Byte index into chipRegisters. That array is saved as one block under "PCIR", so moving a
    // register here changes what an existing saved state means.
    u8 image;
    u8 generations;
    // The PIRQ, motherboard IRQ and DMA bytes take byte accesses only.
    bool byteOnly;
    // Kept bits, then forced bits, by generation class.
    u32 keep[3];
    // Left as {} in most rows, which forces nothing. Applied after keep, so a forced bit wins over
    // a cleared one.
    u32 force[3];
};

// Register table; the write masks are those of the three chips.
constexpr Register kRegisters[] = {
    // ISA I/O recovery timer
    {0x4C, 1, 0, kAll, false, {0xFF, 0xFF, 0xFF}, {}},
    // X-bus chip select
    {0x4E, 2, 2, kAll, false, {0x01F7, 0x01F7, 0x07FF}, {}},
    // PIRQ A-D routing
    {0x60, 1, 4, kAll, true, {0x8F, 0x8F, 0x8F}, {}},
    {0x61, 1, 5, kAll, true, {0x8F, 0x8F, 0x8F}, {}},
    {0x62, 1, 6, kAll, true, {0x8F, 0x8F, 0x8F}, {}},
    {0x63, 1, 7, kAll, true, {0x8F, 0x8F, 0x8F}, {}},
    // serial IRQ control
    {0x64, 1, 36, kPiix4, false, {0xFF, 0xFF, 0xFF}, {}},
    // top of memory
    {0x69, 1, 8, kAll, false, {0xFA, 0xFE, 0xFE}, {}},
    // miscellaneous status
    {0x6A, 2, 10, kAll, false, {0x0007, 0x80D1, 0x80D1}, {}},
    // motherboard IRQ routing 0 and 1
    {0x70, 1, 12, kPiixUpToPiix3, true, {0xCF, 0xEF, 0xEF}, {}},
    {0x71, 1, 13, kPiix, true, {0xCF, 0xCF, 0xCF}, {}},
    // motherboard DMA 0 and 1; bit 3 always reads 1 on the PIIX4
    {0x76, 1, 14, kAll, true, {0x8F, 0x87, 0x8F}, {0, 0, 0x08}},
    {0x77, 1, 15, kAll, true, {0x8F, 0x87, 0x8F}, {0, 0, 0x08}},
    // programmable chip select
    {0x78, 2, 16, kPiixUpToPiix3, false, {0xFFFF, 0xFFFF, 0xFFFF}, {}},
    // APIC base, deterministic latency control
    {0x80, 1, 34, kPiix3Up, false, {0x7F, 0x7F, 0x7F}, {}},
    {0x82, 1, 35, kPiix3Up, false, {0x0F, 0x0F, 0x0F}, {}},
    // DMA configuration
    {0x90, 2, 38, kPiix4, false, {0xFCFF, 0xFCFF, 0xFCFF}, {}},
    // distributed DMA base pointers
    {0x92, 2, 40, kAll, false, {0xFFC0, 0xFFC0, 0xFFC0}, {}},
    {0x94, 2, 42, kAll, false, {0xFFC0, 0xFFC0, 0xFFC0}, {}},
    // SMI control, SMI enable, system event enable
    {0xA0, 1, 18, kAll, false, {0x1F, 0x1F, 0x1F}, {}},
    {0xA2, 2, 20, kAll, false, {0x00FF, 0x01FF, 0x01FF}, {}},
    {0xA4, 4, 24, kAll, false, {0xE000FFFB, 0xF000FFFB, 0xF000FFFB}, {}},
    // fast-off timer, SMI request, clock throttle timers
    {0xA8, 1, 28, kAll, false, {0xFF, 0xFF, 0xFF}, {}},
    {0xAA, 2, 30, kAll, false, {0x00FF, 0x01FF, 0x01FF}, {}},
    {0xAC, 1, 32, kAll, false, {0xFF, 0xFF, 0xFF}, {}},
    {0xAE, 1, 33, kAll, false, {0xFF, 0xFF, 0xFF}, {}},
    // general configuration
    {0xB0, 4, 44, kPiix4, false, {0xFBFFDF7F, 0xFBFFDF7F, 0xFBFFDF7F}, {}},
    // RTC configuration
    {0xCB, 1, 48, kPiix4, false, {0x3D, 0x3D, 0x3D}, {}},
};

// Reset values by image offset: (image offset, width, PIIX and PIIX3, PIIX4).
struct ResetValue {
    u8 image;
    u8 width;
    u16 older;
    u16 piix4;
};
// InitHeader writes these straight into the image without the keep and force masks. Registers not
// listed start at 0 from the clear before it. The 80h in the four PIRQ bytes has bit 7 set, which
// UpdateIrqLines takes as routing off.
constexpr ResetValue kResetValues[] = {
    {0, 1, 0x4D, 0x4D},   {2, 2, 0x0003, 0x0003}, {4, 1, 0x80, 0x80},   {5, 1, 0x80, 0x80},
    {6, 1, 0x80, 0x80},   {7, 1, 0x80, 0x80},     {8, 1, 0x02, 0x02},   {12, 1, 0x80, 0x80},
    {13, 1, 0x80, 0x80},  {14, 1, 0x0C, 0x04},    {15, 1, 0x0C, 0x04},  {16, 2, 0x0002, 0x0002},
    {18, 1, 0x08, 0x08},  {28, 1, 0x0F, 0x0F},    {36, 1, 0x00, 0x10},  {48, 1, 0x00, 0x21},
};

u32 GetImage(const u8* image, const Register& reg) {
    return static_cast<u32>(CPciFunction::GetLe(image + reg.image, reg.width));
}
void PutImage(u8* image, const Register& reg, u32 value) { CPciFunction::PutLe(image + reg.image, value, reg.width); }

// The register holding offset that generation class g decodes; null when
// the offset goes to the header.
const Register* FindRegister(i32 offset, int g) {
    for (const Register& reg : kRegisters) {
        // Matches any byte inside a register, and the ranges do not overlap, so the first hit
        // decides. For example, 64h has generations 4: class 2 gives 4 >> 2 = 1 and finds it,
        // class 1 gives 2, whose low bit is 0, and returns null.
        if (offset >= reg.offset && offset < reg.offset + reg.width)
            return (reg.generations >> g) & 1 ? &reg : nullptr;
    }
    return nullptr;
}

}  // namespace

CPiixIsaBridge::CPiixIsaBridge() {
    SetName("IS_B71I");
    // Also the device SetPciInterrupt assumes when its caller passes a negative one.
    deviceNumber = 7;
}

CPiixIsaBridge::~CPiixIsaBridge() = default;

bool CPiixIsaBridge::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    return CEmuObjectGroup::RegisterSettings(registry, onlyEnabled);
}

// The result indexes kIds and the keep and force columns, so it has to stay within 0-2 whatever
// the board put into generation.
int CPiixIsaBridge::GenerationClass() const {
    switch (generation) {
    case 1:
        return 1;
    case 2:
    case 3:
        return 2;
    default:
        return 0;
    }
}

u16 CPiixIsaBridge::GetDeviceId() const {
    static constexpr u16 kIds[3] = {0x122E, 0x7000, 0x7110};
    return kIds[GenerationClass()];
}

bool CPiixIsaBridge::InitHeader(u8* header, u8* fixHeader) {
    if (header) {
        // Clears the edge/level bytes at 50 and 51 along with the configuration registers.
        std::memset(chipRegisters, 0, sizeof chipRegisters);
        PutLe(header + kVendorId, kVendorIntel, 2);
        PutLe(header + kDeviceId, GetDeviceId(), 2);
        PutLe(header + kCommand, 0x0103, 2);
        PutLe(header + kStatus, 0x0200, 2);
        header[kSubClass] = 0x01;
        header[kBaseClass] = 0x06;
        // Bit 7 marks a multi-function device, so that the guest also probes the functions after
        // this one.
        header[kHeaderType] = 0x80;
        // The six BARs, 10h-27h.
        std::memset(header + 0x10, 0, 0x18);
        PutLe(header + 0x30, 0, 4);
        header[0x3C] = 0;
        header[0x3D] = 0;
        const bool piix4 = GenerationClass() == 2;
        for (const ResetValue& r : kResetValues) PutLe(chipRegisters + r.image, piix4 ? r.piix4 : r.older, r.width);
    }
    if (fixHeader) {
        PutLe(fixHeader + kStatus, 0x0200, 2);
        std::memset(fixHeader + 0x10, 0, 0x18);
        PutLe(fixHeader + 0x30, 0, 4);
        fixHeader[0x3C] = 0;
    }
    return true;
}

bool CPiixIsaBridge::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2,
                                bool peek) {
    const Register* reg = FindRegister(offset, GenerationClass());
    if (!reg) return CPciHeaderType0::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
    const i32 sub = offset - reg->offset;
    // An access may start inside a register but not run past its end; it is refused rather than
    // split between two registers. A word at 4Fh has sub 1 and size 2, which exceeds the width of
    // 2.
    if (!out || size < 1 || sub + size > reg->width || (reg->byteOnly && size != 1)) return false;
    const u64 value = GetImage(chipRegisters, *reg);
    CopyRegisterBytes(out, size, &value, sub);
    return true;
}

bool CPiixIsaBridge::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1,
                                 u8 reserved2) {
    const Register* reg = FindRegister(offset, GenerationClass());
    if (!reg) return CPciHeaderType0::WriteConfig(offset, size, value, header, reserved1, reserved2);
    const i32 sub = offset - reg->offset;
    if (!value || size < 1 || sub + size > reg->width || (reg->byteOnly && size != 1)) return false;
    // A narrow write is merged into the whole register first, so the untouched bytes survive and
    // the masks can be applied at full width. With 0003h in 4Eh, writing FFh to 4Fh merges to
    // FF03h; the PIIX mask 01F7h leaves 0103h, the PIIX4 mask 07FFh leaves 0703h.
    u32 merged = GetImage(chipRegisters, *reg);
    if (!CDevice::WriteRegisterBytes(value, size, &merged, static_cast<i8>(reg->width), static_cast<i8>(sub)))
        return false;
    const int g = GenerationClass();
    PutImage(chipRegisters, *reg, (merged & reg->keep[g]) | reg->force[g]);
    // A PIRQ that is already asserted has to move to its new IRQ at once, since its function will
    // not signal again just because the route changed.
    if (reg->offset >= 0x60 && reg->offset <= 0x63) UpdateIrqLines(true);
    return true;
}

// Keeps at most one entry per function: the old one is dropped by source alone, then added again
// if the line is asserted. Repeated calls therefore do not pile up, and a shared PIRQ stays
// asserted until its last function lets go. Device 7 with pin 1 reaches (7 + 1 - 2) & 3 = 2, PIRQ
// C, whose route is at 62h.
void CPiixIsaBridge::SetPciInterrupt(const CPciFunction* source, i32 device, u8 pin, bool asserted) {
    if (!source || pin < 1 || pin > 4) return;
    const int pirq = PirqOf(device < 0 ? deviceNumber : device, pin);
    std::erase_if(asserted_, [source](const auto& entry) { return entry.first == source; });
    if (asserted) asserted_.emplace_back(source, pirq);
    UpdateIrqLines(true);
}

void CPiixIsaBridge::UpdateIrqLines(bool drive) {
    // IRQ 0-2, 8 and 13 are not routable.
    constexpr u16 kRoutable = 0xDEF8;
    // Built from nothing each time, so PIRQs sharing an IRQ are ORed and one release cannot drop a
    // line another still holds. A route byte of 0Bh gives bit 11, 0800h; 8Bh is disabled and 0Dh
    // is not routable, so both give nothing.
    u16 lines = 0;
    for (const auto& [source, pirq] : asserted_) {
        const u8 route = chipRegisters[4 + pirq];
        if (!(route & 0x80) && ((kRoutable >> (route & 0x0F)) & 1)) lines |= static_cast<u16>(1u << (route & 0x0F));
    }
    // Only differences are sent to the bus. Moving a held PIRQ from IRQ 11 to IRQ 10 turns 0800h
    // into 0400h, so changed is 0C00h: IRQ 10 is raised and IRQ 11 lowered.
    const u16 changed = lines ^ drivenIrqs_;
    // Recorded even when nothing is driven, so that the next call compares against these lines.
    drivenIrqs_ = lines;
    if (!drive || !interruptBus) return;
    for (u32 irq = 0; irq < 16; ++irq)
        if ((changed >> irq) & 1) interruptBus->SetInterruptLine(irq, (lines >> irq) & 1);
}

namespace {
const char* const kElcrWindow = "ELCR";
// Lies past the last image byte used by kRegisters (48), so configuration accesses cannot reach
// these two bytes, yet they are saved with the rest.
constexpr int kElcrImage = 50;
// IRQ 0-2 (4D0h) and 8 and 13 (4D1h) are always edge-triggered.
constexpr u8 kElcrMask[2] = {0xF8, 0xDE};
}  // namespace

void CPiixIsaBridge::ApplyElcr() {
    auto* at = dynamic_cast<CAtComputer*>(computer);
    CAtPicPair* pair = at ? at->GetInterruptControllers() : nullptr;
    // The low byte covers IRQ 0-7 and the high byte IRQ 8-15: 0Ch at 4D1h becomes 0C00h, IRQ 10
    // and 11 level-triggered. Without an AT computer or its controllers this does nothing.
    if (pair) pair->SetLevelTriggered(static_cast<u16>(chipRegisters[kElcrImage] | chipRegisters[kElcrImage + 1] << 8));
}

bool CPiixIsaBridge::OnElcrRead(void* context, u32 port, u32 size, void* buffer, bool) {
    // The context is taken as a CDevice pointer first; casting void* straight to this class would
    // skip any base adjustment.
    auto* self = static_cast<CPiixIsaBridge*>(static_cast<CDevice*>(context));
    if (size != 1 || !buffer) return false;
    *static_cast<u8*>(buffer) = self->chipRegisters[kElcrImage + (port & 1)];
    return true;
}

bool CPiixIsaBridge::OnElcrWrite(void* context, u32 port, u32 size, const void* buffer) {
    auto* self = static_cast<CPiixIsaBridge*>(static_cast<CDevice*>(context));
    if (size != 1 || !buffer) return false;
    // The port's low bit picks the byte, 4D0h the first and 4D1h the second. FFh written to 4D0h
    // is kept as F8h.
    self->chipRegisters[kElcrImage + (port & 1)] = *static_cast<const u8*>(buffer) & kElcrMask[port & 1];
    self->ApplyElcr();
    return true;
}

bool CPiixIsaBridge::Start(int* value) {
    asserted_.clear();
    drivenIrqs_ = 0;
    // Withdrawn before it is added again below, so a second Start does not meet its own earlier
    // window.
    if (resources) resources->Withdraw(kElcrWindow);
    if (!CDevice::Start(value)) return false;
    chipRegisters[kElcrImage] = chipRegisters[kElcrImage + 1] = 0;
    ApplyElcr();
    return !resources || resources->AddIoWindow(kElcrWindow, false, true, 0x4D0, 2, OnElcrRead, OnElcrWrite);
}

void CPiixIsaBridge::Stop() {
    if (resources) resources->Withdraw(kElcrWindow);
    CDevice::Stop();
}

void CPiixIsaBridge::OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e) {
    CPciHeaderType0::OnResourceChange(a, b, c, d, e);
}

bool CPiixIsaBridge::SaveState(common::CStateArchive* archive) {
    return CDevice::SaveState(archive) && fields::Save(archive, kFields, static_cast<PiixIsaState*>(this), nullptr);
}

bool CPiixIsaBridge::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context) ||
        !fields::LoadRecord(archive, kFields, static_cast<PiixIsaState*>(this), this))
        return false;
    // The driving functions are not part of the saved table; the lines are worked out from the
    // current list and the loaded routes without touching the bus.
    UpdateIrqLines(false);
    ApplyElcr();
    return true;
}

}  // namespace emu
