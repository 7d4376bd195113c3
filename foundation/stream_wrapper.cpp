#include "foundation/stream_wrapper.h"

namespace emu {

CStreamWrapper::~CStreamWrapper() {
    if (ownsInner_) delete inner_;
}

void CStreamWrapper::SetInnerStream(common::CStream* inner, bool ownsInner) {
    if (inner_ != inner && ownsInner_) delete inner_;
    inner_ = inner;
    ownsInner_ = ownsInner;
}

bool CStreamWrapper::GetGeometry(u64&, u64&, u64&, u64&) {
    return false;
}

u64 CStreamWrapper::ReadSector(void*, u64, u64, u64, u64) {
    return 0;
}

u64 CStreamWrapper::WriteSector(const void*, u64, u64, u64, u64) {
    return 0;
}

bool CForwardingStream::IsOpen() const { return inner_ != nullptr && inner_->IsOpen(); }
bool CForwardingStream::IsResizable() const { return inner_ != nullptr && inner_->IsResizable(); }
bool CForwardingStream::IsReady() const { return inner_ != nullptr && inner_->IsReady(); }
bool CForwardingStream::CanRead() const { return inner_ != nullptr && inner_->CanRead(); }
bool CForwardingStream::CanWrite() const { return inner_ != nullptr && inner_->CanWrite(); }
i64 CForwardingStream::GetSize() const { return inner_ != nullptr ? inner_->GetSize() : 0; }
bool CForwardingStream::SetSize(i64 size) { return inner_ != nullptr && inner_->SetSize(size); }
i64 CForwardingStream::GetPosition() const { return inner_ != nullptr ? inner_->GetPosition() : 0; }
bool CForwardingStream::Seek(i64 position) { return inner_ != nullptr && inner_->Seek(position); }

i64 CForwardingStream::Read(void* buffer, i64 length) {
    return inner_ != nullptr ? inner_->Read(buffer, length) : 0;
}

i64 CForwardingStream::Write(const void* buffer, i64 length) {
    return inner_ != nullptr ? inner_->Write(buffer, length) : 0;
}

i64 CForwardingStream::ReadAt(void* buffer, i64 offset, i64 length) {
    if (inner_ == nullptr || !inner_->Seek(offset)) return 0;
    return inner_->Read(buffer, length);
}

i64 CForwardingStream::WriteAt(const void* buffer, i64 offset, i64 length) {
    if (inner_ == nullptr || !inner_->Seek(offset)) return 0;
    return inner_->Write(buffer, length);
}

}  // namespace emu
