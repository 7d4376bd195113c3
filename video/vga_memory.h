// Guest access to VGA video memory through the legacy window: one u32 word
// per planar offset (byte p = plane p); the same buffer read as bytes is
// the chain-4 view. The record keeps the sequencer and graphics-controller
// state the paths need as expanded masks, computed when a register changes,
// and picks the window handlers from two tables by keys built from that
// state: write modes 0-3 with rotate, logical function, set/reset and bit
// mask; read modes 0 and 1 with colour compare; chain-4, odd/even and
// sequential addressing. Every offset is masked before use, so no access
// leaves the buffer.
#pragma once

#include "foundation/types.h"
#include "video/vga_block_owner.h"

namespace emu {

class CVgaGraphicsController;

class CVgaMemoryPath {
public:
    using WriteHandler = bool (*)(void* context, u64 address, u8 size, const u8* data);
    using ReadHandler = bool (*)(void* context, u64 address, u8 size, u8* out, bool peek);

    static constexpr u32 kWindowBase = 0xA0000;
    static constexpr int kWriteKeys = 1024;
    static constexpr int kReadKeys = 64;

    explicit CVgaMemoryPath(CVgaBlockOwner* owner);

    // The record as the adapter's Start leaves it, before its children
    // start: memory of bytes (a power of two of at least 64 KB).
    void Reset(u8* memory, u32 bytes);
    // Colour compare and don't care are read from the block.
    void AttachGraphics(const CVgaGraphicsController* graphics) { graphics_ = graphics; }
    // 1 on the plain VGA; the SVGA cards clear both.
    void SetPlainVga(bool plain) { plainWrite_ = plainRead_ = plain ? 1 : 0; }

    bool WriteVideoMemory(u32 offset, u8 value);
    bool ReadVideoMemory(u32 offset, u8* out, bool peek);

    void BuildWriteHandlerTable();
    void BuildReadHandlerTable();

    // Register changes.
    void SetMapMask(u8 n);
    void SetSetResetValue(u8 n);
    void SetSetResetEnable(u8 n);
    void SetBitMask(u8 b);
    void SetDataRotate(u8 v);
    void SetReadMapSelect(u8 v);
    void SetReadMode(u8 bit);
    void SetWriteMode(u8 m);
    void SetAddressingKind(int k);
    // Memory map select (miscellaneous bits 2-3).
    void SetMemoryMap(u8 select);

    // The installed pair, called with this record as context.
    WriteHandler CurrentWrite() const { return write_; }
    ReadHandler CurrentRead() const { return read_; }
    u16 WriteKey() const { return writeKey_; }
    u8 ReadKey() const { return readKey_; }

    // The record's saved fields. Restore takes them over as they stand
    // (offsets masked into memory as every access masks them) and installs
    // the handlers their keys select; rotate, read map and the two modes
    // come from the graphics controller through the setters beforehand.
    struct SavedFields {
        u32 latch, bitMask, setResetValue, setResetEnable, setResetAndEnable;
        u32 setMask, dataMask, keepMask, mapMask, inverseMapMask;
        i32 forceGenericWrite, forceGenericRead;
        bool plainWrite, plainRead;
        u16 writeKey;
        u8 readKey;
    };
    SavedFields Save() const;
    void Restore(const SavedFields& saved);

    // The bank offsets of the SVGA cards: added to a physical address.
    i32 readWindowOffset = -static_cast<i32>(kWindowBase);
    i32 writeWindowOffset = -static_cast<i32>(kWindowBase);
    u32 latch = 0;
    u32 windowOffset = 0x18000, windowSize = 0x10000, windowMask = 0xFFFFFFFF;

private:
    static bool GenericWrite(void* context, u64 address, u8 size, const u8* data);
    static bool GenericRead(void* context, u64 address, u8 size, u8* out, bool peek);
    static bool PlainSequentialWrite(void* context, u64 address, u8 size, const u8* data);
    static bool SequentialWrite(void* context, u64 address, u8 size, const u8* data);
    static bool Chain4Write(void* context, u64 address, u8 size, const u8* data);
    static bool LatchCopyWrite(void* context, u64 address, u8 size, const u8* data);
    static bool SequentialRead(void* context, u64 address, u8 size, u8* out, bool peek);

    u32& Word(u32 planarOffset) { return reinterpret_cast<u32*>(memory_)[planarOffset]; }
    int Addressing() const { return (writeKey_ >> 5) & 3; }
    void SetWriteKey(u16 key);
    void SetReadKey(u8 key);
    void SelectWrite();
    void SelectRead();
    void Derive();

    CVgaBlockOwner* owner_;
    const CVgaGraphicsController* graphics_ = nullptr;
    u8* memory_ = nullptr;
    u32 byteMask_ = 0, planarMask_ = 0;
    u32 chain4Mask_ = 0, planarOffsetMask_ = 0;
    u32 mapMask_ = 0xFF, inverseMapMask_ = 0xFFFFFF00;
    u32 keepMask_ = 0, dataMask_ = 0xFF, setMask_ = 0;
    u32 setResetAndEnable_ = 0, setResetEnable_ = 0, setResetValue_ = 0;
    u32 bitMask_ = 0xFFFFFFFF;
    u8 rotate_ = 0;      // data rotate register as last set
    u8 readMap_ = 0;
    u8 writeMode_ = 0;
    u8 readMode_ = 0;
    u16 writeKey_ = 0;
    u8 readKey_ = 0;
    int forceGenericWrite_ = 0;
    bool forceGenericRead_ = false;
    u8 plainWrite_ = 1, plainRead_ = 1;
    WriteHandler writeTable_[kWriteKeys] = {};
    ReadHandler readTable_[kReadKeys] = {};
    WriteHandler write_ = nullptr;
    ReadHandler read_ = nullptr;
};

}  // namespace emu
