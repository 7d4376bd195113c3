// Host bridge of the 430FX chipset, and the root of the 430/440 family of
// host bridges (PCI device 0, function 0). Besides its header the bridge
// keeps the chipset registers firmware programs: the PAM registers that
// decide whether C0000h-FFFFFh reads and writes DRAM or the ROM behind it,
// DRAM row boundaries and timings, and SMRAM control, whose open bit
// switches the legacy video window off. The bridge serves C0000h-FFFFFh
// itself through page handlers; the other registers are stored values read
// back through fixed masks. DRAM timing and cache bits have no effect.
//
// PAM (59h-5Fh): two 4-bit fields per byte, low nibble first; bit 0 read
// enable (reads go to DRAM), bit 1 write enable (writes go to DRAM).
//   59h  -, F0000h-FFFFFh      5Ah  C0000h-C3FFFh, C4000h-C7FFFh
//   5Bh  C8000h, CC000h        5Ch  D0000h, D4000h     5Dh  D8000h, DC000h
//   5Eh  E0000h, E4000h        5Fh  E8000h, EC000h     (16 KB each)
// With read enable clear, segment C reads the video ROM image (FFh beyond
// its end) and segments D-F read the address 1 MB lower, wrapped to the top
// of the 4 GB space where the firmware image lies.
#pragma once

#include "foundation/types.h"
#include "framework/pci_function.h"
#include "machine/hub_common.h"

namespace common {
class CStream;
}

namespace emu {

class CCpuDevice;

class CNorthBridge430Fx : public CPciDevice {
public:
    // Family members, as the register rules tell them apart.
    static constexpr i32 kModel430Fx = 0;
    static constexpr i32 kModel430Hx = 1;
    static constexpr i32 kModel430Vx = 2;
    static constexpr i32 kModel430Tx = 3;
    static constexpr i32 kModel440Fx = 4;
    static constexpr i32 kModel440Lx = 5;
    static constexpr i32 kModel440Bx = 6;

    static constexpr u32 kVideoFirstPage = 0xA0000 >> 10;
    static constexpr u32 kVideoPageCount = 128;
    static constexpr u8 kSmramOpen = 0x40;

    CNorthBridge430Fx();
    ~CNorthBridge430Fx() override;

    // The video adapter's ROM image (not owned), read by segment C while
    // its read enable is clear. The machine hands it before Start; Start
    // fails while there is none. An adapter without an image hands an
    // empty stream.
    void SetVideoRom(common::CStream* rom) { videoRom_ = rom; }
    common::CStream* GetVideoRom() const { return videoRom_; }

    // The device, then the shadow page handlers on C0000h-FFFFFh.
    bool Start(int* value) override;
    // Closes SMRAM and takes back the bridge's own page handlers.
    void Stop() override;
    // The device part, then "VER" and "PCIR" per class level from this one
    // down to the object's own.
    bool SaveState(common::CStateArchive* archive) override;
    // Every level is read before anything changes; then the SMRAM open bit
    // and a changed PAM take effect as a guest write would make them, and a
    // running bridge places its shadow pages again.
    bool LoadState(common::CStateArchive* archive, void* context) override;

    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;
    bool MaskHeaderWrite(u32 offset, u32 size, u64* oldValue, u8* header) override;
    bool InitHeader(u8* header, u8* fixHeader) override;

    static bool ReadShadowPage(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer, bool peek);
    static bool WriteShadowPage(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer);

    i32 GetModel() const { return model; }
    // The attribute nibble that governs a physical address in C0000h-FFFFFh.
    u8 PamField(u32 address) const;
    bool IsSmramApplied() const { return smramApplied_; }

    // 430FX register bytes in their saved order: 50h, 52h, 57h, 58h,
    // 59h-5Fh, 60h-64h, 68h, 72h.
    u8 regs430Fx[18] = {};
    // Family member, fixed by each constructor.
    i32 model = kModel430Fx;

    // ---- register tables of the class levels
    // How a chipset register takes a write.
    enum class Rule : u8 {
        kMask,    // the merged value AND the mask
        kDrop,    // accepted and dropped; reads the stored bytes
        kHidden,  // accepted and dropped; reads the shown value
        kPam,     // byte writes, unmasked; a change drops translated code
        kSmram,   // AND 7Fh, then the open bit switches SMRAM
        kKeep,    // the mask bits take the write, the others keep their value
        kForce,   // the merged value AND the mask, then the reset bits set
        kClear,   // every bit written as 1 clears that bit
    };
    // One register of a class level: offset and width, its place in the
    // level's byte block (the saved layout), reset value, write mask and
    // rule. Values are little-endian over the width (at most 8 bytes).
    struct ChipRegister {
        u8 offset;
        u8 width;
        u8 slot;
        u64 reset;
        u64 mask;
        Rule rule;
    };
    struct Level {
        const ChipRegister* table;
        int count;
        u8* block;
        int size;
    };
    // Standard header rules of the family: which command bits are kept and
    // forced, the status value and its write-one-to-clear bits.
    struct HeaderRules {
        u16 commandKeep;
        u16 commandForce;
        u16 statusBase;
        u16 statusClear;
    };
    static constexpr int kRegisterCount = 18;
    static const ChipRegister kRegisters[kRegisterCount];

protected:
    enum class Served : u8 { kNotMine, kRefused, kDone };
    static const ChipRegister* FindRegister(const Level& level, i32 offset);
    // Serves offset from a level's table; kNotMine passes it on.
    static Served ReadLevel(const Level& level, i32 offset, i8 size, void* out);
    Served WriteLevel(const Level& level, i32 offset, i8 size, const void* value);
    // True when level decided the access, with its answer in *result.
    static bool ReadOwn(const Level& level, i32 offset, i8 size, void* out, bool* result);
    bool WriteOwn(const Level& level, i32 offset, i8 size, const void* value, bool* result);
    // The level's block cleared and its registers at their reset values.
    static void ResetLevel(const Level& level);
    static bool IsInTable(const ChipRegister& reg, const ChipRegister* table, int count) {
        return &reg >= table && &reg < table + count;
    }
    // A class may narrow a table mask by model.
    virtual u64 WriteMaskFor(const ChipRegister& reg) const;
    // The class levels from the root down to the object's own class.
    virtual int GetLevels(Level* out, int max);
    // Saved fields that follow a level's "PCIR" block. A load reads them
    // all before ApplyLevelExtras takes them over.
    virtual bool SaveLevelExtra(common::CStateArchive*, int) { return true; }
    virtual bool ReadLevelExtra(common::CStateArchive*, int) { return true; }
    virtual void ApplyLevelExtras() {}
    Level OwnLevel();

    static void ApplyHeaderRules(const HeaderRules& rules, u32 offset, const u64* oldValue, u8* header);
    static void WriteIdentity(u8* header, u16 deviceId, u8 revision, u16 status);

    // Brings the CPU's hooks and the legacy video window in line with the
    // SMRAM open bit.
    void ApplySmram(bool open);
    void InvalidateCode();
    // The shadow page handlers over C0000h-FFFFFh, placed anew or taken back.
    bool InstallShadow();
    void RemoveShadow();
    // Brings the direct reads of the shadow pages in line with the PAM
    // fields; only a change (or force) remaps.
    void RefreshShadowReads(bool force = false);

    static constexpr int kMaxLevels = 8;

private:
    common::CStream* videoRom_ = nullptr;
    // SMRAM is open as far as the CPU and the memory map know: the bridge
    // holds one suspension of the CPU's memory hooks.
    bool smramApplied_ = false;
    CCpuDevice* suspendedCpu_ = nullptr;
    // The access mode the legacy video window had when SMRAM opened.
    u32 videoWindowMode_ = 3;
    CShadowPages shadow_;
};

// A class level of the family below Base. Own names its register table
// (kRegisters, kRegisterCount) and its level (a public OwnLevel()); the
// level serves its registers before Base does, comes last in GetLevels, and
// its header reset writes the device ID, revision and status over Base's.
template <class Own, class Base, u16 kOwnDeviceId, u8 kOwnRevision, u16 kOwnStatus = 0x0200>
class CNorthBridgeLevel : public Base {
public:
    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override {
        bool result = false;
        if (Base::WriteOwn(Self()->OwnLevel(), offset, size, value, &result)) return result;
        return Base::WriteConfig(offset, size, value, header, reserved1, reserved2);
    }
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override {
        bool result = false;
        if (Base::ReadOwn(Self()->OwnLevel(), offset, size, out, &result)) return result;
        return Base::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
    }
    bool InitHeader(u8* header, u8* fixHeader) override {
        if (!header) return Base::InitHeader(header, fixHeader);
        const bool result = Base::InitHeader(header, nullptr);
        Base::ResetLevel(Self()->OwnLevel());
        Base::PutLe(header + Base::kDeviceId, kOwnDeviceId, 2);
        Base::PutLe(header + Base::kStatus, kOwnStatus, 2);
        header[Base::kRevision] = kOwnRevision;
        return result;
    }

protected:
    using Level = typename Base::Level;
    int GetLevels(Level* out, int max) override {
        const int count = Base::GetLevels(out, max);
        if (count >= max) return count;
        out[count] = Self()->OwnLevel();
        return count + 1;
    }

private:
    Own* Self() { return static_cast<Own*>(this); }
};

}  // namespace emu
