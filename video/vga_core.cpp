#include "video/vga_core.h"

#include <algorithm>

#include "video/vga_attribute.h"
#include "video/vga_crtc.h"
#include "video/vga_dac.h"
#include "video/vga_graphics.h"
#include "video/vga_sequencer.h"

namespace emu {

namespace {

// Highest standard index of each block.
constexpr u32 kBound[CVgaCore::kBlocks] = {0x18, 0x14, 0x04, 0x08};

CVgaCoreOwner* Owner(void* context) { return static_cast<CVgaCoreOwner*>(context); }

}  // namespace

CVgaCore::CVgaCore(CVgaCoreOwner* owner) : owner_(owner) {
    SetName("VGA");
}

CVgaCore::~CVgaCore() = default;

bool CVgaCore::Start(int* order) {
    if (!CDevice::Start(order)) return false;
    if (order && *order < 100) *order = 100;
    CRegisterSet* blocks[kBlocks] = {owner_->Crtc(), owner_->Attribute(), owner_->Sequencer(), owner_->Graphics()};
    for (int b = 0; b < kBlocks; ++b) {
        if (blocks[b]) blocks[b]->SetIndexMask(indexMask[b]);
        extended[b].values.assign(extended[b].count, 0);
    }
    std::fill(std::begin(portBytes), std::end(portBytes), 0);
    return true;
}

void CVgaCore::Stop() {
    for (ExtendedTable& table : extended) {
        table.values.clear();
        table.values.shrink_to_fit();
    }
    CDevice::Stop();
}

u8 CVgaCore::ReadExtended(Block block, u32 i) const {
    const ExtendedTable& t = extended[block];
    const i64 slot = static_cast<i64>(i) - t.first;
    if (static_cast<i64>(i) < t.first || static_cast<i64>(i) > t.last || slot >= static_cast<i64>(t.values.size()))
        return 0xFF;
    return t.values[static_cast<size_t>(slot)];
}

bool CVgaCore::WriteCrtc(u32 index, u8 value) {
    if ((index & indexMask[kCrtc]) <= kBound[kCrtc]) owner_->Crtc()->WriteData(value, false);
    return true;
}
u8 CVgaCore::ReadCrtc(u32 index, bool peek) {
    const u32 i = index & indexMask[kCrtc];
    return i <= kBound[kCrtc] ? owner_->Crtc()->ReadData(peek) : ReadExtended(kCrtc, i);
}
bool CVgaCore::WriteAttribute(u32 index, u8 value) {
    if ((index & indexMask[kAttribute]) <= kBound[kAttribute]) owner_->Attribute()->WriteData(value, false);
    return true;
}
u8 CVgaCore::ReadAttribute(u32 index, bool peek) {
    const u32 i = index & indexMask[kAttribute];
    return i <= kBound[kAttribute] ? owner_->Attribute()->ReadData(peek) : ReadExtended(kAttribute, i);
}
bool CVgaCore::WriteSequencer(u32 index, u8 value) {
    if ((index & indexMask[kSequencer]) <= kBound[kSequencer]) owner_->Sequencer()->WriteData(value, false);
    return true;
}
u8 CVgaCore::ReadSequencer(u32 index, bool peek) {
    const u32 i = index & indexMask[kSequencer];
    return i <= kBound[kSequencer] ? owner_->Sequencer()->ReadData(peek) : ReadExtended(kSequencer, i);
}
bool CVgaCore::WriteGraphics(u32 index, u8 value) {
    if ((index & indexMask[kGraphics]) <= kBound[kGraphics]) owner_->Graphics()->WriteData(value, false);
    return true;
}
u8 CVgaCore::ReadGraphics(u32 index, bool peek) {
    const u32 i = index & indexMask[kGraphics];
    return i <= kBound[kGraphics] ? owner_->Graphics()->ReadData(peek) : ReadExtended(kGraphics, i);
}

bool CVgaCore::Selected(u32 port) const {
    const bool colour = (owner_->Registers().miscOutput & 1) != 0;
    return ((port & 0xFFF0) == 0x3D0) == colour;
}

bool CVgaCore::WritePort(u32 port, u8 value) {
    VgaGeneralRegisters& r = owner_->Registers();
    switch (port) {
        case 0x3C2: {
            const u8 old = r.miscOutput;
            owner_->SetChanged(true);
            r.miscOutput = value;
            if ((old ^ value) & 0x0C) owner_->ComputeDisplayMode();
            break;
        }
        case 0x3C3:
            r.subsystemEnable = value;
            owner_->SetChanged(true);
            break;
        case 0x3BA:
        case 0x3DA:
            if (Selected(port) && value != r.featureControl) {
                r.featureControl = value;
                owner_->SetChanged(true);
            }
            break;
        default: break;
    }
    if (port >= kFirstPort && port - kFirstPort < kPortBytes) portBytes[port - kFirstPort] = value;
    return true;
}

u8 CVgaCore::ReadPort(u32 port, bool peek) {
    VgaGeneralRegisters& r = owner_->Registers();
    if (port < kFirstPort || port >= kFirstPort + kPortCount) return 0xFF;
    switch (port) {
        case 0x3C2:
            r.inputStatus0 = static_cast<u8>(0x70 | (owner_->IsIrqPending() ? 0x80 : 0));
            return r.inputStatus0;
        case 0x3CA: return r.featureControl;
        case 0x3CC: return r.miscOutput;
        case 0x3BA:
        case 0x3DA: {
            if (!Selected(port)) return 0xFF;
            const u8 v = r.inputStatus1;
            if (!peek) {
                owner_->Attribute()->ResetFlipFlop();
                r.inputStatus1 |= 1;
            }
            return v;
        }
        default: return 0xFF;
    }
}

bool CVgaCore::VgaPortWrite(void* context, u32 port, u32 size, const void* buffer) {
    if (size != 1 || !context) return false;
    CVgaCoreOwner* a = Owner(context);
    CVgaCore* card = a->CurrentCard();
    const u8 v = *static_cast<const u8*>(buffer);
    if (!card) return true;
    switch (port) {
        case 0x3B4:
        case 0x3D4:
            if (card->Selected(port)) a->Crtc()->SetIndex(v);
            break;
        case 0x3B5:
        case 0x3D5:
            if (card->Selected(port)) card->WriteCrtc(a->Crtc()->GetIndex(true), v);
            break;
        case 0x3C0:
            if (!a->Attribute()->Get().F3C0)
                a->Attribute()->SetIndex(v);
            else
                card->WriteAttribute(static_cast<u32>(a->Attribute()->GetCurrentIndex()), v);
            break;
        case 0x3C4: a->Sequencer()->SetIndex(v); break;
        case 0x3C5: card->WriteSequencer(a->Sequencer()->GetIndex(true), v); break;
        case 0x3C6: a->GetDac()->WritePixelMask(v); break;
        case 0x3C7: a->GetDac()->WriteReadIndex(v); break;
        case 0x3C8: a->GetDac()->WriteWriteIndex(v); break;
        case 0x3C9: a->GetDac()->WriteData(v); break;
        case 0x3CE: a->Graphics()->SetIndex(v); break;
        case 0x3CF: card->WriteGraphics(a->Graphics()->GetIndex(true), v); break;
        default: card->WritePort(port, v); break;
    }
    return true;
}

bool CVgaCore::VgaPortRead(void* context, u32 port, u32 size, void* buffer, bool peek) {
    if (size != 1 || !context) return false;
    CVgaCoreOwner* a = Owner(context);
    CVgaCore* card = a->CurrentCard();
    u8 v = 0xFF;
    if (card) {
        switch (port) {
            case 0x3B4:
            case 0x3D4:
                if (card->Selected(port)) v = static_cast<u8>(a->Crtc()->GetIndex(peek));
                break;
            case 0x3B5:
            case 0x3D5:
                if (card->Selected(port)) v = card->ReadCrtc(a->Crtc()->GetIndex(true), peek);
                break;
            case 0x3C0: v = static_cast<u8>(a->Attribute()->GetIndex(peek)); break;
            case 0x3C1: v = card->ReadAttribute(static_cast<u32>(a->Attribute()->GetCurrentIndex()), peek); break;
            case 0x3C4: v = static_cast<u8>(a->Sequencer()->GetIndex(peek)); break;
            case 0x3C5: v = card->ReadSequencer(a->Sequencer()->GetIndex(true), peek); break;
            case 0x3C6: v = a->GetDac()->ReadPixelMask(peek); break;
            case 0x3C7: v = a->GetDac()->ReadState(peek); break;
            case 0x3C8: v = a->GetDac()->ReadWriteIndex(peek); break;
            case 0x3C9: v = a->GetDac()->ReadData(peek); break;
            case 0x3CE: v = static_cast<u8>(a->Graphics()->GetIndex(peek)); break;
            case 0x3CF: v = card->ReadGraphics(a->Graphics()->GetIndex(true), peek); break;
            default: v = card->ReadPort(port, peek); break;
        }
    }
    *static_cast<u8*>(buffer) = v;
    return true;
}

}  // namespace emu
