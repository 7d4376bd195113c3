/*
 * Carries guest reads and writes of the VGA window into the planar buffer. Register setters expand
 * plane values into 32-bit masks and fold the state into a write key or a read key; the key picks
 * a handler from a table, so a fast handler need not test what its key already fixes. Other
 * combinations go through GenericWrite or GenericRead, which let the owner map the address and
 * then run the full pipeline. Reads load the latch that later writes combine with. Reset comes
 * first, then the write table, then the read table, then register changes.
 */
#include "video/vga_memory.h"

#include <bit>

#include "video/vga_graphics.h"

namespace emu {

namespace {

// Bit p of n set: byte p all ones.
constexpr u32 Nibble(u32 n) {
    return ((n & 1) ? 0xFFu : 0) | ((n & 2) ? 0xFF00u : 0) | ((n & 4) ? 0xFF0000u : 0) | ((n & 8) ? 0xFF000000u : 0);
}
constexpr u32 Replicate(u8 v) { return v * 0x01010101u; }
// A count of 0 works too: d << 8 has no bits below bit 8, so the mask leaves d itself.
// RotateRight(0x01, 1) gives 0x80.
constexpr u8 RotateRight(u8 d, u8 r) { return static_cast<u8>(((d << (8 - r)) | (d >> r)) & 0xFF); }

CVgaMemoryPath* Self(void* context) { return static_cast<CVgaMemoryPath*>(context); }

}  // namespace

CVgaMemoryPath::CVgaMemoryPath(CVgaBlockOwner* owner) : owner_(owner) {}

// Sets both plain flags, so SetPlainVga has to follow it and precede the table builders, which
// copy the flags into the keys.
void CVgaMemoryPath::Reset(u8* memory, u32 bytes) {
    memory_ = memory;
    // The masks keep every access inside the largest power of two that fits.
    const u32 size = bytes >= 4 ? std::bit_floor(bytes) : 0;
    byteMask_ = size ? size - 1 : 0;
    planarMask_ = byteMask_ >> 2;
    readWindowOffset = writeWindowOffset = -static_cast<i32>(kWindowBase);
    latch = 0;
    windowOffset = 0x18000;
    windowSize = 0x10000;
    windowMask = 0xFFFFFFFF;
    mapMask_ = 0xFF;
    inverseMapMask_ = 0xFFFFFF00;
    keepMask_ = 0;
    dataMask_ = 0xFF;
    setMask_ = 0;
    setResetAndEnable_ = setResetEnable_ = setResetValue_ = 0;
    bitMask_ = 0xFFFFFFFF;
    rotate_ = readMap_ = writeMode_ = readMode_ = 0;
    forceGenericWrite_ = 0;
    forceGenericRead_ = false;
    plainWrite_ = plainRead_ = 1;
    Derive();
}

// Has to run after any change to windowMask or the size masks, since the fast handlers apply only
// these combined masks.
void CVgaMemoryPath::Derive() {
    chain4Mask_ = byteMask_ & windowMask;
    planarOffsetMask_ = planarMask_ & windowMask;
}

// ---- generic paths

bool CVgaMemoryPath::WriteVideoMemory(u32 offset, u8 d) {
    if (!memory_) return true;
    const u32 L = latch;
    const u32 SRV = setResetValue_, SRE = setResetEnable_, BM = bitMask_;
    const u8 r = rotate_ & 7;
    const int f = (rotate_ >> 3) & 3;
    u32 v = 0;
    // Bits outside the bit mask come out as the latch under all four functions. For function 0,
    // latch byte 0xAA, data 0xFF and mask 0x0F give 0xAF.
    auto logical = [&](u32 s) {
        switch (f) {
            case 0: return (s & BM) | (L & ~BM);
            case 1: return (s | ~BM) & L;
            case 2: return (s & BM) | L;
            default: return (s & BM) ^ L;
        }
    };
    switch (writeMode_ & 3) {
        case 0: v = logical((Replicate(RotateRight(d, r)) & ~SRE) | (SRE & SRV)); break;
        case 1:
            // The owner may consume a mode 1 write here; true ends it before this method touches
            // memory or the changed flag.
            if (owner_->OnWindowWrite(offset, d)) return true;
            v = L;
            break;
        case 2: v = logical(Nibble(d & 0x0F)); break;
        case 3: {
            // Mode 3 turns the rotated data into a further bit mask and takes the colour from
            // set/reset whatever its enable bits say. Unrotated data 0xF0 with bit mask 0x3C
            // leaves 0x30 writable.
            const u32 m = Replicate(RotateRight(d, r)) & BM;
            switch (f) {
                case 0: v = (m & SRV) | (~m & L); break;
                case 1: v = (~m | SRV) & L; break;
                case 2: v = (SRV & m) | L; break;
                default: v = (SRV & m) ^ L; break;
            }
            break;
        }
    }
    u32 o = offset & windowMask;
    switch (Addressing()) {
        case 0: {
            const u32 b = o & byteMask_;
            memory_[b] = static_cast<u8>(v >> (8 * (b & 3)));
            break;
        }
        case 1: {
            o &= planarMask_;
            // An even offset reaches planes 0 and 2, an odd one planes 1 and 3, both in the word
            // at the even offset. Offset 5 with all planes enabled changes bytes 1 and 3 of word
            // 4.
            const u32 select = mapMask_ & ((o & 1) ? 0xFF00FF00u : 0x00FF00FFu);
            u32& w = Word(o & ~1u);
            w = (w & ~select) | (v & select);
            break;
        }
        default: {
            o &= planarMask_;
            u32& w = Word(o);
            w = (w & ~mapMask_) | (v & mapMask_);
            break;
        }
    }
    owner_->SetChanged(true);
    return true;
}

bool CVgaMemoryPath::ReadVideoMemory(u32 offset, u8* out, bool peek) {
    if (!memory_) {
        *out = 0xFF;
        return true;
    }
    u32 o = offset & windowMask;
    const int addressing = (readKey_ >> 2) & 3;
    if (readMode_) {
        o &= planarMask_;
        if (addressing == 1) o &= ~1u;
        const u32 w = Word(o);
        if (!peek) latch = w;
        const u8 dc = graphics_ ? graphics_->Get().GR7 & 0x0F : 0;
        const u8 cc = graphics_ ? graphics_->Get().GR2 & dc : 0;
        // A bit is set in x where a plane that counts differs from the compare colour; folding the
        // four bytes and inverting leaves 1 for a match. With GR7 0x0F and GR2 0x05, pixels with
        // just planes 0 and 2 set read as 1; with GR7 zero every pixel does.
        const u32 x = (w & Nibble(dc)) ^ Nibble(cc);
        *out = static_cast<u8>(~(x | x >> 8 | x >> 16 | x >> 24));
        return true;
    }
    switch (addressing) {
        case 0: {
            const u32 b = o & byteMask_;
            *out = memory_[b];
            if (!peek)
                latch = memory_[b] | memory_[(b + 1) & byteMask_] << 8 | memory_[(b + 2) & byteMask_] << 16 |
                        static_cast<u32>(memory_[(b + 3) & byteMask_]) << 24;
            break;
        }
        case 1: {
            o &= planarMask_;
            const u32 w = Word(o & ~1u);
            const u32 plane = (o & 1) | (readMap_ & 2);
            *out = static_cast<u8>(w >> (8 * plane));
            if (!peek) latch = w;
            break;
        }
        default: {
            o &= planarMask_;
            const u32 w = Word(o);
            *out = static_cast<u8>(w >> (8 * (readMap_ & 3)));
            if (!peek) latch = w;
            break;
        }
    }
    return true;
}

// ---- window handlers

bool CVgaMemoryPath::GenericWrite(void* context, u64 address, u8 size, const u8* data) {
    if (size != 1) return false;
    CVgaMemoryPath* self = Self(context);
    // Offset within the 128 KB window: 0xB8000 becomes 0x18000. The owner may then move it or turn
    // the access down.
    u64 offset = address & 0x1FFFF;
    if (!self->owner_->MapWriteAddress(&offset)) return false;
    return self->WriteVideoMemory(static_cast<u32>(offset), data[0]);
}

bool CVgaMemoryPath::GenericRead(void* context, u64 address, u8 size, u8* out, bool peek) {
    if (size != 1) return false;
    CVgaMemoryPath* self = Self(context);
    u64 offset = address & 0x1FFFF;
    if (!self->owner_->MapReadAddress(&offset)) return false;
    return self->ReadVideoMemory(static_cast<u32>(offset), out, peek);
}

// The key that selects this handler fixes write mode 0, function 0, no rotation, no set/reset and
// a full bit mask, so the data byte goes straight to the enabled planes without the latch. The
// owner still maps the address.
bool CVgaMemoryPath::PlainSequentialWrite(void* context, u64 address, u8 size, const u8* data) {
    if (size != 1) return false;
    CVgaMemoryPath* self = Self(context);
    u64 offset = address - kWindowBase;
    if (!self->memory_ || !self->owner_->MapWriteAddress(&offset)) return false;
    u32& w = self->Word(static_cast<u32>(offset) & self->planarOffsetMask_);
    w = (Replicate(data[0]) & self->mapMask_) | (w & ~self->mapMask_);
    self->owner_->SetChanged(true);
    return true;
}

bool CVgaMemoryPath::SequentialWrite(void* context, u64 address, u8 size, const u8* data) {
    if (size != 1 && size != 2 && size != 4) return false;
    CVgaMemoryPath* self = Self(context);
    if (!self->memory_) return false;
    for (u8 i = 0; i < size; ++i) {
        // The signed offset is widened before the addition so that a negative one subtracts:
        // 0xA0010 with the default offset gives 0x10. Masking each byte's offset makes an access
        // that crosses the end wrap.
        const u32 o = static_cast<u32>(address + i + static_cast<u64>(static_cast<i64>(self->writeWindowOffset))) &
                      self->planarOffsetMask_;
        u32& w = self->Word(o);
        w = (Replicate(data[i]) & self->mapMask_) | (w & ~self->mapMask_);
    }
    self->owner_->SetChanged(true);
    return true;
}

bool CVgaMemoryPath::Chain4Write(void* context, u64 address, u8 size, const u8* data) {
    if (size != 1 && size != 2 && size != 4 && size != 8) return false;
    CVgaMemoryPath* self = Self(context);
    if (!self->memory_) return false;
    for (u8 i = 0; i < size; ++i) {
        const u32 b = static_cast<u32>(address + i + static_cast<u64>(static_cast<i64>(self->writeWindowOffset))) &
                      self->chain4Mask_;
        self->memory_[b] = data[i];
    }
    self->owner_->SetChanged(true);
    return true;
}

bool CVgaMemoryPath::LatchCopyWrite(void* context, u64 address, u8 size, const u8*) {
    if (size != 1) return false;
    CVgaMemoryPath* self = Self(context);
    if (!self->memory_) return false;
    const u32 o = static_cast<u32>(address + static_cast<u64>(static_cast<i64>(self->writeWindowOffset))) &
                  self->planarOffsetMask_;
    u32& w = self->Word(o);
    w = (w & ~self->mapMask_) | (self->latch & self->mapMask_);
    self->owner_->SetChanged(true);
    return true;
}

bool CVgaMemoryPath::SequentialRead(void* context, u64 address, u8 size, u8* out, bool peek) {
    if (size != 1 && size != 2 && size != 4) return false;
    CVgaMemoryPath* self = Self(context);
    if (!self->memory_) return false;
    u32 w = 0;
    for (u8 i = 0; i < size; ++i) {
        const u32 o = static_cast<u32>(address + i + static_cast<u64>(static_cast<i64>(self->readWindowOffset))) &
                      self->planarOffsetMask_;
        w = self->Word(o);
        out[i] = static_cast<u8>(w >> (8 * (self->readMap_ & 3)));
    }
    // The latch keeps the word of the last byte, as a run of single-byte reads would leave it.
    if (!peek) self->latch = w;
    return true;
}

// ---- tables and keys

void CVgaMemoryPath::BuildWriteHandlerTable() {
    Derive();
    for (WriteHandler& h : writeTable_) h = &GenericWrite;
    // Write key: bit 0 full bit mask, bit 1 set/reset enabled on some plane, bit 2 rotation, bits
    // 3-4 logical function, bits 5-6 addressing, bits 7-8 write mode, bit 9 plain card. 0x241 is
    // thus a plain card in mode 0 with sequential addressing and nothing altering the data.
    writeTable_[0x241] = &PlainSequentialWrite;
    writeTable_[0x041] = &SequentialWrite;
    writeTable_[0x001] = &Chain4Write;
    // Mode 1 ignores rotation, function, set/reset and bit mask, so all 32 values of the low five
    // bits share the handler.
    for (int key = 0xC0; key <= 0xDF; ++key) writeTable_[key] = &LatchCopyWrite;
    writeKey_ = static_cast<u16>(0x21 | plainWrite_ << 9);
    SelectWrite();
}

void CVgaMemoryPath::BuildReadHandlerTable() {
    for (ReadHandler& h : readTable_) h = &GenericRead;
    // Read key: bits 0-1 read map, bits 2-3 addressing, bit 4 read mode, bit 5 plain card. These
    // entries are read mode 0 with sequential addressing, one for each map.
    for (int key = 0x08; key <= 0x0B; ++key) readTable_[key] = &SequentialRead;
    readKey_ = static_cast<u8>(plainRead_ << 5);
    writeKey_ = static_cast<u16>((writeKey_ & ~0x60) | 0x20);
    SelectWrite();
    SelectRead();
}

void CVgaMemoryPath::SelectWrite() { write_ = forceGenericWrite_ ? &GenericWrite : writeTable_[writeKey_ & 0x3FF]; }

void CVgaMemoryPath::SelectRead() { read_ = forceGenericRead_ ? &GenericRead : readTable_[readKey_ & 0x3F]; }

void CVgaMemoryPath::SetWriteKey(u16 key) {
    if (key == writeKey_) return;
    writeKey_ = key;
    SelectWrite();
}

void CVgaMemoryPath::SetReadKey(u8 key) {
    if (key == readKey_) return;
    readKey_ = key;
    SelectRead();
}

// The key has no map mask bits because the handlers read mapMask_ on each access. The combined
// masks depend on it and must be worked out again. n = 2 gives a mapMask_ of 0x0000FF00.
void CVgaMemoryPath::SetMapMask(u8 n) {
    mapMask_ = Nibble(n);
    inverseMapMask_ = ~mapMask_;
    keepMask_ = ~bitMask_ & mapMask_;
    dataMask_ = ~setResetEnable_ & bitMask_ & mapMask_;
    setMask_ = setResetAndEnable_ & bitMask_ & mapMask_;
}

void CVgaMemoryPath::SetSetResetValue(u8 n) {
    setResetValue_ = Nibble(n);
    setResetAndEnable_ = setResetValue_ & setResetEnable_;
    setMask_ = mapMask_ & bitMask_ & setResetAndEnable_;
}

void CVgaMemoryPath::SetSetResetEnable(u8 n) {
    setResetEnable_ = Nibble(n);
    dataMask_ = ~setResetEnable_ & mapMask_ & bitMask_;
    setResetAndEnable_ = setResetValue_ & setResetEnable_;
    setMask_ = setResetAndEnable_ & mapMask_ & bitMask_;
    SetWriteKey(static_cast<u16>((writeKey_ & ~0x02) | (setResetEnable_ ? 0x02 : 0)));
}

void CVgaMemoryPath::SetBitMask(u8 b) {
    bitMask_ = Replicate(b);
    setMask_ = setResetAndEnable_ & mapMask_ & bitMask_;
    dataMask_ = ~setResetEnable_ & mapMask_ & bitMask_;
    keepMask_ = ~bitMask_ & mapMask_;
    SetWriteKey(static_cast<u16>((writeKey_ & ~0x01) | (b == 0xFF ? 0x01 : 0)));
}

void CVgaMemoryPath::SetDataRotate(u8 v) {
    rotate_ = v;
    SetWriteKey(static_cast<u16>((writeKey_ & ~0x1C) | ((v >> 3) & 3) << 3 | ((v & 7) ? 0x04 : 0)));
}

void CVgaMemoryPath::SetReadMapSelect(u8 v) {
    readMap_ = v;
    SetReadKey(static_cast<u8>((readKey_ & ~0x03) | (v & 3)));
}

void CVgaMemoryPath::SetReadMode(u8 bit) {
    readMode_ = bit & 1;
    SetReadKey(static_cast<u8>((readKey_ & ~0x10) | readMode_ << 4));
}

void CVgaMemoryPath::SetWriteMode(u8 m) {
    if (m == writeMode_) return;
    // Modes above 3 force the generic path by count, so leaving one must undo its own increment.
    // SelectWrite is called directly because going from 4 to 0 changes the count but not the key.
    if (writeMode_ > 3) --forceGenericWrite_;
    if (m > 3) ++forceGenericWrite_;
    writeMode_ = m;
    writeKey_ = static_cast<u16>((writeKey_ & ~0x180) | (m & 3) << 7);
    SelectWrite();
}

void CVgaMemoryPath::SetAddressingKind(int k) {
    SetWriteKey(static_cast<u16>((writeKey_ & ~0x60) | (k & 3) << 5));
    SetReadKey(static_cast<u8>((readKey_ & ~0x0C) | (k & 3) << 2));
}

void CVgaMemoryPath::SetMemoryMap(u8 select) {
    static const u32 kOffset[4] = {0, 0, 0x10000, 0x18000};
    static const u32 kSize[4] = {0x20000, 0x10000, 0x8000, 0x8000};
    select &= 3;
    windowOffset = kOffset[select];
    windowSize = kSize[select];
    // Select 3 wraps at 32 KB, so window offset 0x18000 lands on 0. With 256 KB of memory the
    // planar mask alone would put it at 0x8000.
    windowMask = select == 3 ? 0x7FFF : 0xFFFFFFFF;
    Derive();
}

CVgaMemoryPath::SavedFields CVgaMemoryPath::Save() const {
    SavedFields f{};
    f.latch = latch;
    f.bitMask = bitMask_;
    f.setResetValue = setResetValue_;
    f.setResetEnable = setResetEnable_;
    f.setResetAndEnable = setResetAndEnable_;
    f.setMask = setMask_;
    f.dataMask = dataMask_;
    f.keepMask = keepMask_;
    f.mapMask = mapMask_;
    f.inverseMapMask = inverseMapMask_;
    f.forceGenericWrite = forceGenericWrite_;
    f.forceGenericRead = forceGenericRead_ ? 1 : 0;
    f.plainWrite = plainWrite_ != 0;
    f.plainRead = plainRead_ != 0;
    f.writeKey = writeKey_;
    f.readKey = readKey_;
    return f;
}

void CVgaMemoryPath::Restore(const SavedFields& f) {
    latch = f.latch;
    bitMask_ = f.bitMask;
    setResetValue_ = f.setResetValue;
    setResetEnable_ = f.setResetEnable;
    setResetAndEnable_ = f.setResetAndEnable;
    setMask_ = f.setMask;
    dataMask_ = f.dataMask;
    keepMask_ = f.keepMask;
    mapMask_ = f.mapMask;
    inverseMapMask_ = f.inverseMapMask;
    forceGenericWrite_ = f.forceGenericWrite;
    forceGenericRead_ = f.forceGenericRead != 0;
    plainWrite_ = f.plainWrite ? 1 : 0;
    plainRead_ = f.plainRead ? 1 : 0;
    writeKey_ = static_cast<u16>(f.writeKey & (kWriteKeys - 1));
    readKey_ = static_cast<u8>(f.readKey & (kReadKeys - 1));
    Derive();
    SelectWrite();
    SelectRead();
    // The lookup gives null when the tables have not been built yet; the generic handlers need no
    // table.
    if (!write_) write_ = &GenericWrite;
    if (!read_) read_ = &GenericRead;
}

}  // namespace emu
