// BMP data. A picture that loads saves as data that loads back to the same
// kind and size and saves to the same bytes; asked for one kind of picture,
// the loader gives that kind or none.
#include "foundation/bmp.h"
#include "foundation/memory_stream.h"
#include "tests/fuzz/harness.h"

namespace fuzz {

namespace {

std::unique_ptr<common::CBitmap> Load(const Bytes& bytes, int formatClass) {
    Input input(bytes);
    return common::LoadBmpFromStream(input.stream, formatClass);
}

Bytes Save(common::CBitmap& bitmap) {
    common::CMemoryStream stream;
    Check(stream.Create(0, -1) && common::SaveBmpToStream(stream, bitmap), "a loaded picture saves");
    return Contents(stream);
}

}  // namespace

bool LoadInput(const u8* data, size_t size) {
    const Bytes bytes(data, data + size);
    for (int formatClass = 1; formatClass <= 3; ++formatClass) {
        std::unique_ptr<common::CBitmap> kind = Load(bytes, formatClass);
        Check(!kind || kind->GetFormatClass() == formatClass, "a picture of the kind asked for");
    }
    std::unique_ptr<common::CBitmap> bitmap = Load(bytes, 0);
    if (!bitmap) return false;
    if (bitmap->GetWidth() == 0 || bitmap->GetHeight() == 0) return true;
    const Bytes saved = Save(*bitmap);
    std::unique_ptr<common::CBitmap> again = Load(saved, bitmap->GetFormatClass());
    Check(again && again->GetWidth() == bitmap->GetWidth() && again->GetHeight() == bitmap->GetHeight() &&
              again->GetBitsPerPixel() == bitmap->GetBitsPerPixel(),
          "a saved picture loads back to the same kind and size");
    Check(Save(*again) == saved, "a saved picture saves again to the same bytes");
    return true;
}

}  // namespace fuzz
