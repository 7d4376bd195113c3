// The ViRGE family cards on the VGA core: a PCI identity by model code, the
// video BIOS behind the expansion-ROM register, the 64 MB window of PCI
// base register 0 or the linear-window registers (video memory, then the
// register block), the A8000h register window, 64 KB banking of the A0000h
// window, direct-colour pixel formats and the peripheral-bus registers.
#pragma once

#include <memory>

#include "video/s3_engine.h"
#include "video/s3_registers.h"
#include "video/vga_core.h"

namespace emu {

class CCpuDevice;
class CVgaVideoAdapter;

// The card is the owner object for both its register file and its engine, and they reach the
// adapter, the CPU and the PCI header through the overrides below. Both are members, so neither
// outlives the card they call.
class CS3Virge : public CVgaCore, public CS3RegisterOwner, public CS3EngineOwner {
public:
    // These numbers are compared with cardKind; Start has a BIOS image for these two models only.
    static constexpr i32 kModelVirge = 18;
    static constexpr i32 kModelVirgeDx = 19;
    static constexpr u32 kMemoryKb = 4096;
    // All ones stands for "not mapped". RemapLinearWindow produces the same value for a disabled
    // window.
    static constexpr u32 kNoBase = 0xFFFFFFFF;
    // Fourteen 32-bit words cover offsets 00h to 37h of the peripheral-bus block.
    static constexpr int kLocalBusWords = 14;

    explicit CS3Virge(CVgaVideoAdapter* adapter);
    ~CS3Virge() override;

    bool Start(int* order) override;
    void Stop() override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    static constexpr u32 kFifoBytes = CS3Engine::kRingBytes + 48;

    bool WriteCrtc(u32 index, u8 value) override;
    u8 ReadCrtc(u32 index, bool peek) override;
    bool WriteSequencer(u32 index, u8 value) override;
    u8 ReadSequencer(u32 index, bool peek) override;
    bool MapWriteAddress(u64* address) override;
    bool MapReadAddress(u64* address) override { return MapWriteAddress(address); }
    u32 GetVideoMemoryKb() override { return kMemoryKb; }
    // AdjustDisplaySize tests the same bit to double the height; the two must stay in agreement.
    bool IsInterlaced() override { return (registers_.Image(0x42) & 0x20) != 0; }
    bool HasLinearFramebuffer() override { return true; }
    u32 GetDisplayStart() override;
    u32 GetLinePitch() override;
    u32 GetPixelStep() override;
    void AdjustDisplaySize(u32* width, u32* height) override;

    bool PciInitHeader(u8* header) override;
    bool PciReadConfig(i32 offset, i8 size, void* out, u8* header, bool* handled) override;
    bool PciWriteConfig(i32 offset, i8 size, const void* value, u8* header, bool* handled) override;
    int PciMaskHeaderWrite(u32 offset, u32 size, u64* oldValue, u8* header) override;

    // PCI device and revision ids of a model; device 0 for none.
    static u16 DeviceId(i32 model);
    // Models up to 22 give 1 and later ones, such as 23, give 2.
    static u8 RevisionId(i32 model) { return model > 22 ? 0x02 : 0x01; }

    // Takes a byte offset into video memory and updates both the core's address mapping and the
    // adapter's direct window path.
    void SetBankOffset(u32 offset);
    // Accepts 1, 2 or 4 bytes inside one word and applies that word's write rules before storing.
    bool WriteLocalBusRegister(u8 offset, i8 size, const u8* value);
    // Fails for an access that crosses a word. Reading offset 20h also changes the stored word
    // once the data has been copied out.
    bool ReadLocalBusRegister(u8 offset, i8 size, u8* data, bool peek);

    // ---- register file side
    bool WriteStandardCrtc(u32 index, u8 value) override { return CVgaCore::WriteCrtc(index, value); }
    // The base class is named explicitly: a plain virtual call would come back to this card's own
    // override, which asks the register file again, and never end.
    u8 ReadStandardCrtc(u32 index, bool peek) override { return CVgaCore::ReadCrtc(index, peek); }
    bool WriteStandardSequencer(u32 index, u8 value) override { return CVgaCore::WriteSequencer(index, value); }
    u8 ReadStandardSequencer(u32 index, bool peek) override { return CVgaCore::ReadSequencer(index, peek); }
    // Null until PciInitHeader has been given a header.
    u8* PciHeader() override { return header_; }
    void UpdateBankOffset() override;
    void UpdatePixelFormat() override;
    u64 EngineTicks() override;
    u64 EngineTickRate() override;
    // Charges the main processor for time spent waiting; does nothing when there is none.
    void HoldWriter(u64 ticks) override;
    void RemapLinearWindow() override;
    void ComputeDisplayMode() override;
    void SwitchRegisterWindow(bool on) override;
    void SetDac8Bit(bool on) override;
    void SetStartAddressHigh(u32 bits) override;
    void SetOffsetHigh(u32 mask, u32 bits) override;
    void SetHorizontalExtension(u8 value) override;
    void SetVerticalExtension(u8 value) override;
    void SetCursorOverlay(i32 x, i32 y, bool shown) override;
    // Returns true only when the pixel really changed.
    bool SetCursorImagePixel(int column, int row, u32 colour) override;
    const u8* VideoMemory() override;
    u32 VideoMemoryBytes() override;

    // ---- register block side
    bool WriteVgaPort(u32 port, u8 value) override;
    bool ReadVgaPort(u32 port, u8* value, bool peek) override;
    bool WriteLocalBus(u8 offset, i8 size, const u8* data) override { return WriteLocalBusRegister(offset, size, data); }
    bool ReadLocalBus(u8 offset, i8 size, u8* data, bool peek) override {
        return ReadLocalBusRegister(offset, size, data, peek);
    }
    void MarkChanged() override;

    CS3Registers& Extended() { return registers_; }
    // Null until the engine is first needed. Start replaces the engine, so a pointer kept across
    // it dangles.
    CS3Engine* Engine() { return engine_.get(); }
    // The base the engine decodes, or kNoBase when there is no engine.
    u32 WindowBase() const { return engine_ ? engine_->windowBase : kNoBase; }
    u32 Bar0() const { return bar0_; }
    u32 BankOffset() const { return bankOffset_; }
    // Word n holds offsets 4n to 4n+3, already masked by WriteLocalBusRegister.
    u32 localBus[kLocalBusWords] = {};
    // One word answers for all offsets from 40h to 5Fh.
    u32 localBusOutput = 0;

private:
    static bool WindowRead(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer, bool peek);
    static bool WindowWrite(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer);
    static bool LegacyWindowRead(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer, bool peek);
    static bool LegacyWindowWrite(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer);
    void EnsureEngine();
    // Places the 64 MB window at base (kNoBase: none), taking down the old.
    void PlaceWindow(u32 base);
    // Both ends are inclusive; a first address above the last means no window.
    void SetCpuWindow(u64 first, u64 last);

    // Not owned, and used without a null check, so the adapter must outlive the card.
    CVgaVideoAdapter* adapter_;
    CS3Registers registers_;
    std::unique_ptr<CS3Engine> engine_;
    // Borrowed from the caller of PciInitHeader.
    u8* header_ = nullptr;
    // Config reads of base register 0 are answered from this copy and not from the header, so both
    // window routes must keep it current.
    u32 bar0_ = 0;
    // Added to each address by MapWriteAddress; change it through SetBankOffset so that the
    // adapter's window offsets follow.
    u32 bankOffset_ = 0;
    // Base of the pages the memory map has accepted. It stays kNoBase after a refusal, so nothing
    // is released that was not mapped.
    u32 mappedWindow_ = kNoBase;
    // True while the pages at A8000h belong to the register block and the CPU hooks are suspended.
    bool registerWindow_ = false;
    // The CPU whose hooks the register window suspended.
    CCpuDevice* suspendedCpu_ = nullptr;
};

// Differs from its base in name only; the model itself comes from cardKind at Start.
class CS3VirgeDx : public CS3Virge {
public:
    explicit CS3VirgeDx(CVgaVideoAdapter* adapter);
};

}  // namespace emu
