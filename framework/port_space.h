// The I/O address space of one machine: 65,536 ports, each with an optional
// read and write handler of the device that decodes it. Devices implement
// only the widths they really serve and decline the others; the space then
// asks the machine's fallback and, failing that, splits the access into
// halves (low half first). A port nobody serves reads 0xFF per byte.
#pragma once

#include <memory>

#include "foundation/types.h"
#include "framework/emu_object.h"

namespace emu {

// size is 1, 2 or 4; buffer holds a little-endian value of that size; port is
// the port as the caller gave it, before masking. peek asks for the value
// without side effects. false declines the access.
using PortReadHandler = bool (*)(void* context, u32 port, u32 size, void* buffer, bool peek);
// As above; a non-zero *status tells the CPU that the read delivered no data.
using PortReadStatusHandler = bool (*)(void* context, u32 port, u32 size, void* buffer, bool peek, u8* status);
using PortWriteHandler = bool (*)(void* context, u32 port, u32 size, const void* buffer);

// What the CPU sees of the port space: every IN, OUT, INS and OUTS ends here.
class CPortBusInterface {
public:
    // *status is cleared, then only a status handler may set it.
    virtual u8 ReadByte(u32 port, bool peek, u8* status) = 0;
    virtual u16 ReadWord(u32 port, bool peek, u8* status) = 0;
    virtual u32 ReadDword(u32 port, bool peek, u8* status) = 0;
    virtual void WriteByte(u32 port, u8 value) = 0;
    virtual void WriteWord(u32 port, u16 value) = 0;
    virtual void WriteDword(u32 port, u32 value) = 0;
    virtual ~CPortBusInterface() = default;
};

class CPortSpace : public CPortBusInterface, public CEmuObject {
public:
    static constexpr u32 kPortCount = 0x10000;

    CPortSpace();

    u8 ReadByte(u32 port, bool peek, u8* status) override;
    u16 ReadWord(u32 port, bool peek, u8* status) override;
    u32 ReadDword(u32 port, bool peek, u8* status) override;
    void WriteByte(u32 port, u8 value) override;
    void WriteWord(u32 port, u16 value) override;
    void WriteDword(u32 port, u32 value) override;
    ~CPortSpace() override;
    // Clears every registration and the fallback; the argument is not read.
    bool Start(int* value) override;
    void Stop() override;
    // Only the "_PORTS" head: handlers are rebuilt by the devices.
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // A registration overwrites the entry; a null handler empties it. false
    // for a port above 0xFFFF (or when a page cannot be allocated).
    bool SetReadHandler(u32 port, void* context, PortReadHandler handler);
    bool SetReadStatusHandler(u32 port, void* context, PortReadStatusHandler handler);
    bool SetWriteHandler(u32 port, void* context, PortWriteHandler handler);
    // Empty the entry only while it still holds exactly this context and
    // handler, so that a device leaving a port cannot wipe whoever took the
    // port over since. Answers whether the entry was emptied.
    bool ClearReadHandler(u32 port, void* context, PortReadHandler handler);
    bool ClearReadStatusHandler(u32 port, void* context, PortReadStatusHandler handler);
    bool ClearWriteHandler(u32 port, void* context, PortWriteHandler handler);
    // Runs from first for count ports, ending at 0xFFFF; false for count 0.
    bool SetReadHandlers(u32 first, u32 count, void* context, PortReadHandler handler);
    bool SetWriteHandlers(u32 first, u32 count, void* context, PortWriteHandler handler);

    // The read path with a private status byte, for REP INS: *handlerOut is
    // the plain handler that answered (entry or fallback) with its context in
    // *contextOut, or null when a status handler answered, the default value
    // was used or the access was split (*contextOut is then left alone).
    u8 ReadByteWithHandler(u32 port, bool peek, PortReadHandler* handlerOut, void** contextOut);
    u16 ReadWordWithHandler(u32 port, bool peek, PortReadHandler* handlerOut, void** contextOut);
    u32 ReadDwordWithHandler(u32 port, bool peek, PortReadHandler* handlerOut, void** contextOut);

    // Observers of the byte writes to one port, called before its handler:
    // they see the value without claiming the port. Word and dword writes
    // (split or not) are not shown. Adding a tap twice keeps one; false
    // above 0xFFFF or beyond kMaxTaps. Remove answers whether it was there.
    static constexpr u32 kMaxTaps = 8;
    bool AddWriteTap(u32 port, void* context, PortWriteHandler tap);
    bool RemoveWriteTap(u32 port, void* context, PortWriteHandler tap);

    // Frees every page and the taps, and resets the default value and the
    // fallback.
    void Clear();

    // Whether the 256-port block holding port has a read or write page.
    bool HasReadPage(u32 port) const { return readPages_[(port >> 8) & 0xFF] != nullptr; }
    bool HasWritePage(u32 port) const { return writePages_[(port >> 8) & 0xFF] != nullptr; }

    // Set by the machine after Start, which clears them.
    u8 defaultReadValue = 0xFF;
    void* fallbackReadContext = nullptr;
    PortReadHandler fallbackReadHandler = nullptr;
    PortReadStatusHandler fallbackReadStatusHandler = nullptr;
    void* fallbackWriteContext = nullptr;
    PortWriteHandler fallbackWriteHandler = nullptr;

private:
    // Registration never leaves both read handlers set.
    struct ReadEntry {
        void* context;
        PortReadHandler handler;
        PortReadStatusHandler statusHandler;
    };
    struct WriteEntry {
        void* context;
        PortWriteHandler handler;
    };
    struct WriteTap {
        u32 port;
        void* context;
        PortWriteHandler tap;
    };
    static constexpr u32 kPageSize = 256;

    void ShowTaps(u32 port, u8 value);

    template <typename T>
    bool OfferRead(u32 port, u32 widthMask, bool peek, u8* status, T* value, PortReadHandler* plain,
                   void** plainContext);
    template <typename T>
    bool OfferWrite(u32 port, u32 widthMask, T value);
    // The entry of a port up to 0xFFFF, allocating its page; null when the
    // page cannot be had.
    ReadEntry* ReadEntryFor(u32 port);
    WriteEntry* WriteEntryFor(u32 port);

    // Pages of 256 entries indexed by bits 8-15 of the masked port; each is
    // allocated zero-filled on the first non-null registration in its block.
    std::unique_ptr<ReadEntry[]> readPages_[256];
    std::unique_ptr<WriteEntry[]> writePages_[256];
    u32 portMask_ = 0xFFFF;
    u32 byteMask_ = 0xFFFF;
    u32 wordMask_ = 0xFFFF;
    u32 dwordMask_ = 0xFFFF;
    WriteTap taps_[kMaxTaps] = {};
    u32 tapCount_ = 0;
};

}  // namespace emu
