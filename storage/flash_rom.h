// The firmware ROM: holds the machine's firmware image (a board BIOS,
// SeaBIOS or a UEFI image) and shows it where an x86 processor looks for it,
// at the top of the 32-bit physical space, with its last 64 KB also copied
// into RAM at F0000h for the real-mode entry. Read-only: guest writes to the
// window are accepted and dropped; there is no flash command, erase or
// program logic.
#pragma once

#include <memory>

#include "foundation/types.h"
#include "framework/device.h"

namespace emu {

class CFlashRom : public CDevice {
public:
    // Largest image LoadImage takes, and the spare bytes the buffer has
    // beyond it.
    static constexpr u32 kMaxImageSize = 0x800000;
    static constexpr u32 kSpareSize = 0x20000;
    static constexpr u32 kMaxBufferSize = kMaxImageSize + kSpareSize;
    // The real-mode copy: the image's last 64 KB at F0000h.
    static constexpr u32 kLowCopySize = 0x10000;
    static constexpr u32 kLowCopyAddress = 0xF0000;

    CFlashRom();
    ~CFlashRom() override;

    // Both discard the image (the window is withdrawn first).
    bool Start(int* value) override;
    void Stop() override;
    // The device base, "VER" 0, "ROSZ"; with a buffer also "RODT", "RADR".
    bool SaveState(common::CStateArchive* archive) override;
    // Refused whole: a "ROSZ" other than the running buffer's, an image
    // address the buffer cannot hold, or a short record change nothing.
    // The window is placed again from the loaded address; RAM is not
    // touched.
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // Loads the first existing of the five files with the size limits
    // (bytes, 0 = none) and maps it. false, with no image held, when an
    // image is held already, the maximum is above kMaxImageSize, no file
    // loads or the window cannot be mapped.
    bool LoadImage(u32 minSize, u32 maxSize, const char* description, const char* path1,
                   const char* path2 = nullptr, const char* path3 = nullptr, const char* path4 = nullptr,
                   const char* path5 = nullptr);
    // The same for an image the caller holds (an embedded firmware).
    bool LoadImageBytes(const u8* image, u32 size, u32 maxSize);
    // Sum modulo 2^32 of every buffer byte, the FFh fill included; 0
    // without a buffer.
    u32 GetChecksum() const;

    u32 GetBufferSize() const { return bufferSize_; }
    u32 GetBaseAddress() const { return baseAddress_; }
    const u8* GetBuffer() const { return buffer_.get(); }

private:
    // A buffer of maxSize + kSpareSize bytes of FFh; false above the limit
    // or when one is held.
    bool AllocateBuffer(u32 maxSize);
    // Moves the image of size bytes at the buffer start up so that it ends
    // on a 1 KB boundary, maps it and, with 64 pages or more, copies its
    // last 64 KB to F0000h. Releases the buffer on failure.
    bool PlaceImage(u32 size);
    // Points the pages from base up to 4 GB at the buffer.
    bool MapWindow(u32 base);
    // Hands back only the pages that still read this buffer.
    void UnmapWindow();
    // Withdraws the window, then frees the buffer.
    void ReleaseImage();

    // ---- guest-visible
    // Bytes of the image buffer, 0 without one.
    u32 bufferSize_ = 0;
    // Physical address of the image's first byte (2^32 - image size), 0
    // without an image.
    u32 baseAddress_ = 0;
    // bufferSize_ bytes; the image is at its start, ending on a 1 KB page.
    std::unique_ptr<u8[]> buffer_;
    // ---- placement ledger: the pages this device mapped onto buffer_
    u32 mappedFirstPage_ = 0;
    u32 mappedPageCount_ = 0;
};

}  // namespace emu
