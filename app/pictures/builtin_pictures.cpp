/*
 * Decodes BMP files held in memory into bitmaps that the caller owns. The single pictures go
 * straight to Load, while the indexed drive sets pass through LoadStatus, which checks the index
 * first and sets the key colour on the result. Nothing is shared between calls, so a caller may
 * change or free its bitmap freely.
 */
#include "app/pictures/builtin_pictures.h"

#include "app/pictures/picture_data.h"
#include "foundation/bmp.h"
#include "foundation/memory_stream.h"

namespace emu {

namespace {

std::unique_ptr<common::CBitmap> Load(const SPictureBytes& picture) {
    common::CMemoryStream stream;
    // The stream only reads the borrowed bytes.
    if (!stream.Attach(const_cast<unsigned char*>(picture.data), static_cast<i64>(picture.size))) return nullptr;
    std::unique_ptr<common::CBitmap> bitmap = common::LoadBmpFromStream(stream, 0);
    stream.Release();
    return bitmap;
}

std::unique_ptr<common::CBitmap> LoadStatus(const SPictureBytes* set, unsigned index) {
    // Keeps the index inside the twelve-entry sets. The null at 12 is also an end mark:
    // RebuildDrivesMenu counts up from 0 until a loader returns null.
    if (index >= kStatusPictureCount) return nullptr;
    std::unique_ptr<common::CBitmap> bitmap = Load(set[index]);
    if (bitmap) {
        bitmap->keyColor = kStatusKeyColor;
        bitmap->keyColorSet = true;
    }
    return bitmap;
}

}  // namespace

std::unique_ptr<common::CBitmap> LoadStartButtonPicture() { return Load(kStartPicture); }
std::unique_ptr<common::CBitmap> LoadPauseButtonPicture() { return Load(kPausePicture); }
std::unique_ptr<common::CBitmap> LoadStopButtonPicture() { return Load(kStopPicture); }
std::unique_ptr<common::CBitmap> LoadComputerPicture() { return Load(kComputerPicture); }
std::unique_ptr<common::CBitmap> LoadArrowsPicture() { return Load(kArrowsPicture); }
std::unique_ptr<common::CBitmap> LoadMachinePicture() { return Load(kMachinePicture); }

std::unique_ptr<common::CBitmap> LoadFloppyStatusPicture(unsigned index) {
    return LoadStatus(kFloppyStatusPictures, index);
}
std::unique_ptr<common::CBitmap> LoadDiskStatusPicture(unsigned index) {
    return LoadStatus(kDiskStatusPictures, index);
}
std::unique_ptr<common::CBitmap> LoadRomStatusPicture(unsigned index) {
    return LoadStatus(kRomStatusPictures, index);
}

}  // namespace emu
