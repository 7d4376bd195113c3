// The VGA/SVGA video adapter of the PC/AT machines: the one concrete video
// device. It owns the register blocks every card shares (CRT controller,
// attribute controller, sequencer, graphics controller, DAC), the memory
// paths of the legacy window, the scan-out renderer, the hardware cursor
// overlay and the canvas, and the card models: the plain VGA core and the
// VGA with VBE extensions. At Start it makes one card current from the
// "AVideoKind" setting and the chipset's default kind; whatever differs
// between cards (memory size, banking, linear window, PCI identity, video
// BIOS) is asked of that card. It is also a PCI function whose header is
// the current card's. The ViRGE cards (kinds 18 and 19) are children that
// stay disabled unless their kind is chosen.
#pragma once

#include "foundation/stream.h"
#include "framework/pci_function.h"
#include "video/canvas.h"
#include "video/cursor_overlay.h"
#include "video/vga_core.h"
#include "video/vga_memory.h"
#include "video/vga_renderer.h"
#include "video/video_device.h"

namespace emu {

class CBgaVga;
class CS3Virge;
class CVgaVideoAdapter;

// "SUBVGA": a second PCI function that never has a card here, so it stays
// a disabled function without a header.
class CVgaPciFunction : public CDevice, public CPciFunction {
public:
    CVgaPciFunction();
    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;
    bool InitHeader(u8* header, u8* fixHeader) override;

    CVgaCore* card = nullptr;
};

// Where the current card's linear frame buffer lies.
struct VgaLinearWindow {
    u64 first = ~0ull;
    u64 last = 0x3F;
    u8* pointer = nullptr;
    bool changed = false;
};

class CVgaVideoAdapter : public CVideoDevice, public CPciHeaderType0, public CVgaCoreOwner {
public:
    // Card kinds of "AVideoKind" and of the chipsets' defaults.
    static constexpr i32 kKindFresh = 0;
    static constexpr i32 kKindChipset = 2;
    static constexpr i32 kKindVirge = 18;
    static constexpr i32 kKindVirgeDx = 19;
    static constexpr i32 kKindNone = 29;
    // The largest picture the adapter asks of the surface.
    static constexpr i32 kMaxSurfaceWidth = 2048;
    static constexpr i32 kMaxSurfaceHeight = 2047;

    CVgaVideoAdapter();
    ~CVgaVideoAdapter() override;

    // ---- device
    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    bool ValidateSettings(bool onlyEnabled) override;
    bool Start(int* minimum) override;
    void Stop() override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    bool AfterLoad(void* context) override;
    // Kind 3 adds the "Video Card" submenu, enabled while stopped.
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    static constexpr int kTextVideoCard = 173;
    static constexpr int kTextChipsetCard = 175;
    static constexpr int kTextCardLegend = 178;

    // ---- video device
    bool WriteMemoryByte(u8* buffer, u64 offset, u8 value) override;
    bool ReadMemoryByte(u8* buffer, u64 offset, u8* out, u8 noLatch) override;
    bool RenderLine(i32 line, i32 x, i32 width, u32* row, u32 skip, i32 tick) override;
    bool UpdateOutput() override;
    void WriteWindow(u64 address, u8 value) override;
    u8 ReadWindow(u64 address, u8 noLatch) override;

    // ---- PCI function: the current card's header
    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;
    bool MaskHeaderWrite(u32 offset, u32 size, u64* oldValue, u8* header) override;
    bool InitHeader(u8* header, u8* fixHeader) override;
    bool IsPresent() override { return false; }
    void OnCommandChange(u32, u32) override {}

    // ---- what the blocks and cards ask of the adapter
    void SetChanged(bool on) override { changed = on ? 1 : 0; }
    bool IsChanged() const override { return changed != 0; }
    void ComputeDisplayMode() override;
    void OnLegacyTimingWrite() override;
    void OnGraphicsRegisterWrite(int index) override;
    bool MapWriteAddress(u64* address) override;
    bool MapReadAddress(u64* address) override;
    bool OnWindowWrite(u32 offset, u8 value) override;
    bool ClearRetraceAccumulator() override;
    void SetLastRetracePosition(u32 position) override { mode_.lastRetrace = static_cast<i32>(position); }
    void SetMapMask(u8 v) override { path_.SetMapMask(v); }
    void SetAddressingKind(int v) override { path_.SetAddressingKind(v); }
    void SetSetResetValue(u8 v) override { path_.SetSetResetValue(v); }
    void SetSetResetEnable(u8 v) override { path_.SetSetResetEnable(v); }
    void SetDataRotate(u8 v) override { path_.SetDataRotate(v); }
    void SetReadMapSelect(u8 v) override { path_.SetReadMapSelect(v); }
    void SetWriteMode(u8 v) override { path_.SetWriteMode(v); }
    void SetReadMode(u8 v) override { path_.SetReadMode(v); }
    void SetMemoryMap(u8 v) override { path_.SetMemoryMap(v); }
    void SetBitMask(u8 v) override { path_.SetBitMask(v); }
    u8 GetPixelMode() const override { return pixelMode_; }
    void StorePixelMode(u8 mode) override { pixelMode_ = mode; }
    CVgaDac* GetDac() override { return dac_; }
    CVgaCrtc* Crtc() override { return crtc_; }
    CVgaAttributeController* Attribute() override { return attribute_; }
    CVgaSequencer* Sequencer() override { return sequencer_; }
    CVgaGraphicsController* Graphics() override { return graphics_; }
    CVgaCore* CurrentCard() override { return currentCard_; }
    VgaGeneralRegisters& Registers() override { return registers_; }

    // ---- the machine's calls
    // Ports 3B0h-3DFh as the "VGA_PORTS" window.
    bool RegisterVgaPorts();
    // The geometry for the status text; always true.
    bool GetDisplayGeometry(i32* reserved, i32* width, i32* height, i32* columns, i32* rows, i32* bitsPerPixel,
                            i32* refreshRate, i32* interlaced, const char** nameOverride);
    bool IsTextMode();
    const char* GetDisplayName(uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0) override;
    // The current card's video BIOS, for the host bridges: empty while
    // there is no card or the card has no image.
    common::CStream* GetRomStream() { return &romStream_; }

    // ---- the cards' calls
    // Frees the map, then allocates sizeKb + 1 bytes of FFh and hands the
    // buffers to the CPU; 0 only frees.
    void SetDirtyPageMap(u32 sizeKb);
    u8* DirtyPageMap() const { return dirtyMap_; }
    u32 DirtyPageMapSize() const { return dirtyMapSize_; }
    u8 ChangedByCpu() const { return changedByCpu_; }
    // The SVGA cards clear both plain-VGA flags at their Start.
    void ClearPlainVga() { plainVga_ = false; }
    CVgaMemoryPath& MemoryPath() { return path_; }
    VgaLinearWindow& LinearWindow() { return linear_; }
    void ClearLinearWindow();
    const VgaDisplayMode& DisplayMode() const { return mode_; }
    CVgaRenderer& Renderer() { return renderer_; }
    CCursorOverlay& Cursor() { return cursor_; }
    CCanvas& Canvas() { return canvas_; }
    CBgaVga* VbeCard() const { return vbe_; }
    CVgaCore* PlainCard() const { return plain_; }
    // The ViRGE card of kind 18 or 19; null for other kinds.
    CS3Virge* VirgeCard(i32 kind) const;
    CVgaPciFunction* SubFunction() const { return sub_; }
    u32 TotalBytes() const { return totalBytes_; }

    static bool OnBlinkEvent(void* context, CBusClock::CArmedEvent* event);

    // "AVideoKind" and the kinds the machine stores.
    i32 chipsetDefaultKind = 2;
    i32 cardKindSetting = 0;
    i32 effectiveKind = 0;
    // Set by the machine when it boots from firmware image files.
    u8 firmwareFlag = 0;

private:
    // The current card's image as a read-only stream.
    class CRomStream : public common::CStream {
    public:
        explicit CRomStream(CVgaVideoAdapter* owner) : owner_(owner) {}
        bool IsOpen() const override { return true; }
        bool IsResizable() const override { return false; }
        bool IsReady() const override { return true; }
        bool CanRead() const override { return true; }
        bool CanWrite() const override { return false; }
        i64 GetSize() const override;
        bool SetSize(i64) override { return false; }
        i64 GetPosition() const override { return position_; }
        bool Seek(i64 position) override;
        i64 Read(void* buffer, i64 length) override;
        i64 Write(const void*, i64) override { return 0; }

    private:
        common::CMemoryStream* Image() const;
        CVgaVideoAdapter* owner_;
        i64 position_ = 0;
    };

    static bool LegacyRead(void* context, u64 address, i8 size, u8* out, u8 peek);
    static bool LegacyWrite(void* context, u64 address, i8 size, const u8* data);
    static bool PortRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool PortWrite(void* context, u32 port, u32 size, const void* buffer);
    void ResetStartFields();
    void ReleaseCpuBuffers();

    CVgaCrtc* crtc_ = nullptr;
    CVgaAttributeController* attribute_ = nullptr;
    CVgaSequencer* sequencer_ = nullptr;
    CVgaGraphicsController* graphics_ = nullptr;
    CVgaDac* dac_ = nullptr;
    CVgaCore* plain_ = nullptr;
    CBgaVga* vbe_ = nullptr;
    CVgaPciFunction* sub_ = nullptr;
    CS3Virge* virge_ = nullptr;
    CS3Virge* virgeDx_ = nullptr;
    CVgaCore* currentCard_ = nullptr;

    VgaGeneralRegisters registers_;
    VgaDisplayMode mode_;
    CVgaMemoryPath path_;
    CVgaRenderer renderer_;
    CCursorOverlay cursor_;
    CCanvas canvas_;
    VgaLinearWindow linear_;
    CRomStream romStream_{this};

    u8 pixelMode_ = 0;         // "SBPP"
    bool plainVga_ = true;
    u32 totalBytes_ = 0;
    u8* dirtyMap_ = nullptr;
    u32 dirtyMapSize_ = 0;     // "CHKB"
    u8 changedByCpu_ = 0;
    u8 loadedChanged_ = 0;     // "CHNG" as the last load read it
    // By card kind; filled when the card menu is built.
    const char* displayNames_[30] = {};
    // Reserved fields kept for the state layout.
    u32 reservedRmam_ = 0, reservedRmxm_ = 0, reservedFaff_ = 0;
    i32 invalidFirst_ = 10000000, invalidLast_ = -10000000;  // "VERL1", "VERL2"
    i32 lastRetrace_ = 0, retraceChange_ = 0;                 // "LHORT", "AHORT"
};

}  // namespace emu
