/*
 * Routes single-byte VGA port accesses to the register blocks, the DAC or the current card, and
 * derives display geometry and timing from the decoded registers. The static port functions find
 * the card through the owner, then hand data bytes to its virtual dispatch methods, which mask and
 * range-check the index before the block sees the byte. Start gives the blocks their index masks
 * and sizes the extended tables, so it has to run before those tables can be read. The rest saves
 * and restores the card's own state and keeps at most one mapping of the BIOS image in the memory
 * map.
 */
#include "video/vga_core.h"

#include <algorithm>
#include <iterator>

#include "foundation/state_archive.h"
#include "framework/memory_map.h"
#include "framework/pci_function.h"

#include "foundation/little_endian.h"
#include "video/vga_attribute.h"
#include "video/vga_crtc.h"
#include "video/vga_dac.h"
#include "video/vga_graphics.h"
#include "video/vga_sequencer.h"

namespace emu {

namespace {

// Highest standard index of each block.
constexpr u32 kBound[CVgaCore::kBlocks] = {0x18, 0x14, 0x04, 0x08};

// The context must have been made from a CVgaCoreOwner pointer. A cast from void adjusts nothing,
// so a pointer to the derived adapter could land on the wrong base.
CVgaCoreOwner* Owner(void* context) { return static_cast<CVgaCoreOwner*>(context); }

}  // namespace

CVgaCore::CVgaCore(CVgaCoreOwner* owner) : owner_(owner) {
    SetName("VGA");
}

CVgaCore::~CVgaCore() = default;

// Readies the card once the base device has started. A block the owner does not have is passed
// over, but its extended table is still allocated.
bool CVgaCore::Start(int* order) {
    if (!CDevice::Start(order)) return false;
    // Raises the start order to at least 100: 40 becomes 100, while 150 stays.
    if (order && *order < 100) *order = 100;
    CRegisterSet* blocks[kBlocks] = {owner_->Crtc(), owner_->Attribute(), owner_->Sequencer(), owner_->Graphics()};
    for (int b = 0; b < kBlocks; ++b) {
        // The block must mask its index as the dispatch methods here do, or the range check and
        // the register actually reached would disagree.
        if (blocks[b]) blocks[b]->SetIndexMask(indexMask[b]);
        extended[b].values.assign(extended[b].count, 0);
    }
    std::fill(std::begin(portBytes), std::end(portBytes), 0);
    return true;
}

// Frees only the table contents. Count, first and last stay, so a later Start can rebuild the
// tables, and until then ReadExtended finds them empty and answers 0xFF.
void CVgaCore::Stop() {
    for (ExtendedTable& table : extended) {
        table.values.clear();
        table.values.shrink_to_fit();
    }
    CDevice::Stop();
}

// Looks up a register above the standard range; with first 0x30 and last 0x32, index 0x31 reads
// slot 1. The default table has first 255 above last 254, so no index can match it and the answer
// is 0xFF.
u8 CVgaCore::ReadExtended(Block block, u32 i) const {
    const ExtendedTable& t = extended[block];
    // Signed 64-bit arithmetic keeps an index below first negative instead of letting it wrap to a
    // huge slot.
    const i64 slot = static_cast<i64>(i) - t.first;
    if (static_cast<i64>(i) < t.first || static_cast<i64>(i) > t.last || slot >= static_cast<i64>(t.values.size()))
        return 0xFF;
    return t.values[static_cast<size_t>(slot)];
}

// The index serves only for the range check, because the block writes at its own current index.
// With mask 0x7F, 0x98 becomes 0x18 and passes, while 0x19 is dropped and still reported as
// handled.
bool CVgaCore::WriteCrtc(u32 index, u8 value) {
    if ((index & indexMask[kCrtc]) <= kBound[kCrtc]) owner_->Crtc()->WriteData(value, false);
    return true;
}
// Standard indexes read the block; higher ones fall through to the card's extended table, which
// gives 0xFF where it has no entry.
u8 CVgaCore::ReadCrtc(u32 index, bool peek) {
    const u32 i = index & indexMask[kCrtc];
    return i <= kBound[kCrtc] ? owner_->Crtc()->ReadData(peek) : ReadExtended(kCrtc, i);
}
// The mask 0x1F strips the palette address source bit, so index 0x34 counts as 0x14 and passes.
bool CVgaCore::WriteAttribute(u32 index, u8 value) {
    if ((index & indexMask[kAttribute]) <= kBound[kAttribute]) owner_->Attribute()->WriteData(value, false);
    return true;
}
u8 CVgaCore::ReadAttribute(u32 index, bool peek) {
    const u32 i = index & indexMask[kAttribute];
    return i <= kBound[kAttribute] ? owner_->Attribute()->ReadData(peek) : ReadExtended(kAttribute, i);
}
// The mask 0xFF keeps the whole index, so nothing above 0x04 aliases onto a standard register.
bool CVgaCore::WriteSequencer(u32 index, u8 value) {
    if ((index & indexMask[kSequencer]) <= kBound[kSequencer]) owner_->Sequencer()->WriteData(value, false);
    return true;
}
u8 CVgaCore::ReadSequencer(u32 index, bool peek) {
    const u32 i = index & indexMask[kSequencer];
    return i <= kBound[kSequencer] ? owner_->Sequencer()->ReadData(peek) : ReadExtended(kSequencer, i);
}
// The mask 0x0F makes high indexes alias: 0x18 counts as 0x08 and is accepted, 0x09 is dropped.
bool CVgaCore::WriteGraphics(u32 index, u8 value) {
    if ((index & indexMask[kGraphics]) <= kBound[kGraphics]) owner_->Graphics()->WriteData(value, false);
    return true;
}
u8 CVgaCore::ReadGraphics(u32 index, bool peek) {
    const u32 i = index & indexMask[kGraphics];
    return i <= kBound[kGraphics] ? owner_->Graphics()->ReadData(peek) : ReadExtended(kGraphics, i);
}

// Tells whether the port belongs to the address range that bit 0 of the miscellaneous output
// selects. With the bit set 3D4h answers and 3B4h does not; with it clear the reverse holds. Pass
// only 3Bxh or 3Dxh ports, since anything outside 3Dxh counts as monochrome.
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
            // Stored before the mode is computed, because the computation reads the clock select
            // from this register.
            r.miscOutput = value;
            // Only the clock select, bits 2-3, affects the timing: going from 0x63 to 0x67
            // recomputes the mode, going from 0x63 to 0xE3 only raises the changed flag.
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
    // Keeps the last byte written to each port for the saved state, even when the switch ignored
    // it. The lower bound is tested first because the unsigned subtraction would wrap for smaller
    // ports.
    if (port >= kFirstPort && port - kFirstPort < kPortBytes) portBytes[port - kFirstPort] = value;
    return true;
}

u8 CVgaCore::ReadPort(u32 port, bool peek) {
    VgaGeneralRegisters& r = owner_->Registers();
    if (port < kFirstPort || port >= kFirstPort + kPortCount) return 0xFF;
    switch (port) {
        case 0x3C2:
            // Bits 4-6 read as ones and bit 7 follows the interrupt line, so the result is 0x70 or
            // 0xF0.
            r.inputStatus0 = static_cast<u8>(0x70 | (owner_->IsIrqPending() ? 0x80 : 0));
            return r.inputStatus0;
        case 0x3CA: return r.featureControl;
        case 0x3CC: return r.miscOutput;
        case 0x3BA:
        case 0x3DA: {
            if (!Selected(port)) return 0xFF;
            // The value is taken before bit 0 is set below, so the caller sees the status as it
            // stood and the next read sees the bit. A peek leaves both the status and the
            // attribute flip-flop alone.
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

// Refuses wider accesses with false. A byte is always reported as served, even if no card is there
// to take it.
bool CVgaCore::VgaPortWrite(void* context, u32 port, u32 size, const void* buffer) {
    if (size != 1 || !context) return false;
    WriteOwnerPort(Owner(context), port, *static_cast<const u8*>(buffer));
    return true;
}

bool CVgaCore::VgaPortRead(void* context, u32 port, u32 size, void* buffer, bool peek) {
    if (size != 1 || !context) return false;
    *static_cast<u8*>(buffer) = ReadOwnerPort(Owner(context), port, peek);
    return true;
}

// Index and DAC ports go straight to their block, while data ports go through the card's virtual
// methods so that a derived card can add registers. Without a current card the byte is dropped.
void CVgaCore::WriteOwnerPort(CVgaCoreOwner* a, u32 port, u8 v) {
    CVgaCore* card = a ? a->CurrentCard() : nullptr;
    if (!card) return;
    switch (port) {
        case 0x3B4:
        case 0x3D4:
            if (card->Selected(port)) a->Crtc()->SetIndex(v);
            break;
        case 0x3B5:
        case 0x3D5:
            // The index is fetched as a peek, so routing a data byte does not count as a guest
            // read of the index port.
            if (card->Selected(port)) card->WriteCrtc(a->Crtc()->GetIndex(true), v);
            break;
        case 0x3C0:
            // Port 3C0h takes both kinds of byte: with F3C0 clear this one is an index, with it
            // set it is data for the current index.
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
}

// Mirrors WriteOwnerPort. The result starts as 0xFF and stays so when there is no card or the CRTC
// address is the deselected one. The peek flag reaches the register being read, while the index
// needed for routing is always peeked.
u8 CVgaCore::ReadOwnerPort(CVgaCoreOwner* a, u32 port, bool peek) {
    CVgaCore* card = a ? a->CurrentCard() : nullptr;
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
    return v;
}

}  // namespace emu

// ---- geometry

namespace emu {

namespace {
// Both tag tables are indexed by Block, so their order must follow that enum.
const char* const kTableCount[CVgaCore::kBlocks] = {"S3D4", "S3C0", "S3C4", "S3CE"};
const char* const kTableValues[CVgaCore::kBlocks] = {"R3D4", "R3C0", "R3C4", "R3CE"};
common::CNarrowString N(const char* text) { return common::CNarrowString(text); }
}  // namespace

// The doubleword bit of CR14 is tested first and overrides the byte-mode bit of CR17.
u32 CVgaCore::AddressUnit() {
    const auto& c = owner_->Crtc()->Get();
    if (c.CR14 & 0x40) return 16;
    return (c.CR17 & 0x40) ? 4 : 8;
}

bool CVgaCore::Chain4() { return (owner_->Sequencer()->Get().SR4 & 0x08) != 0; }

// A start address of 0x100 gives byte 0x400 both in planar byte mode (0x100 * 4) and in chain-4
// doubleword mode (0x100 * 16 / 4).
u32 CVgaCore::GetDisplayStart() {
    const auto& c = owner_->Crtc()->Get();
    const u32 v = (c.SSTA << c.SSTA_S) * AddressUnit();
    return Chain4() ? v / 4 : v;
}

// The offset register counts in units of two addresses, hence the factor 2. An offset of 40 gives
// 320 bytes in byte mode (40 * 2 * 4) and also in chain-4 doubleword mode (40 * 2 * 16 / 4).
u32 CVgaCore::GetLinePitch() {
    const auto& c = owner_->Crtc()->Get();
    const u32 v = (c.LOFS << c.LOFS_S) * 2 * AddressUnit();
    return Chain4() ? v / 4 : v;
}

// Count-by-two in CR17 wins over count-by-four in CR14. A chain-4 doubleword unit of 16 / 4 = 4
// becomes 8 with the first and 16 with the second.
u32 CVgaCore::GetPixelStep() {
    const auto& c = owner_->Crtc()->Get();
    u32 s = AddressUnit();
    if (Chain4()) s /= 4;
    if (c.CR17 & 0x08) return s * 2;
    if (c.CR14 & 0x20) return s * 4;
    return s;
}

// HDEN 79 with 8-dot characters gives a width of 640. A display end of 0 is taken as not
// programmed, and the vertical total stands in for the height.
void CVgaCore::GetDisplaySize(u32* width, u32* height) {
    const auto& c = owner_->Crtc()->Get();
    *width = ((c.HDEN + 1) << c.HDEN_S) * GetCharWidth();
    *height = c.VDED + 1 == 1 ? c.VTLN + 2 : c.VDED + 1;
}

// The register holds the total less two, so 523 means 525 lines.
u32 CVgaCore::GetVerticalTotal() { return owner_->Crtc()->Get().VTLN + 2; }

u32 CVgaCore::GetCharWidth() { return owner_->Sequencer()->Get().D9PC; }

bool CVgaCore::IsGraphicsMode() { return (owner_->Graphics()->Get().GR6 & 1) != 0; }

// Fills the record from the current registers, so they must be updated before the call. The result
// reports only a cleared retrace accumulator, not whether the mode differs.
bool CVgaCore::ComputeDisplayMode(VgaDisplayMode* m) {
    const auto& c = owner_->Crtc()->Get();
    bool repaint = false;
    if (m->retraceAccumulator != 0) {
        m->retraceAccumulator = 0;
        repaint = true;
    }
    m->lastRetrace = static_cast<i32>((c.HRTS << c.HRTS_S) + c.HRDL);
    // Clock select 1 means 28.322 MHz; the other three values all fall back to 25.175 MHz. Bit 3
    // of SR1 then halves the clock.
    u64 dot = ((owner_->Registers().miscOutput >> 2) & 3) == 1 ? 28322000 : 25175000;
    if (owner_->Sequencer()->Get().SR1 & 0x08) dot /= 2;
    m->dotClock = static_cast<i32>(dot);
    m->interlaced = IsInterlaced() ? 1 : 0;
    u64 width = GetCharWidth();
    // Graphics characters are 8 dots wide even when the sequencer is set for 9.
    if (IsGraphicsMode() && width > 8) width = 8;
    m->charWidth = static_cast<i32>(width);
    // The cards' setters can make these fields wide: 64 bits, no zero divisor.
    const u64 total = (static_cast<u64>(c.HTCH) << c.HTCH_S) + 5;
    // An interlaced frame counts twice the lines, and the rate below is doubled in return.
    const u64 lines = (static_cast<u64>(c.VTLN) + 2) << m->interlaced;
    m->horizontalTotal = static_cast<i32>(total);
    m->linesPerFrame = static_cast<i32>(lines);
    const u64 divisor = total * (width ? width : 1) * lines;
    // With 100 characters of 8 dots and 525 lines, 25175000 / 420000 truncates to 59, which the
    // graphics minimum lifts to 60. Text with 9 dots and 449 lines gives 28322000 / 404100 = 70
    // and stays. A rate of 0 or above 100 becomes 100.
    u64 rate = (divisor ? dot / divisor : 0) * static_cast<u64>(m->interlaced + 1);
    if (rate == 0 || rate > 100)
        rate = 100;
    else if (!m->interlaced && rate < 60 && IsGraphicsMode())
        rate = 60;
    m->frameRate = static_cast<i32>(rate);
    u32 w = static_cast<u32>(((static_cast<u64>(c.HDEN) + 1) << c.HDEN_S) * width);
    u32 h = c.VDED + 1;
    // Lets a derived card correct the size before it is stored; the plain core leaves it
    // unchanged.
    AdjustDisplaySize(&w, &h);
    m->visibleWidth = static_cast<i32>(w);
    m->visibleHeight = static_cast<i32>(h);
    return repaint;
}

// ---- state

bool CVgaCore::SaveState(common::CStateArchive* archive) {
    // The fields are written in the order LoadState reads them, so both must change together.
    if (!CDevice::SaveState(archive)) return false;
    const u8 version = 1;
    if (!archive->WriteU8(version, N("VER")) || !archive->WriteU8(indexMask[kCrtc], N("MSK_CRT")) ||
        !archive->WriteU8(indexMask[kAttribute], N("MSK_ATR")) ||
        !archive->WriteU8(indexMask[kSequencer], N("MSK_SEQ")) ||
        !archive->WriteU8(indexMask[kGraphics], N("MSK_GFX")) || !archive->WriteU32(romBase, N("ROMI")) ||
        !archive->WriteU32(romWindow, N("ROMA")) || !archive->WriteI32(cardKind, N("VCKN")))
        return false;
    for (int b = 0; b < kBlocks; ++b) {
        const ExtendedTable& t = extended[b];
        if (!archive->WriteU32(t.count, N(kTableCount[b]))) return false;
        if (t.count == 0) continue;
        // Pads a copy to the declared count, because the table is empty before Start and after
        // Stop while the block must still hold count bytes.
        std::vector<u8> values = t.values;
        values.resize(t.count, 0);
        if (!archive->WriteBlock(values.data(), values.size(), N(kTableValues[b]))) return false;
    }
    const u32 ports = kPortBytes;
    return archive->WriteU32(ports, N("SREG")) && archive->WriteBlock(portBytes, sizeof portBytes, N("RREG"));
}

// Reads everything into locals and assigns the members only after the last check, so a bad field
// leaves this class's members as they were.
bool CVgaCore::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    u8 version = 0;
    u8 masks[kBlocks] = {};
    u32 rom = 0, window = 0, ports = 0;
    i32 kind = 0;
    std::vector<u8> values[kBlocks];
    u8 bytes[kPortBytes];
    auto fail = [&](const char* tag) {
        PrintError("[ERROR] Device \"%s\" state: field \"%s\" is missing or out of range", GetName().c_str(), tag);
        return false;
    };
    if (!archive->ReadU8(version, N("VER")) || version != 1) return fail("VER");
    if (!archive->ReadU8(masks[kCrtc], N("MSK_CRT")) || !archive->ReadU8(masks[kAttribute], N("MSK_ATR")) ||
        !archive->ReadU8(masks[kSequencer], N("MSK_SEQ")) || !archive->ReadU8(masks[kGraphics], N("MSK_GFX")) ||
        !archive->ReadU32(rom, N("ROMI")) || !archive->ReadU32(window, N("ROMA")) ||
        !archive->ReadI32(kind, N("VCKN")))
        return fail("VCKN");
    for (int b = 0; b < kBlocks; ++b) {
        u32 count = 0;
        // The count must equal that of this card's table, which refuses a state from a card with a
        // differently sized one.
        if (!archive->ReadU32(count, N(kTableCount[b])) || count != extended[b].count) return fail(kTableCount[b]);
        values[b].assign(count, 0);
        if (count && !archive->ReadBlock(values[b].data(), count, N(kTableValues[b]))) return fail(kTableValues[b]);
    }
    if (!archive->ReadU32(ports, N("SREG")) || ports != kPortBytes) return fail("SREG");
    if (!archive->ReadBlock(bytes, sizeof bytes, N("RREG"))) return fail("RREG");
    std::copy(std::begin(masks), std::end(masks), std::begin(indexMask));
    romBase = rom;
    romWindow = window;
    cardKind = kind;
    for (int b = 0; b < kBlocks; ++b) extended[b].values = values[b];
    std::copy(std::begin(bytes), std::end(bytes), std::begin(portBytes));
    return true;
}

// ---- expansion ROM

u32 CVgaCore::RomKb() const { return static_cast<u32>(const_cast<CVgaCore*>(this)->bios.GetSize() / 1024); }

void CVgaCore::UnmapRom() {
    if (mappedRom_ == 0xFFFFFFFF) return;
    // Uses the base and size recorded at mapping time, so the same pages are released even if the
    // BIOS image has changed since. Pages are 1 KB, hence the shift by 10.
    if (memoryMap) memoryMap->ClearPageHandlers(mappedRom_ >> 10, mappedRomKb_, this, false);
    mappedRom_ = 0xFFFFFFFF;
    mappedRomKb_ = 0;
}

// Drops the old mapping first, whatever follows. A 32 KB image at E0000000h starts at page 380000h
// and sets romWindow to E0008000h, just past its end. Having no base or no image counts as
// success, with romWindow at 15.
bool CVgaCore::PlaceRom(u32 base) {
    UnmapRom();
    romBase = base;
    const u32 kb = RomKb();
    if (base == 0xFFFFFFFF || kb == 0 || !bios.GetBuffer()) {
        romWindow = 15;
        return true;
    }
    if (!memoryMap || !memoryMap->MapHostBuffer(base >> 10, kb, bios.GetBuffer(), true, false)) {
        romWindow = 15;
        return false;
    }
    // Recorded only after the map accepts the range, so UnmapRom never clears pages this card does
    // not hold.
    mappedRom_ = base;
    mappedRomKb_ = kb;
    romWindow = base + kb * 1024;
    return true;
}

// Returns false, with the header untouched, when a pointer is null or the write cannot be merged
// into the register at 30h. Otherwise the merged value is decoded and stored, and the image
// follows if the base moved.
bool CVgaCore::WriteRomRegister(i32 offset, i8 size, const void* value, u8* header) {
    constexpr i32 kRomRegister = 0x30;
    if (!header || !value) return false;
    u32 reg = static_cast<u32>(common::GetLe(header + kRomRegister, 4));
    if (!CPciFunction::MergeRegisterBytes(&reg, kRomRegister, offset, size, value)) return false;
    const u32 kb = RomKb();
    u32 decoded = romBase, old = 0;
    bool moved = false;
    if (kb > 0)
        moved = CPciFunction::UpdateBarRegister(&reg, &decoded, static_cast<i32>(kb), &old, true, 1);
    else
        reg = 0;
    common::PutLe(header + kRomRegister, reg, 4);
    if (moved) PlaceRom(decoded);
    return true;
}

}  // namespace emu
