// Windows BMP data (14-byte file header, 40-byte or longer info header,
// uncompressed, bottom-up) read into and written from the bitmap kinds.
// Offsets and sizes in the headers count from the first byte of the data,
// which need not be the start of the stream.
#pragma once

#include <memory>

#include "foundation/bitmap.h"
#include "foundation/stream.h"

namespace common {

// Reads BMP data at the stream's position into a new bitmap. formatClass
// asks for a kind: 0 any, 1 indexed, 2 grey (8-bit data only), 3 direct
// colour. On success the stream stands after the last pixel row; on
// failure it is left where the failing step stopped.
std::unique_ptr<CBitmap> LoadBmpFromStream(CStream& stream, int formatClass);

// Writes the bitmap as BMP data at the stream's position; false for an
// empty bitmap (nothing written) or at the first short write.
bool SaveBmpToStream(CStream& stream, CBitmap& bitmap);

}  // namespace common
