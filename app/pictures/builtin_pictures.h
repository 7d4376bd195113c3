// The built-in pictures: toolbar buttons, the three drive status sets of
// twelve, and three pictures nothing shows. Each call decodes a new 4-bit
// bitmap with the picture's palette; null when it cannot.
#pragma once

#include <memory>

#include "foundation/bitmap.h"

namespace emu {

// Status pictures: index 0-11 (null from 12 on), returned with the light
// grey background as key colour.
constexpr unsigned kStatusPictureCount = 12;
constexpr u32 kStatusKeyColor = 0xFFC4C6C4;

std::unique_ptr<common::CBitmap> LoadStartButtonPicture();
std::unique_ptr<common::CBitmap> LoadPauseButtonPicture();
std::unique_ptr<common::CBitmap> LoadStopButtonPicture();
std::unique_ptr<common::CBitmap> LoadFloppyStatusPicture(unsigned index);
std::unique_ptr<common::CBitmap> LoadDiskStatusPicture(unsigned index);
std::unique_ptr<common::CBitmap> LoadRomStatusPicture(unsigned index);
std::unique_ptr<common::CBitmap> LoadComputerPicture();
std::unique_ptr<common::CBitmap> LoadArrowsPicture();
std::unique_ptr<common::CBitmap> LoadMachinePicture();

}  // namespace emu
