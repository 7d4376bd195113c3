#include "framework/drive_image_stream.h"

#include "foundation/paths.h"

namespace emu {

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
