#include "framework/drive_image_stream.h"

#include "foundation/paths.h"
#include "foundation/state_archive.h"

namespace emu {

bool SaveStreamState(common::CStateArchive* archive, common::CStream& stream) {
    const u8 version = 0;
    const i64 size = stream.IsOpen() ? stream.GetSize() : 0;
    if (!archive->WriteU8(version, common::CNarrowString("VER")) ||
        !archive->WriteI64(size, common::CNarrowString("SIZE")))
        return false;
    if (size <= 0) return true;
    const i64 position = stream.GetPosition();
    return archive->WriteI64(position, common::CNarrowString("POS"));
}

bool LoadStreamState(common::CStateArchive* archive, common::CStream& stream, const char* sizeChanged,
                     common::CNarrowString* error) {
    u8 version = 0xFF;
    i64 size = -1;
    if (!archive->ReadU8(version, common::CNarrowString("VER")) || version != 0) return false;
    if (!archive->ReadI64(size, common::CNarrowString("SIZE"))) return false;
    const i64 current = stream.IsOpen() ? stream.GetSize() : 0;
    if (size != current) {
        if (error) *error = sizeChanged;
        return false;
    }
    if (size <= 0) return true;
    i64 position = -1;
    if (!archive->ReadI64(position, common::CNarrowString("POS"))) return false;
    if (position < 0 || position > size) return false;
    return stream.Seek(position);
}

CDriveImageStream::CDriveImageStream() : CForwardingStream(nullptr, false) { SetInnerStream(&file_, false); }

CDriveImageStream::~CDriveImageStream() {
    memoryCopy_.Release();
    file_.Close();
    // The inner stream is never owned here; keep the base from touching it.
    SetInnerStream(nullptr, false);
}

bool CDriveImageStream::Open(const common::CWideString& path) {
    if (file_.IsOpen() || memoryCopy_.IsOpen() || (virtualDisk_ && virtualDisk_->IsOpen())) return false;
    complete_ = 1;
    readOnly_ = false;
    if (!path.IsEmpty() && common::FileExists(path) && !common::IsDirectory(path)) {
        SetInnerStream(&file_, false);
        return file_.OpenMode(path, false);
    }
    if (!path.IsEmpty() && common::IsDirectory(path)) {
        if (!virtualDisk_) return false;
        SetInnerStream(virtualDisk_, false);
        if (!virtualDisk_->BuildImage(path)) return false;
        complete_ = virtualDisk_->IsComplete() ? 1 : 0;
        return true;
    }
    SetInnerStream(&file_, false);
    return false;
}

void CDriveImageStream::Close() {
    file_.Close();
    memoryCopy_.Release();
    if (virtualDisk_) virtualDisk_->Close();
}

}  // namespace emu
