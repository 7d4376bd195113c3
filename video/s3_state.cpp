// The ViRGE card's saved section: the core's fields, the bank, the colour
// pattern and host-data ring, the extended CRTC, sequencer, peripheral-bus
// and PCI sub-sections, the register images and the window bounds. A load
// reads and checks the whole section before the card takes any of it.
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/little_endian.h"
#include "foundation/state_archive.h"
#include "video/s3_card.h"
#include "video/video_adapter.h"

namespace emu {

namespace {

common::CNarrowString N(const char* text) { return common::CNarrowString(text); }

// The archive type of a field. LoadState picks its read call by this, while SaveState picks its
// write call by the what code, so the two must agree in each row of the table.
enum Kind : u8 { kU8, kU16, kI32 };

// "REX": register index, or a 16-bit pair (1xxh), or a colour stack byte
// (4A0h-4A3h, 4B0h-4B3h; the last of each is the i32 position).
struct RexField {
    const char* tag;
    Kind kind;
    // Below 100h it is a plain register index, below 400h a pair whose low byte is the index of
    // the high half, and from 400h a colour stack entry whose low nibble is the slot.
    u16 what;
};

// Both directions walk the rows in this order, so it is the layout of the saved section. CR3A
// appears twice, as BR0 and BRA; on a load the later row is the one that stays.
constexpr RexField kRex[] = {
    {"BR0", kU8, 0x3A},    {"BR1", kU8, 0x31},    {"BR2", kU8, 0x32},    {"BR3", kU8, 0x33},
    {"BR4", kU8, 0x34},    {"BR5", kU8, 0x35},    {"BR6", kU8, 0x36},    {"BR7", kU8, 0x37},
    {"BR8", kU8, 0x38},    {"BR9", kU8, 0x39},    {"BRA", kU8, 0x3A},    {"BRB", kU8, 0x3B},
    {"BRC", kU8, 0x3C},    {"BRD", kU8, 0x40},    {"BRE", kU8, 0x41},    {"BRF", kU8, 0x42},
    {"BR10", kU8, 0x43},   {"BR11", kU8, 0x45},   {"BR12", kU16, 0x146}, {"BR14", kU16, 0x148},
    {"BR16_0", kU8, 0x4A0}, {"BR16_1", kU8, 0x4A1}, {"BR16_2", kU8, 0x4A2}, {"BR16_3", kI32, 0x4A3},
    {"BR17_0", kU8, 0x4B0}, {"BR17_1", kU8, 0x4B1}, {"BR17_2", kU8, 0x4B2}, {"BR17_3", kI32, 0x4B3},
    {"BR18", kU16, 0x14C}, {"BR1A", kU8, 0x4E},   {"BR1B", kU8, 0x4F},   {"BR1C", kU8, 0x51},
    {"BR1D", kU8, 0x52},   {"BR1E", kU8, 0x53},   {"BR1F", kU8, 0x54},   {"BR20", kU8, 0x55},
    {"BR21", kU8, 0x56},   {"BR22", kU8, 0x58},   {"BR23", kU16, 0x159}, {"BR25", kU8, 0x5C},
    {"BR26", kU8, 0x5D},   {"BR27", kU8, 0x5E},   {"BR28", kU8, 0x61},   {"BR29", kU8, 0x65},
    {"BR2A", kU8, 0x66},   {"BR2B", kU8, 0x67},   {"BR2C", kU8, 0x68},   {"BR2D", kU8, 0x69},
    {"BR2E", kU8, 0x6A},   {"BR30", kU8, 0x6D},   {"BR31", kU8, 0x6E},   {"BR32", kU8, 0x6F},
    {"BR33", kU8, 0x60},   {"BR34", kU8, 0x6C},   {"BR35", kU8, 0x91},   {"BR36", kU8, 0x90},
    {"BR37", kU8, 0x23},   {"BR38", kU8, 0x26},   {"BR39", kU8, 0x80},   {"BR3A", kU8, 0x6B},
    {"BR3B", kU8, 0x3D},   {"BR3C", kU8, 0x74},   {"BR3D", kU8, 0x75},   {"BR3E", kU8, 0x77},
    {"BR3F", kU8, 0x78},   {"BR40", kU8, 0x72},   {"BR41", kU8, 0x7B},   {"BR42", kU8, 0x85},
    {"BR43", kU8, 0x76},   {"BR44", kU8, 0x50},   {"BR45", kU8, 0x5B},   {"BR46", kU8, 0x5F},
    {"BR47", kU8, 0xA1},   {"BR48", kU8, 0x21},   {"BR49", kU8, 0x3F},   {"BR4A", kU8, 0x70},
    {"BR4B", kU8, 0x71},   {"BR4C", kU8, 0x73},   {"BR4D", kU8, 0x79},   {"BR4E", kU8, 0x7A},
    {"BR4F", kU8, 0x7C},   {"BR50", kU8, 0x7D},   {"BR51", kU8, 0x7E},   {"BR52", kU8, 0x86},
};
constexpr int kRexCount = sizeof kRex / sizeof kRex[0];
// Guards the saved layout: adding or dropping a row changes what is written, and the build stops
// until the count is changed on purpose.
static_assert(kRexCount == 84);

// "LOC": word index into the 14 words, 14 for FF40h.
constexpr int kLoc[15] = {0, 8, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14};
// Covers RG0 to RG112. RG40 is an 8-byte block and RG112 a 16-bit word; the rest are 32-bit words.
constexpr int kRgCount = 113;


// Accepts just the listed trigger values; LoadState refuses a section that carries any other.
bool ValidTrigger(u16 t) {
    switch (t) {
        case 0: case 0xA500: case 0xA50C: case 0xA900: case 0xA97C: case 0xB500: case 0xB57C: return true;
        default: return false;
    }
}

// Flips the sign bit and subtracts its weight: FFFh becomes 7FFh - 800h = -1, 800h becomes -2048,
// and 7FFh stays 2047. Bits above the low 12 are ignored.
i32 SignExtend12(u32 v) { return static_cast<i32>((v & 0xFFF) ^ 0x800) - 0x800; }

}  // namespace

// Everything the section holds besides the core's fields.
struct S3SavedFields {
    // LoadState fills this struct first and copies from it only after the checks, so a section
    // that is cut short or refused does not leave the engine half loaded.
    u32 bank = 0;
    u8 pattern[256] = {};
    std::vector<u8> fifo;
    // Wide enough for the three kinds, so one array serves bytes, 16-bit pairs and signed
    // positions alike.
    i32 rex[kRexCount] = {};
    u8 sr1b = 0;
    u32 loc[15] = {};
    u32 bar0 = 0;
    u32 rg[kRgCount] = {};
    u8 mono[8] = {};
    i32 bltBytes = 0, lineBytes = 0;
    u32 base = 0, end = 0;
};

namespace {

// The u32 register image of "RG<n>"; null for "RG40" and "RG112".
u32* RgSlot(CS3Engine& e, int n) {
    // The numbers are split into consecutive groups, and each branch subtracts the first number of
    // its group: RG23 is memoryPort[1]. Moving a bound shifts the meaning of saved values.
    if (n < 22) return &e.streams[n];
    if (n < 28) return &e.memoryPort[n - 22];
    if (n < 35) return &e.dma[n - 28];
    // Five words are reached by counting on from sourceBase, here and for common[1] and common[2],
    // so the u32 members that follow it must stay adjacent and in this order.
    if (n < 40) return &(&e.common[0].sourceBase)[n - 35];
    if (n == 40) return nullptr;
    // Eight words for RG41 to RG48; the order of this list is the archive order.
    u32* const set1[] = {&e.patternBack, &e.patternFore, &e.sourceBack, &e.sourceFore,
                         &e.command,     &e.rectSize,    &e.sourceXYRaw, &e.destXYRaw};
    if (n < 49) return set1[n - 41];
    if (n < 54) return &(&e.common[1].sourceBase)[n - 49];
    // Seven words for RG54 to RG60. The signed step and start are passed as raw 32-bit patterns,
    // so negative values survive a save and load.
    u32* const line[] = {&e.lineColor, &e.lineCommand, &e.lineEndsRaw, reinterpret_cast<u32*>(&e.lineStep),
                         reinterpret_cast<u32*>(&e.lineStart), &e.lineYStart, &e.lineYCount};
    if (n < 61) return line[n - 54];
    if (n < 66) return &(&e.common[2].sourceBase)[n - 61];
    if (n < 109) return &e.triangle[n - 66];
    if (n == 109) return &e.status;
    if (n == 110) return &e.control;
    if (n == 111) return &e.advancedControl;
    return nullptr;
}

// Writes the ring followed by a 48-byte tail: eleven little-endian words at offsets 0 to 43, the
// byte-swap flag at 44 and three zero bytes. The buffer must have room for kRingBytes + 48.
void EncodeFifo(const CS3Engine& e, u8* out) {
    std::memcpy(out, e.ring.data(), CS3Engine::kRingBytes);
    u8* t = out + CS3Engine::kRingBytes;
    const CS3Engine::HostTransfer& h = e.host;
    const u32 words[11] = {h.writePos, h.buffered, static_cast<u32>(h.currentX), static_cast<u32>(h.currentY),
                           h.pendingDrop, h.unused20, h.unused24, h.rowBytes, h.roundBytes, h.expected, h.total};
    for (int i = 0; i < 11; ++i) common::PutLe32(t + 4 * i, words[i]);
    t[44] = h.byteSwap;
    t[45] = t[46] = t[47] = 0;
}

// Reads the same offsets that EncodeFifo writes; a change in one needs the same change in the
// other. It checks nothing itself, so LoadState tests the write position and fill count
// beforehand.
void DecodeFifo(const u8* in, CS3Engine& e) {
    std::memcpy(e.ring.data(), in, CS3Engine::kRingBytes);
    const u8* t = in + CS3Engine::kRingBytes;
    CS3Engine::HostTransfer& h = e.host;
    h.writePos = common::GetLe32(t);
    h.buffered = common::GetLe32(t + 4);
    h.currentX = static_cast<i32>(common::GetLe32(t + 8));
    h.currentY = static_cast<i32>(common::GetLe32(t + 12));
    h.pendingDrop = common::GetLe32(t + 16);
    h.unused20 = common::GetLe32(t + 20);
    h.unused24 = common::GetLe32(t + 24);
    h.rowBytes = common::GetLe32(t + 28);
    h.roundBytes = common::GetLe32(t + 32);
    h.expected = common::GetLe32(t + 36);
    h.total = common::GetLe32(t + 40);
    h.byteSwap = t[44];
}

}  // namespace

bool CS3Virge::SaveState(common::CStateArchive* archive) {
    // The core's fields come first in the archive, and LoadState calls its base in the same place.
    if (!CVgaCore::SaveState(archive)) return false;
    // The engine is dereferenced on the next line, so it has to exist even if the card has not
    // used it yet.
    EnsureEngine();
    CS3Engine& e = *engine_;
    std::vector<u8> fifo(kFifoBytes);
    EncodeFifo(e, fifo.data());
    const u8 version = 0;
    if (!archive->WriteU8(version, N("VER")) || !archive->WriteU32(bankOffset_, N("BOFF")) ||
        !archive->WriteBlock(e.colorPattern, 256, N("CPAT")) || !archive->WriteBlock(fifo.data(), kFifoBytes, N("FIFO")))
        return false;
    if (!archive->BeginSection("REX")) return false;
    for (const RexField& f : kRex) {
        bool ok = true;
        const common::CNarrowString name(f.tag);
        if (f.what < 0x100) {
            // The image goes here rather than the raw byte, since the two can differ in the masked
            // bits.
            ok = archive->WriteU8(registers_.Image(f.what), name);
        } else if (f.what < 0x400) {
            // The 16-bit pairs are saved from the joined fields, not from their two registers. The
            // last choice serves 159h, the window address.
            const u16 v = f.what == 0x146 ? registers_.cursorX
                          : f.what == 0x148 ? registers_.cursorY
                          : f.what == 0x14C ? registers_.patternAddress
                                            : registers_.windowAddress;
            ok = archive->WriteU16(v, name);
        } else {
            const bool fore = f.what < 0x4B0;
            const u32 k = f.what & 0xF;
            // Slots 0 to 2 are colour bytes and slot 3 is the position of the next write: 4A3h is
            // foregroundPos and 4B1h is background[1].
            if (k == 3)
                ok = archive->WriteI32(fore ? registers_.foregroundPos : registers_.backgroundPos, name);
            else
                ok = archive->WriteU8(fore ? registers_.foreground[k] : registers_.background[k], name);
        }
        if (!ok) return false;
    }
    if (!archive->EndSection("REX") || !archive->BeginSection("CRA") || !archive->WriteU8(registers_.Sr1b(), N("XR0")) ||
        !archive->EndSection("CRA") || !archive->BeginSection("LOC"))
        return false;
    for (int i = 0; i < 15; ++i) {
        char tag[8];
        std::snprintf(tag, sizeof tag, "BR%X", i);
        // The tags do not follow the word order: BR1 holds word 8, BR2 holds word 1, and BRE holds
        // the output register, which lies outside the array.
        const u32 v = kLoc[i] == 14 ? localBusOutput : localBus[kLoc[i]];
        if (!archive->WriteU32(v, N(tag))) return false;
    }
    if (!archive->EndSection("LOC") || !archive->BeginSection("PCIR") || !archive->WriteU32(bar0_, N("PIB0")) ||
        !archive->EndSection("PCIR"))
        return false;
    for (int n = 0; n < kRgCount; ++n) {
        char tag[8];
        std::snprintf(tag, sizeof tag, "RG%d", n);
        bool ok = true;
        // RG40 and RG112 must be caught before the general branch, because RgSlot returns null for
        // them and the result is dereferenced there.
        if (n == 40) {
            u8 mono[8];
            common::PutLe32(mono, e.monoPattern[0]);
            common::PutLe32(mono + 4, e.monoPattern[1]);
            ok = archive->WriteBlock(mono, 8, N(tag));
        } else if (n == 112) {
            ok = archive->WriteU16(e.trigger, N(tag));
        } else {
            ok = archive->WriteU32(*RgSlot(e, n), N(tag));
        }
        if (!ok) return false;
    }
    // A window ending at 4 GB saves its end as 0.
    const u32 end = static_cast<u32>(e.windowEnd);
    // The byte counters skip a number after RG112, and MIB and MAB hold the window bounds.
    // LoadState reads the four in this order.
    return archive->WriteI32(e.bltBytes, N("RG114")) && archive->WriteI32(e.lineBytes, N("RG115")) &&
           archive->WriteU32(e.windowBase, N("MIB")) && archive->WriteU32(end, N("MAB"));
}

bool CS3Virge::LoadState(common::CStateArchive* archive, void* context) {
    // Must run first: its data leads the archive, and the extended tables it restores are copied
    // into registers_ further down.
    if (!CVgaCore::LoadState(archive, context)) return false;
    S3SavedFields s;
    s.fifo.resize(kFifoBytes);
    // Starts at a value that fails the test, so it cannot pass for version 0 without having been
    // read.
    u8 version = 0xFF;
    if (!archive->ReadU8(version, N("VER")) || version != 0 || !archive->ReadU32(s.bank, N("BOFF")) ||
        !archive->ReadBlock(s.pattern, 256, N("CPAT")) || !archive->ReadBlock(s.fifo.data(), kFifoBytes, N("FIFO")))
        return false;
    if (!archive->ExpectBegin("REX")) return false;
    for (int i = 0; i < kRexCount; ++i) {
        const RexField& f = kRex[i];
        const common::CNarrowString name(f.tag);
        bool ok = true;
        // Each value is read in its own width and widened. Bytes and pairs therefore cannot be
        // negative, and the later test for negative values is needed only for the signed
        // positions.
        if (f.kind == kU8) {
            u8 v = 0;
            ok = archive->ReadU8(v, name);
            s.rex[i] = v;
        } else if (f.kind == kU16) {
            u16 v = 0;
            ok = archive->ReadU16(v, name);
            s.rex[i] = v;
        } else {
            ok = archive->ReadI32(s.rex[i], name);
        }
        if (!ok) return false;
    }
    if (!archive->ExpectEnd("REX") || !archive->ExpectBegin("CRA") || !archive->ReadU8(s.sr1b, N("XR0")) ||
        !archive->ExpectEnd("CRA") || !archive->ExpectBegin("LOC"))
        return false;
    for (int i = 0; i < 15; ++i) {
        char tag[8];
        std::snprintf(tag, sizeof tag, "BR%X", i);
        if (!archive->ReadU32(s.loc[i], N(tag))) return false;
    }
    if (!archive->ExpectEnd("LOC") || !archive->ExpectBegin("PCIR") || !archive->ReadU32(s.bar0, N("PIB0")) ||
        !archive->ExpectEnd("PCIR"))
        return false;
    // Kept apart from the rg array, whose entries 40 and 112 stay 0 and are never copied to the
    // engine.
    u16 trigger = 0;
    for (int n = 0; n < kRgCount; ++n) {
        char tag[8];
        std::snprintf(tag, sizeof tag, "RG%d", n);
        bool ok = true;
        if (n == 40)
            ok = archive->ReadBlock(s.mono, 8, N(tag));
        else if (n == 112)
            ok = archive->ReadU16(trigger, N(tag));
        else
            ok = archive->ReadU32(s.rg[n], N(tag));
        if (!ok) return false;
    }
    if (!archive->ReadI32(s.bltBytes, N("RG114")) || !archive->ReadI32(s.lineBytes, N("RG115")) ||
        !archive->ReadU32(s.base, N("MIB")) || !archive->ReadU32(s.end, N("MAB")))
        return false;

    // Values the card would never hold are refused before anything changes.
    const u8* t = s.fifo.data() + CS3Engine::kRingBytes;
    const u32 writePos = common::GetLe32(t), buffered = common::GetLe32(t + 4);
    // A bank is a multiple of 64 KB inside video memory, the form that BankOffset produces by
    // shifting the bank number left by 16.
    if (s.bank % 0x10000 != 0 || s.bank >= kMemoryKb * 1024) return false;
    // The write position moves in whole 32-bit words and must lie inside the ring. The fill count
    // may equal the ring size, which is a full ring.
    if (writePos % 4 != 0 || writePos >= CS3Engine::kRingBytes || buffered > CS3Engine::kRingBytes) return false;
    for (int i = 0; i < kRexCount; ++i) {
        // Position 3 is accepted although the stacks have three slots; the next colour write takes
        // it back to 0.
        if (kRex[i].kind == kI32 && (s.rex[i] < 0 || s.rex[i] > 3)) return false;
        if (kRex[i].what == 0x146 || kRex[i].what == 0x148) {
            // Cursor coordinates have 11 bits and the pattern address 12, the widths WriteCrtc can
            // build from its two halves.
            if (s.rex[i] > 0x7FF) return false;
        } else if (kRex[i].what == 0x14C && s.rex[i] > 0xFFF) {
            return false;
        }
    }
    const auto bytesOk = [](i32 b) { return b >= -1 && b <= 3; };
    if (!bytesOk(s.bltBytes) || !bytesOk(s.lineBytes) || !ValidTrigger(trigger)) return false;
    // (base, 0) on a 64 MB boundary ends at 4 GB.
    u64 end = s.end;
    // Undoes the cut to 32 bits made when saving: base FC000000h with end 0 becomes end
    // 100000000h. A base of kNoBase is left out and stays unmapped.
    if (s.end == 0 && s.base != kNoBase && s.base % CS3Engine::kWindowBytes == 0)
        end = static_cast<u64>(s.base) + CS3Engine::kWindowBytes;
    const bool mapped = end > s.base;
    // A mapped window must span exactly kWindowBytes and start on a multiple of it. An end at or
    // below the base counts as unmapped and is not checked further.
    if (mapped && (end != static_cast<u64>(s.base) + CS3Engine::kWindowBytes || s.base % CS3Engine::kWindowBytes != 0))
        return false;

    // Apply.
    EnsureEngine();
    // From here on the saved values replace the live ones, and the only step that can still report
    // failure is the final PlaceRom.
    CS3Engine& e = *engine_;
    std::memcpy(e.colorPattern, s.pattern, 256);
    DecodeFifo(s.fifo.data(), e);
    e.Idle();
    for (int i = 0; i < kRexCount; ++i) {
        const RexField& f = kRex[i];
        const i32 v = s.rex[i];
        if (f.what < 0x100) {
            // SetImage stores without the effects of a register write, so whatever depends on
            // these bits has to be brought up to date by hand below.
            registers_.SetImage(f.what, static_cast<u8>(v));
        } else if (f.what < 0x400) {
            const u16 w = static_cast<u16>(v);
            const u32 hi = f.what & 0xFF;
            // The high byte belongs to the lower index: a cursor X of 0280h puts 02h in CR46 and
            // 80h in CR47. The joined field is set as well, since register writes change it one
            // half at a time.
            registers_.SetImage(hi, static_cast<u8>(w >> 8));
            registers_.SetImage(hi + 1, static_cast<u8>(w));
            if (f.what == 0x146) registers_.cursorX = w;
            if (f.what == 0x148) registers_.cursorY = w;
            if (f.what == 0x14C) registers_.patternAddress = w;
            if (f.what == 0x159) registers_.windowAddress = w;
        } else {
            const bool fore = f.what < 0x4B0;
            const u32 k = f.what & 0xF;
            if (k == 3)
                (fore ? registers_.foregroundPos : registers_.backgroundPos) = v;
            else
                (fore ? registers_.foreground : registers_.background)[k] = static_cast<u8>(v);
        }
    }
    // The raw bytes come back with the core's extended tables.
    for (u32 i = 0; i < extended[kCrtc].values.size(); ++i) registers_.SetRaw(0x21 + i, extended[kCrtc].values[i]);
    // The first table entry belongs to SR08, the start of the extended range, just as the CRTC
    // table above starts at CR21.
    for (u32 i = 0; i < extended[kSequencer].values.size(); ++i)
        registers_.SetRawSequencer(0x08 + i, extended[kSequencer].values[i]);
    registers_.SetSr1b(s.sr1b);
    // This address is derived and not saved. Left stale, it would make PatternMoved compare the
    // next CR4C or CR4D write with the wrong address.
    registers_.patternByteAddress = static_cast<u32>(registers_.patternAddress) * 1024;
    // Uses the same tag-to-word table as the save, so each value returns to the word it came from.
    for (int i = 0; i < 15; ++i) (kLoc[i] == 14 ? localBusOutput : localBus[kLoc[i]]) = s.loc[i];
    bar0_ = s.bar0;
    // The null slots of RG40 and RG112 are skipped here; the mono pattern and the trigger are set
    // separately below.
    for (int n = 0; n < kRgCount; ++n)
        if (u32* slot = RgSlot(e, n)) *slot = s.rg[n];
    e.monoPattern[0] = common::GetLe32(s.mono);
    e.monoPattern[1] = common::GetLe32(s.mono + 4);
    e.trigger = trigger;
    e.bltBytes = s.bltBytes;
    e.lineBytes = s.lineBytes;
    // The split coordinates follow the loaded raw words.
    e.sourceXY = (e.sourceXY & 0xFF000000) | (e.sourceXYRaw & 0xFFF) | ((e.sourceXYRaw >> 16) & 0xFFF) << 12;
    // Y is in the low half of the raw word and X in the high half, each a signed 12-bit number:
    // 0005FFFFh gives destY = -1 and destX = 5.
    e.destY = SignExtend12(e.destXYRaw);
    e.destX = SignExtend12(e.destXYRaw >> 16);
    // The first end point is in the high half and the second in the low half.
    e.lineEnd0 = SignExtend12(e.lineEndsRaw >> 16);
    e.lineEnd1 = SignExtend12(e.lineEndsRaw);
    SetBankOffset(s.bank);
    // What the running card placed goes first; the load places again.
    PlaceWindow(mapped ? s.base : kNoBase);
    // An unmapped window still gets its saved bounds back, set after PlaceWindow so that they are
    // the values left in the engine.
    if (!mapped) {
        e.windowBase = s.base;
        e.windowEnd = s.end;
    }
    // The image of CR53 was loaded without effects, so the switch that WriteCrtc makes on bit 4 is
    // made here.
    SwitchRegisterWindow((registers_.Image(0x53) & 0x10) != 0);
    // The result of placing the ROM is the result of the load; by this point the saved state has
    // already been applied.
    return PlaceRom(romBase);
}

}  // namespace emu
