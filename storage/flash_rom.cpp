/*
 * Keeps one firmware image in a buffer and lends that buffer to the memory map, page by page, so
 * that the image ends exactly at 4 GB. Both load methods run AllocateBuffer and then PlaceImage,
 * which aligns the bytes, maps them and makes the low copy. The memory map holds pointers into
 * buffer_, so ReleaseImage withdraws the window before it frees the memory; starting, stopping,
 * destruction and failed loads go through it. LoadState overwrites the bytes of the existing
 * buffer and maps them again, so an image must already be in place.
 */
#include "storage/flash_rom.h"

#include <cstring>
#include <new>

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "foundation/strings.h"
#include "framework/memory_map.h"

namespace emu {

namespace {

const common::CNarrowString kVersionTag("VER");
const common::CNarrowString kSizeTag("ROSZ");
const common::CNarrowString kDataTag("RODT");
const common::CNarrowString kAddressTag("RADR");

// Needs 64 bits, as 2^32 does not fit a u32. PlaceImage can narrow the difference because an image
// has at least one byte.
constexpr u64 kTopOfSpace = 1ull << 32;

// Pages from the image's first byte up to 4 GB.
u32 PagesBelowTop(u32 base) {
    // A base of FFFFFA24h leaves 1500 bytes, which round up to 2 pages of 1 KB.
    const u64 size = kTopOfSpace - base;
    return static_cast<u32>((size + kPageSize - 1) >> kPageShift);
}

}  // namespace

CFlashRom::CFlashRom() {
    SetName("Flash BIOS");
    SetCaption("FLASH_BIOS");
}

CFlashRom::~CFlashRom() { ReleaseImage(); }

bool CFlashRom::Start(int* value) {
    ReleaseImage();
    return CDevice::Start(value);
}

void CFlashRom::Stop() {
    ReleaseImage();
    CDevice::Stop();
}

bool CFlashRom::AllocateBuffer(u32 maxSize) {
    // A held buffer is never replaced here; the caller has to release it first, since its pages
    // may still be mapped.
    if (buffer_ || maxSize > kMaxImageSize) return false;
    const u32 size = maxSize + kSpareSize;
    buffer_.reset(new (std::nothrow) u8[size]);
    if (!buffer_) return false;
    std::memset(buffer_.get(), 0xFF, size);
    bufferSize_ = size;
    baseAddress_ = 0;
    return true;
}

bool CFlashRom::LoadImage(u32 minSize, u32 maxSize, const char* description, const char* path1,
                          const char* path2, const char* path3, const char* path4, const char* path5) {
    if (!AllocateBuffer(maxSize)) return false;
    // The loader refuses files above maxSize, so the image fits the buffer
    // with a page to spare for the move below.
    const i64 size =
        LoadFileToPointer(buffer_.get(), minSize, maxSize, description, path1, path2, path3, path4, path5);
    if (size <= 0 || size > static_cast<i64>(maxSize)) {
        ReleaseImage();
        return false;
    }
    return PlaceImage(static_cast<u32>(size));
}

bool CFlashRom::LoadImageBytes(const u8* image, u32 size, u32 maxSize) {
    // AllocateBuffer comes last in the test, so that bad arguments leave no empty buffer behind to
    // block a later load.
    if (image == nullptr || size == 0 || size > maxSize || !AllocateBuffer(maxSize)) return false;
    std::memcpy(buffer_.get(), image, size);
    return PlaceImage(size);
}

bool CFlashRom::PlaceImage(u32 size) {
    const u32 pages = (size + kPageSize - 1) >> kPageShift;
    const u32 gap = pages * kPageSize - size;
    // Pages map whole, so the slack has to lie below the image for its last byte to land at
    // FFFFFFFFh. With 1500 bytes, pages is 2 and gap is 548: the image moves to offset 548 and the
    // bytes before it become FFh. The regions can overlap, hence memmove.
    if (gap != 0) {
        std::memmove(buffer_.get() + gap, buffer_.get(), size);
        std::memset(buffer_.get(), 0xFF, gap);
    }
    const u32 base = static_cast<u32>(kTopOfSpace - size);
    if (!MapWindow(base)) {
        ReleaseImage();
        return false;
    }
    // A shorter image has no full 64 KB to copy, and the source offset would fall before the
    // buffer.
    if (pages >= kLowCopySize / kPageSize) {
        common::CMemoryStream low;
        low.Attach(buffer_.get() + pages * kPageSize - kLowCopySize, kLowCopySize);
        memoryMap->CopyStreamToRam(&low, kLowCopyAddress, 1, 1);
    }
    baseAddress_ = base;
    return true;
}

bool CFlashRom::MapWindow(u32 base) {
    if (memoryMap == nullptr || !buffer_) return false;
    const u32 pages = PagesBelowTop(base);
    const u32 first = kPageCount - pages;
    if (!memoryMap->MapHostBuffer(first, pages, buffer_.get(), true, false)) {
        // Whatever part of the run was mapped is taken back.
        mappedFirstPage_ = first;
        mappedPageCount_ = pages;
        UnmapWindow();
        return false;
    }
    mappedFirstPage_ = first;
    mappedPageCount_ = pages;
    return true;
}

void CFlashRom::UnmapWindow() {
    // The expected host pointers are computed from buffer_, so this has to run while the buffer
    // still exists.
    if (mappedPageCount_ != 0 && memoryMap != nullptr && buffer_) {
        for (u32 i = 0; i < mappedPageCount_; ++i) {
            const u32 page = mappedFirstPage_ + i;
            u8* host = buffer_.get() + static_cast<u64>(i) * kPageSize;
            const MemoryPageEntry* entry = memoryMap->GetPageEntry(page);
            // A page another device took over since keeps its owner.
            if (entry == nullptr || entry->readContext != host || entry->readHandler != RamPageRead ||
                entry->writeHandler != IgnoreWrite)
                continue;
            memoryMap->ClearPageHandlers(page, 1, host, true);
        }
    }
    mappedFirstPage_ = 0;
    mappedPageCount_ = 0;
}

void CFlashRom::ReleaseImage() {
    UnmapWindow();
    buffer_.reset();
    bufferSize_ = 0;
    baseAddress_ = 0;
}

u32 CFlashRom::GetChecksum() const {
    u32 sum = 0;
    for (u32 i = 0; i < bufferSize_; ++i) sum += buffer_[i];
    return sum;
}

bool CFlashRom::SaveState(common::CStateArchive* archive) {
    if (!CDevice::SaveState(archive)) return false;
    // The page ledger is not saved, because MapWindow derives it from the address.
    const u8 version = 0;
    if (!archive->WriteU8(version, kVersionTag) || !archive->WriteU32(bufferSize_, kSizeTag)) return false;
    if (bufferSize_ == 0) return true;
    return archive->WriteBlock(buffer_.get(), bufferSize_, kDataTag) && archive->WriteU32(baseAddress_, kAddressTag);
}

bool CFlashRom::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    common::CNarrowString owner;
    owner.Format("Device \"%s\"", name_.c_str());
    u8 version = 0xFF;
    u32 size = 0;
    if (!archive->ReadU8(version, kVersionTag) || version != 0) {
        PrintError("[ERROR] %s state: no version 0", owner.c_str());
        return false;
    }
    if (!archive->ReadU32(size, kSizeTag) || size > kMaxBufferSize) {
        PrintError("[ERROR] %s state: no image size up to %u bytes", owner.c_str(), kMaxBufferSize);
        return false;
    }
    // The image is replaced in place: the state must be of the firmware
    // buffer this machine set up when it started.
    if (size != bufferSize_) {
        PrintError("[ERROR] %s state: image buffer of %u bytes, this machine has %u", owner.c_str(), size,
                   bufferSize_);
        return false;
    }
    if (size == 0) return true;
    // Read into a separate block, so that a short record leaves the running image as it was.
    std::unique_ptr<u8[]> data(new (std::nothrow) u8[size]);
    u32 base = 0;
    if (!data || !archive->ReadBlock(data.get(), size, kDataTag) || !archive->ReadU32(base, kAddressTag)) {
        PrintError("[ERROR] %s state: image data missing", owner.c_str());
        return false;
    }
    // The image must fit the buffer, as LoadImage placed it.
    if (base == 0 || kTopOfSpace - base > size - kSpareSize) {
        PrintError("[ERROR] %s state: image address %08Xh outside the buffer", owner.c_str(), base);
        return false;
    }
    // The old address may cover other pages than the loaded one, so its window goes before the new
    // one is placed.
    UnmapWindow();
    std::memcpy(buffer_.get(), data.get(), size);
    baseAddress_ = base;
    if (!MapWindow(base)) {
        PrintError("[ERROR] %s state: image window at %08Xh cannot be mapped", owner.c_str(), base);
        return false;
    }
    return true;
}

}  // namespace emu
