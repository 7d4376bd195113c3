#include "foundation/bmp.h"

#include "foundation/host_services.h"
#include "foundation/little_endian.h"

namespace common {

namespace {

constexpr u16 kBmpType = 0x4D42;  // "BM"
constexpr int kFileHeaderSize = 14;
constexpr int kInfoHeaderSize = 40;
constexpr int kPaletteEntrySize = 4;
// The bitmaps take no pixel block above 31 bits of bytes.
constexpr i64 kMaxPixelBytes = 0x7FFFFFFF;

std::unique_ptr<CBitmap> MakeBitmap(int formatClass, int bitsPerPixel) {
    const bool indexed = formatClass == 0 || formatClass == 1;
    const bool direct = formatClass == 0 || formatClass == 3;
    switch (bitsPerPixel) {
    case 1: return indexed ? std::make_unique<CBitmap1>() : nullptr;
    case 2: return indexed ? std::make_unique<CBitmap2>() : nullptr;
    case 4: return indexed ? std::make_unique<CBitmap4>() : nullptr;
    case 8:
        if (formatClass == 2) return std::make_unique<CGreyBitmap8>();
        return indexed ? std::make_unique<CBitmap8>() : nullptr;
    case 16: return direct ? std::make_unique<CBitmap16>() : nullptr;
    case 24: return direct ? std::make_unique<CBitmap24>() : nullptr;
    case 32: return direct ? std::make_unique<CBitmap32>() : nullptr;
    default: return nullptr;
    }
}

}  // namespace

std::unique_ptr<CBitmap> LoadBmpFromStream(CStream& stream, int formatClass) {
    const i64 start = stream.GetPosition();
    const i64 available = stream.GetSize() - start;

    u8 fh[kFileHeaderSize];
    if (stream.Read(fh, kFileHeaderSize) != kFileHeaderSize) return nullptr;
    if (GetLe16(fh) != kBmpType) return nullptr;
    const i64 fileSize = GetLe32(fh + 2);
    const i64 dataOffset = GetLe32(fh + 10);
    if (available < fileSize || available < dataOffset) return nullptr;

    u8 ih[kInfoHeaderSize];
    if (stream.Read(ih, kInfoHeaderSize) != kInfoHeaderSize) return nullptr;
    const i64 headerSize = GetLe32(ih);
    const i32 width = static_cast<i32>(GetLe32(ih + 4));
    const i32 height = static_cast<i32>(GetLe32(ih + 8));
    const u16 planes = GetLe16(ih + 12);
    const u16 bitsPerPixel = GetLe16(ih + 14);
    const u32 compression = GetLe32(ih + 16);
    if (headerSize < kInfoHeaderSize || width <= 0 || height <= 0 || planes != 1 || compression != 0) return nullptr;

    std::unique_ptr<CBitmap> bitmap = MakeBitmap(formatClass, bitsPerPixel);
    if (!bitmap) return nullptr;

    // Headers and palette lie before the pixel rows, and the rows within
    // the stream: checked before anything is allocated.
    const i64 paletteOffset = kFileHeaderSize + headerSize;
    const int paletteEntries = bitmap->GetPaletteSize(false);
    if (paletteOffset + static_cast<i64>(paletteEntries) * kPaletteEntrySize > dataOffset) return nullptr;
    const i64 rowBytes = (static_cast<i64>(width) * bitsPerPixel + 7) / 8;
    const i64 stride = (rowBytes + 3) & ~i64{3};
    if (stride > kMaxPixelBytes) return nullptr;
    // The last row's padding is skipped, not read.
    const i64 pixelBytes = stride * (height - 1) + rowBytes;
    if (pixelBytes > kMaxPixelBytes || pixelBytes > available - dataOffset) return nullptr;

    if (!bitmap->Create(width, height)) return nullptr;

    if (headerSize > kInfoHeaderSize && !stream.Seek(start + paletteOffset)) return nullptr;
    for (int i = 0; i < paletteEntries; ++i) {
        u8 e[kPaletteEntrySize];
        if (stream.Read(e, kPaletteEntrySize) != kPaletteEntrySize) return nullptr;
        // Blue, green, red, reserved; the reserved byte is not alpha.
        const u32 argb = CBitmap::kOpaqueBlack | (static_cast<u32>(e[2]) << 16) | (static_cast<u32>(e[1]) << 8) | e[0];
        bitmap->SetPaletteEntry(i, &argb);
    }

    if (stream.GetPosition() - start > dataOffset) return nullptr;
    if (!stream.Seek(start + dataOffset)) return nullptr;
    if (!bitmap->ReadPixels(stream)) return nullptr;
    return bitmap;
}

bool SaveBmpToStream(CStream& stream, CBitmap& bitmap) {
    if (bitmap.GetWidth() == 0 || bitmap.GetHeight() == 0) return false;

    const i64 start = stream.GetPosition();
    u8 fh[kFileHeaderSize];
    ZeroBytes(fh, sizeof fh);
    PutLe16(fh, kBmpType);
    if (stream.Write(fh, kFileHeaderSize) != kFileHeaderSize) return false;

    const int bitsPerPixel = bitmap.GetBitsPerPixel();
    const u32 coloursUsed = bitsPerPixel <= 8 ? static_cast<u32>(bitmap.GetPaletteSize(false)) : 0;
    u8 ih[kInfoHeaderSize];
    ZeroBytes(ih, sizeof ih);
    PutLe32(ih, kInfoHeaderSize);
    PutLe32(ih + 4, static_cast<u32>(bitmap.GetWidth()));
    PutLe32(ih + 8, static_cast<u32>(bitmap.GetHeight()));
    PutLe16(ih + 12, 1);
    PutLe16(ih + 14, static_cast<u32>(bitsPerPixel));
    PutLe32(ih + 32, coloursUsed);
    PutLe32(ih + 36, coloursUsed);
    if (stream.Write(ih, kInfoHeaderSize) != kInfoHeaderSize) return false;

    const int paletteEntries = bitmap.GetPaletteSize(false);
    for (int i = 0; i < paletteEntries; ++i) {
        const u32 argb = *bitmap.GetPaletteEntry(i);
        const u8 e[kPaletteEntrySize] = {static_cast<u8>(argb), static_cast<u8>(argb >> 8), static_cast<u8>(argb >> 16),
                                         0};
        if (stream.Write(e, kPaletteEntrySize) != kPaletteEntrySize) return false;
    }

    const i64 dataOffset = stream.GetPosition() - start;
    if (!bitmap.WritePixels(stream)) return false;
    const i64 fileSize = stream.GetPosition() - start;
    if (fileSize > 0xFFFFFFFF) return false;

    PutLe32(fh + 2, static_cast<u32>(fileSize));
    PutLe32(fh + 10, static_cast<u32>(dataOffset));
    stream.Seek(start);
    if (stream.Write(fh, kFileHeaderSize) != kFileHeaderSize) return false;
    stream.Seek(start + fileSize);
    return true;
}

}  // namespace common
