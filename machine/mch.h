// Memory controller hubs: the host-bridge functions of the 845 boards
// (SDR and DDR), the i865 with its overflow device, and the 9xx hub of the
// Series 3 and Q35 boards. Like the 430/440 host bridges they serve their
// chipset registers from 40h on, decode C0000h-FFFFFh through PAM
// registers at 90h-96h (90h: F0000h-FFFFFh in its high nibble, 91h-96h as
// the 5Ah-5Fh of the 430/440 family) and switch the legacy video window off
// while SMRAM is open (bit 6 of 9Dh). The 845 family also keeps the AGP
// register block; the overflow device and the 9xx hub place memory-mapped
// register windows.
//
// Windows end in 64 bits: a window in the top 4 KB of the space ends at
// 100000000h, which its saved u32 end records as 0.
#pragma once

#include "foundation/types.h"
#include "framework/page_entry.h"
#include "framework/pci_function.h"
#include "framework/port_space.h"
#include "machine/agp_bridge.h"
#include "machine/hub_common.h"

namespace common {
class CStream;
}

namespace emu {

class CCpuDevice;
class CMemoryMap;

// The SMRAM switch of a hub: while open it holds one suspension of the
// CPU's memory hooks and A0000h-BFFFFh has access mode 0; closing gives
// back the mode the window had.
class CSmramSwitch {
public:
    void Apply(CDevice* owner, bool open);
    bool IsOpen() const { return open_; }

private:
    bool open_ = false;
    CCpuDevice* cpu_ = nullptr;
    u32 mode_ = 3;
};

// A memory window of a hub, placed on whole 1 KB pages with owner-checked
// removal.
struct CHubWindow {
    static constexpr u32 kNoBase = 0xFFFFFFFFu;
    static constexpr u32 kNoEnd = 0x0000000Fu;

    bool enabled = false;
    u32 base = kNoBase;
    // base + size, up to 100000000h.
    u64 end = kNoEnd;

    bool IsPlaced() const { return end > base; }
    // The saved form of end (D-34): the low 32 bits.
    u32 SavedEnd() const { return static_cast<u32>(end); }
    // Saved (base, end) back to a window of size bytes: true with *out
    // for a consistent pair (none placed, or base on the size boundary
    // with end = base + size, 0 standing for 4 GB).
    static bool FromSaved(u32 base, u32 end, u64 size, CHubWindow* out);

    bool Place(CMemoryMap* map, u32 newBase, u64 size, void* context, MemoryReadHandler read,
               MemoryWriteHandler write);
    void Remove(CMemoryMap* map, void* context, MemoryReadHandler read, MemoryWriteHandler write);
};

// A hub decoding C0000h-FFFFFh through shadow attributes, with the video
// ROM behind C0000h-CFFFFh and an SMRAM switch.
class CShadowHub : public CPciDevice {
public:
    void SetVideoRom(common::CStream* rom) { videoRom_ = rom; }
    bool IsSmramOpen() const { return smram_.IsOpen(); }

    // Read enable in bit 0, write enable in bit 1, for an address in
    // C0000h-FFFFFh.
    virtual u8 ShadowField(u32 address) const = 0;

    static bool ReadShadowPage(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer, bool peek);
    static bool WriteShadowPage(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer);

protected:
    // The shadow handlers on C0000h-FFFFFh, placed again.
    bool InstallShadow();
    void RemoveShadow();
    // Brings the direct reads of the shadow pages in line with the
    // attribute fields; called after anything that may change them (a
    // register write, a reset, a load). Only a change (or force) remaps.
    void RefreshShadowReads(bool force = false);

    common::CStream* videoRom_ = nullptr;
    CSmramSwitch smram_;
    CShadowPages shadow_;
};

// The 845's saved registers (its field table in mch.cpp).
struct North845State {
    // Register bytes in their saved order (spares included).
    u8 regs845[72] = {};
    u8 portB3 = 0;
};

class CNorthBridge845 : public CShadowHub, public North845State {
public:
    CNorthBridge845();
    ~CNorthBridge845() override;

    // Fails without a video ROM image; AGP block start values and the
    // shadow pages.
    bool Start(int* value) override;
    void Stop() override;
    // The device part, "VER", "PCIR" (72 bytes), "RAMS", then "_AGPR".
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    bool MaskHeaderWrite(u32 offset, u32 size, u64* oldValue, u8* header) override;
    bool InitHeader(u8* header, u8* fixHeader) override;
    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;

    // The PAM attribute nibble of a physical address in C0000h-FFFFFh.
    u8 ShadowField(u32 address) const override;

    // 0 the 845 and the SDR board, 1 the DDR board, 2 the i865.
    i32 memoryType = 0;
    CAgpRegisterBlock agp{3};

protected:
    // Whether the i865 level hides a register of the 845 table.
    virtual bool Has845Register(u16 offset) const;
    // Brings SMRAM in line with 9Dh.
    void ApplySmram();
};

class CNorthBridge845Sdr : public CNorthBridge845 {
public:
    CNorthBridge845Sdr() { memoryType = 0; }
};

class CNorthBridge845Ddr : public CNorthBridge845 {
public:
    CNorthBridge845Ddr() { memoryType = 1; }
};

// The 845 without its 60h-67h, 70h-73h, 78h-7Fh, 86h, 8Ch-8Fh and CCh-CFh,
// with its own 53h and 60h.
// The i865's own saved registers (53h, 60h).
struct NorthI865State {
    u8 regsI865[2] = {};
};

class CNorthBridgeI865 : public CNorthBridge845, public NorthI865State {
public:
    CNorthBridgeI865();
    ~CNorthBridgeI865() override;

    // The 845's part, then "VER" and "PCIR" (53h, 60h).
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    bool InitHeader(u8* header, u8* fixHeader) override;
    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;

protected:
    bool Has845Register(u16 offset) const override;
};

// The overflow device's saved registers, in one table with their tags and
// reset values (mch.cpp); the device is its own record.
struct I865OverflowState {
    // BAR0 and 40h-43h, set up with the configuration header.
    u32 bar0 = 0;
    u32 reg40 = 0;
    // Window registers 00h-07h, 10h-13h, 60h-63h, 68h-6Bh.
    u64 windowReg00;
    u32 windowReg10;
    u32 windowReg60;
    u32 windowReg68;
};

// The i865's overflow device: a 4 KB register window placed by BAR0.
class CI865OverflowDevice : public CPciDevice, public I865OverflowState {
public:
    static constexpr u64 kWindowSize = 0x1000;

    CI865OverflowDevice();
    ~CI865OverflowDevice() override;

    // Window registers reset, no window.
    bool Start(int* value) override;
    // Takes its window back.
    void Stop() override;
    // The device part, the registers' table, then the window as "MNMX",
    // "MXMX".
    bool SaveState(common::CStateArchive* archive) override;
    // Everything is read and the window pair checked before the old window
    // goes and the loaded one is placed.
    bool LoadState(common::CStateArchive* archive, void* context) override;

    bool MaskHeaderWrite(u32 offset, u32 size, u64* oldValue, u8* header) override;
    bool InitHeader(u8* header, u8* fixHeader) override;
    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;

    static bool ReadWindow(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer, bool peek);
    static bool WriteWindow(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer);

    u32 word = 0;
    CHubWindow window;

private:
    bool WindowRead(u32 offset, i8 size, void* out) const;
    bool WindowWrite(u32 offset, i8 size, const void* value);
    void MoveWindow();
};

// The i810's graphics and memory controller hub: shadow attributes in 51h
// (two bits per 64 KB segment from C0000h: read enable, write enable),
// SMRAM while bits 3-2 of 70h are 01b, and ports 34h (reads 00h) and B3h
// (a scratch byte).
// The i810's saved registers (its field table in mch_i810.cpp).
struct NorthI810State {
    // 50h, 51h, 52h, 53h, 58h, 70h, 72h-73h, 80h, spare, 92h-93h.
    u8 regsI810[12] = {};
    u8 portB3 = 0;
};

class CNorthBridgeI810 : public CShadowHub, public NorthI810State {
public:
    CNorthBridgeI810();
    ~CNorthBridgeI810() override;

    bool Start(int* value) override;
    void Stop() override;
    // The device part, "VER", "PCIR" (12 bytes), "RAMS".
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    bool MaskHeaderWrite(u32 offset, u32 size, u64* oldValue, u8* header) override;
    bool InitHeader(u8* header, u8* fixHeader) override;
    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;

    static bool ReadScratchPort(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool WriteScratchPort(void* context, u32 port, u32 size, const void* buffer);

    // The two bits of 51h for the address's segment.
    u8 ShadowField(u32 address) const override;

    // 0 the i810, 1 the i815.
    i32 hubModel = 0;

protected:
    void ApplySmram();
    void RemovePorts();

    bool portsPlaced_ = false;
};

// The i815: the i810 with its own 50h, 51h, 53h, 54h, PAM at 59h-5Fh,
// 72h-73h, 80h, 88h-8Bh, 94h-95h, BEh, CBh and the AGP block of its kind.
// The i815's own saved registers.
struct NorthI815State {
    // 51h, 54h, six spare, 59h-5Fh, spare, 88h-8Bh, 94h-95h, BEh, CBh.
    u8 regsI815[24] = {};
};

class CNorthBridgeI815 : public CNorthBridgeI810, public NorthI815State {
public:
    CNorthBridgeI815();
    ~CNorthBridgeI815() override;

    // The i810 start, the AGP block's values, its own shadow handlers.
    bool Start(int* value) override;
    // The i810's part, "VER", "PCIR" (24 bytes), "_AGPR".
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    bool InitHeader(u8* header, u8* fixHeader) override;
    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;
    u8 ShadowField(u32 address) const override;

    CAgpRegisterBlock agp{2};
};

// The 9xx hub: windows X (40h, 4 KB), Z (44h, 16 KB), Q (48h, SizeQ KB) and
// Y (4Ch, 4 KB), switched by bits 27, 28, 31 and 29 of the device-enable
// register 54h-57h.
// The 9xx hub's saved fields (their table in mch_9xx.cpp).
struct NorthSeries3State {
    static constexpr int kSavedWindows = 4;
    // The 128-byte register block (its saved "PCIR").
    u8 block[128] = {};
    u8 portB3 = 0;
    u32 sizeQ = 0x40;
    u32 windowY[2] = {0x04010002, 0x00000001};
    u8 windowZ[4] = {};
    // The windows X, Y, Z, Q as a save writes them and a load reads them
    // before they are checked and placed.
    u8 savedEnabled[kSavedWindows] = {};
    u32 savedBase[kSavedWindows] = {};
    u32 savedEnd[kSavedWindows] = {};
};

class CNorthBridgeSeries3 : public CShadowHub, public NorthSeries3State {
public:
    enum Window { kX, kY, kZ, kQ, kWindowCount };
    static_assert(kWindowCount == kSavedWindows);

    CNorthBridgeSeries3();
    ~CNorthBridgeSeries3() override;

    bool Start(int* value) override;
    void Stop() override;
    bool SaveState(common::CStateArchive* archive) override;
    // Every field is read and each window pair checked ("SZMQ" 40h or
    // 100h) before the windows placed before go and the loaded ones come.
    bool LoadState(common::CStateArchive* archive, void* context) override;

    bool MaskHeaderWrite(u32 offset, u32 size, u64* oldValue, u8* header) override;
    bool InitHeader(u8* header, u8* fixHeader) override;
    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;

    static bool ReadZeroWindow(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer, bool peek);
    static bool WriteZeroWindow(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer);
    static bool ReadWindowY(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer, bool peek);
    static bool WriteWindowY(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer);
    static bool ReadWindowZ(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer, bool peek);
    static bool WriteWindowZ(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer);
    static bool ReadScratchPort(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool WriteScratchPort(void* context, u32 port, u32 size, const void* buffer);

    u64 WindowSize(int w) const;
    // The PAM attribute nibble of a physical address in C0000h-FFFFFh.
    u8 ShadowField(u32 address) const override;

    // Selects the device id: 0 2580h, 1 2770h, 2 277Ch, 3 2980h, 4 2990h,
    // 5 and 6 29C0h, others 2580h.
    i32 model = 0;
    u8 flags[2] = {};
    CHubWindow windows[kWindowCount];

private:
    // The window update of a base register, then the enable check.
    void UpdateWindow(int w);
    void CheckEnables();
    bool PlaceWindow(int w, u32 base);
    void RemoveWindow(int w);
    u32 BaseRegister(int w) const;
    void ApplySmram();

    bool portPlaced_ = false;
};

}  // namespace emu
