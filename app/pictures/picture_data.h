// The built-in pictures as whole BMP files, generated at build time from
// the text grids of app/pictures/.
#pragma once

#include <cstddef>

namespace emu {

struct SPictureBytes {
    const unsigned char* data;
    std::size_t size;
};

extern const SPictureBytes kStartPicture;
extern const SPictureBytes kPausePicture;
extern const SPictureBytes kStopPicture;
extern const SPictureBytes kComputerPicture;
extern const SPictureBytes kArrowsPicture;
extern const SPictureBytes kMachinePicture;
extern const SPictureBytes kFloppyStatusPictures[12];
extern const SPictureBytes kDiskStatusPictures[12];
extern const SPictureBytes kRomStatusPictures[12];

}  // namespace emu
