#include "framework/port_space.h"

#include <bit>
#include <new>

#include "foundation/state_archive.h"

namespace emu {

// Handler buffers are the host's own integers.
static_assert(std::endian::native == std::endian::little);

namespace {


}  // namespace

CPortSpace::CPortSpace() { SetName("_PORT"); }

CPortSpace::~CPortSpace() { Clear(); }

// ---- Access ----------------------------------------------------------------

// One step per source: a declining entry goes to the fallback, never to
// another handler of the entry, and a declining plain fallback never to the
// fallback status handler.
template <typename T>
inline bool CPortSpace::OfferRead(u32 port, u32 widthMask, bool peek, u8* status, T* value, PortReadHandler* plain,
                                  void** plainContext) {
    const u32 masked = port & portMask_ & widthMask;
    if (const ReadEntry* page = readPages_[(masked >> 8) & 0xFF].get()) {
        const ReadEntry& entry = page[masked & 0xFF];
        if (entry.handler) {
            if (entry.handler(entry.context, port, sizeof(T), value, peek)) {
                if (plain) {
                    *plain = entry.handler;
                    *plainContext = entry.context;
                }
                return true;
            }
        } else if (entry.statusHandler) {
            if (entry.statusHandler(entry.context, port, sizeof(T), value, peek, status)) {
                if (plain) *plain = nullptr;
                return true;
            }
        }
    }
    if (fallbackReadHandler) {
        if (!fallbackReadHandler(fallbackReadContext, port, sizeof(T), value, peek)) return false;
        if (plain) {
            *plain = fallbackReadHandler;
            *plainContext = fallbackReadContext;
        }
        return true;
    }
    if (fallbackReadStatusHandler) {
        if (!fallbackReadStatusHandler(fallbackReadContext, port, sizeof(T), value, peek, status)) return false;
        if (plain) *plain = nullptr;
        return true;
    }
    return false;
}

// false when neither the entry nor the fallback took the write.
template <typename T>
inline bool CPortSpace::OfferWrite(u32 port, u32 widthMask, T value) {
    const u32 masked = port & portMask_ & widthMask;
    if (const WriteEntry* page = writePages_[(masked >> 8) & 0xFF].get()) {
        const WriteEntry& entry = page[masked & 0xFF];
        if (entry.handler && entry.handler(entry.context, port, sizeof(T), &value)) return true;
    }
    return fallbackWriteHandler && fallbackWriteHandler(fallbackWriteContext, port, sizeof(T), &value);
}

u8 CPortSpace::ReadByte(u32 port, bool peek, u8* status) {
    u8 spare;
    if (!status) status = &spare;
    *status = 0;
    u8 value = 0;
    return OfferRead(port, byteMask_, peek, status, &value, nullptr, nullptr) ? value : defaultReadValue;
}

u16 CPortSpace::ReadWord(u32 port, bool peek, u8* status) {
    u8 spare;
    if (!status) status = &spare;
    *status = 0;
    u16 value = 0;
    if (OfferRead(port, wordMask_, peek, status, &value, nullptr, nullptr)) return value;
    const u16 low = ReadByte(port, peek, status);
    const u16 high = ReadByte(port + 1, peek, status);
    return static_cast<u16>(low | high << 8);
}

u32 CPortSpace::ReadDword(u32 port, bool peek, u8* status) {
    u8 spare;
    if (!status) status = &spare;
    *status = 0;
    u32 value = 0;
    if (OfferRead(port, dwordMask_, peek, status, &value, nullptr, nullptr)) return value;
    const u32 low = ReadWord(port, peek, status);
    const u32 high = ReadWord(port + 2, peek, status);
    return low | high << 16;
}

void CPortSpace::WriteByte(u32 port, u8 value) {
    if (tapCount_ != 0) ShowTaps(port, value);
    OfferWrite(port, byteMask_, value);
}

void CPortSpace::ShowTaps(u32 port, u8 value) {
    const u32 masked = port & portMask_ & byteMask_;
    for (u32 i = 0; i < tapCount_; ++i)
        if (taps_[i].port == masked) taps_[i].tap(taps_[i].context, port, 1, &value);
}

// A split word is two writes of the halves' handlers, not two byte writes a
// tap sees.
void CPortSpace::WriteWord(u32 port, u16 value) {
    if (OfferWrite(port, wordMask_, value)) return;
    OfferWrite(port, byteMask_, static_cast<u8>(value));
    OfferWrite(port + 1, byteMask_, static_cast<u8>(value >> 8));
}

bool CPortSpace::AddWriteTap(u32 port, void* context, PortWriteHandler tap) {
    if (port > 0xFFFF || !tap) return false;
    for (u32 i = 0; i < tapCount_; ++i)
        if (taps_[i].port == port && taps_[i].context == context && taps_[i].tap == tap) return true;
    if (tapCount_ == kMaxTaps) return false;
    taps_[tapCount_++] = {port, context, tap};
    return true;
}

bool CPortSpace::RemoveWriteTap(u32 port, void* context, PortWriteHandler tap) {
    for (u32 i = 0; i < tapCount_; ++i) {
        if (taps_[i].port != port || taps_[i].context != context || taps_[i].tap != tap) continue;
        for (u32 j = i + 1; j < tapCount_; ++j) taps_[j - 1] = taps_[j];
        --tapCount_;
        return true;
    }
    return false;
}

void CPortSpace::WriteDword(u32 port, u32 value) {
    if (OfferWrite(port, dwordMask_, value)) return;
    WriteWord(port, static_cast<u16>(value));
    WriteWord(port + 2, static_cast<u16>(value >> 16));
}

u8 CPortSpace::ReadByteWithHandler(u32 port, bool peek, PortReadHandler* handlerOut, void** contextOut) {
    PortReadHandler spareHandler;
    void* spareContext;
    if (!handlerOut) handlerOut = &spareHandler;
    if (!contextOut) contextOut = &spareContext;
    u8 status = 0;
    u8 value = 0;
    if (OfferRead(port, byteMask_, peek, &status, &value, handlerOut, contextOut)) return value;
    *handlerOut = nullptr;
    return defaultReadValue;
}

u16 CPortSpace::ReadWordWithHandler(u32 port, bool peek, PortReadHandler* handlerOut, void** contextOut) {
    PortReadHandler spareHandler;
    void* spareContext;
    if (!handlerOut) handlerOut = &spareHandler;
    if (!contextOut) contextOut = &spareContext;
    u8 status = 0;
    u16 value = 0;
    if (OfferRead(port, wordMask_, peek, &status, &value, handlerOut, contextOut)) return value;
    *handlerOut = nullptr;
    const u16 low = ReadByte(port, peek, &status);
    const u16 high = ReadByte(port + 1, peek, &status);
    return static_cast<u16>(low | high << 8);
}

u32 CPortSpace::ReadDwordWithHandler(u32 port, bool peek, PortReadHandler* handlerOut, void** contextOut) {
    PortReadHandler spareHandler;
    void* spareContext;
    if (!handlerOut) handlerOut = &spareHandler;
    if (!contextOut) contextOut = &spareContext;
    u8 status = 0;
    u32 value = 0;
    if (OfferRead(port, dwordMask_, peek, &status, &value, handlerOut, contextOut)) return value;
    *handlerOut = nullptr;
    const u32 low = ReadWord(port, peek, &status);
    const u32 high = ReadWord(port + 2, peek, &status);
    return low | high << 16;
}

// ---- Registration ----------------------------------------------------------

CPortSpace::ReadEntry* CPortSpace::ReadEntryFor(u32 port) {
    std::unique_ptr<ReadEntry[]>& page = readPages_[port >> 8];
    if (!page) page.reset(new (std::nothrow) ReadEntry[kPageSize]());
    return page ? &page[port & 0xFF] : nullptr;
}

CPortSpace::WriteEntry* CPortSpace::WriteEntryFor(u32 port) {
    std::unique_ptr<WriteEntry[]>& page = writePages_[port >> 8];
    if (!page) page.reset(new (std::nothrow) WriteEntry[kPageSize]());
    return page ? &page[port & 0xFF] : nullptr;
}

bool CPortSpace::SetReadHandler(u32 port, void* context, PortReadHandler handler) {
    if (port >= kPortCount) return false;
    if (!handler && !HasReadPage(port)) return true;
    ReadEntry* entry = ReadEntryFor(port);
    if (!entry) return false;
    *entry = {context, handler, nullptr};
    return true;
}

bool CPortSpace::SetReadStatusHandler(u32 port, void* context, PortReadStatusHandler handler) {
    if (port >= kPortCount) return false;
    if (!handler && !HasReadPage(port)) return true;
    ReadEntry* entry = ReadEntryFor(port);
    if (!entry) return false;
    *entry = {context, nullptr, handler};
    return true;
}

bool CPortSpace::SetWriteHandler(u32 port, void* context, PortWriteHandler handler) {
    if (port >= kPortCount) return false;
    if (!handler && !HasWritePage(port)) return true;
    WriteEntry* entry = WriteEntryFor(port);
    if (!entry) return false;
    *entry = {context, handler};
    return true;
}

bool CPortSpace::ClearReadHandler(u32 port, void* context, PortReadHandler handler) {
    if (port >= kPortCount || !handler || !HasReadPage(port)) return false;
    ReadEntry& entry = readPages_[port >> 8][port & 0xFF];
    if (entry.context != context || entry.handler != handler) return false;
    entry = {nullptr, nullptr, nullptr};
    return true;
}

bool CPortSpace::ClearReadStatusHandler(u32 port, void* context, PortReadStatusHandler handler) {
    if (port >= kPortCount || !handler || !HasReadPage(port)) return false;
    ReadEntry& entry = readPages_[port >> 8][port & 0xFF];
    if (entry.context != context || entry.statusHandler != handler) return false;
    entry = {nullptr, nullptr, nullptr};
    return true;
}

bool CPortSpace::ClearWriteHandler(u32 port, void* context, PortWriteHandler handler) {
    if (port >= kPortCount || !handler || !HasWritePage(port)) return false;
    WriteEntry& entry = writePages_[port >> 8][port & 0xFF];
    if (entry.context != context || entry.handler != handler) return false;
    entry = {nullptr, nullptr};
    return true;
}

bool CPortSpace::SetReadHandlers(u32 first, u32 count, void* context, PortReadHandler handler) {
    if (count == 0) return false;
    for (u32 i = 0; i < count; ++i) {
        const u32 port = first + i;
        if (!SetReadHandler(port, context, handler)) return false;
        if (port == kPortCount - 1) break;
    }
    return true;
}

bool CPortSpace::SetWriteHandlers(u32 first, u32 count, void* context, PortWriteHandler handler) {
    if (count == 0) return false;
    for (u32 i = 0; i < count; ++i) {
        const u32 port = first + i;
        if (!SetWriteHandler(port, context, handler)) return false;
        if (port == kPortCount - 1) break;
    }
    return true;
}

// ---- Lifecycle and state ---------------------------------------------------

void CPortSpace::Clear() {
    defaultReadValue = 0xFF;
    fallbackReadContext = nullptr;
    fallbackReadHandler = nullptr;
    fallbackReadStatusHandler = nullptr;
    fallbackWriteContext = nullptr;
    fallbackWriteHandler = nullptr;
    tapCount_ = 0;
    for (auto& page : readPages_) page.reset();
    for (auto& page : writePages_) page.reset();
}

bool CPortSpace::Start(int*) {
    Clear();
    portMask_ = byteMask_ = wordMask_ = dwordMask_ = 0xFFFF;
    return true;
}

void CPortSpace::Stop() { Clear(); }

bool CPortSpace::SaveState(common::CStateArchive* archive) { return WriteVersionSection(archive, "_PORTS"); }

bool CPortSpace::LoadState(common::CStateArchive* archive, void*) {
    return ReadVersionSection(archive, "_PORTS", "Port space");
}

}  // namespace emu
