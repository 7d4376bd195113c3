#include "foundation/file_stream.h"

#include <new>
#include <string>

#include "host/host_file.h"

namespace common {

namespace {

// A path holding a 0 unit would name another file once it is a C string.
bool ToHostPath(const CWideString& path, std::string& out) {
    try {
        if (path.str().find(u'\0') != std::u16string::npos) return false;
        out = path.ToUtf8();
        return !out.empty();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

i64 GetFilePosition(std::FILE* file) { return host::FileTell(file); }

CFileStream::~CFileStream() { Close(); }

bool CFileStream::OpenHost(const CWideString& path, const char* mode) {
    std::string hostPath;
    if (!ToHostPath(path, hostPath)) return false;
    file_ = host::FileOpen(hostPath.c_str(), mode);
    last_ = LastTransfer::kNone;
    return file_ != nullptr;
}

bool CFileStream::Open(const CWideString& path, bool overwrite) {
    if (file_ || path.IsEmpty()) return false;
    // "x" creates only when the name is free, in one step: a probe with
    // "rb" first could race with another creator.
    canWrite_ = OpenHost(path, overwrite ? "w+b" : "w+bx");
    if (!canWrite_) return false;
    canRead_ = true;
    size_ = 0;
    try {
        path_ = CPathString(path);
    } catch (const std::bad_alloc&) {
        Close();
        return false;
    }
    return true;
}

bool CFileStream::OpenMode(const CWideString& path, bool createIfMissing) {
    if (file_ || path.IsEmpty()) return false;
    canWrite_ = OpenHost(path, "r+b");
    if (!canWrite_ && !OpenHost(path, "rb")) {
        if (!createIfMissing) return false;
        canWrite_ = OpenHost(path, "w+b");
        if (!canWrite_) return false;
    }
    canRead_ = true;
    if (!host::FileSeek(file_, 0, host::SeekOrigin::kEnd) || (size_ = host::FileTell(file_)) < 0 ||
        !host::FileSeek(file_, 0, host::SeekOrigin::kStart)) {
        Close();
        return false;
    }
    try {
        path_ = CPathString(path);
    } catch (const std::bad_alloc&) {
        Close();
        return false;
    }
    return true;
}

int CFileStream::Close() {
    int result = 0;
    if (file_) result = host::FileClose(file_);
    file_ = nullptr;
    size_ = 0;
    canRead_ = false;
    canWrite_ = false;
    last_ = LastTransfer::kNone;
    return result;
}

i64 CFileStream::GetPosition() const { return file_ ? GetFilePosition(file_) : 0; }

bool CFileStream::Seek(i64 position) {
    if (!file_) return false;
    last_ = LastTransfer::kNone;
    return host::FileSeek(file_, position, host::SeekOrigin::kStart);
}

// The C runtime needs a positioning call between a write and a following
// read, and between a read and a following write.
void CFileStream::SwitchTransfer(LastTransfer next) {
    if (last_ != LastTransfer::kNone && last_ != next) host::FileSeek(file_, 0, host::SeekOrigin::kCurrent);
    last_ = next;
}

i64 CFileStream::Read(void* buffer, i64 length) {
    if (!file_ || !buffer || length <= 0 || !canRead_) return 0;
    SwitchTransfer(LastTransfer::kRead);
    return static_cast<i64>(host::FileRead(file_, buffer, static_cast<size_t>(length)));
}

i64 CFileStream::Write(const void* buffer, i64 length) {
    if (!file_ || !buffer || length <= 0 || !canWrite_) return 0;
    SwitchTransfer(LastTransfer::kWrite);
    return static_cast<i64>(host::FileWrite(file_, buffer, static_cast<size_t>(length)));
}

bool CFileStream::SetSize(i64 size) {
    if (!file_ || size < 0) return false;
    // The size field goes stale when writes pass the end, so the file's
    // real end is measured: growing from a stale size would overwrite data.
    i64 position = GetFilePosition(file_);
    last_ = LastTransfer::kNone;
    if (position < 0 || !host::FileSeek(file_, 0, host::SeekOrigin::kEnd)) return false;
    i64 end = GetFilePosition(file_);
    if (end < 0 || size <= end) {
        host::FileSeek(file_, position, host::SeekOrigin::kStart);
        if (end >= 0 && size == end) size_ = end;
        return size == end;
    }
    static const u8 kZeros[65536] = {};
    for (i64 remaining = size - end; remaining > 0;) {
        i64 chunk = remaining < static_cast<i64>(sizeof(kZeros)) ? remaining : static_cast<i64>(sizeof(kZeros));
        i64 written = Write(kZeros, chunk);
        if (written <= 0) break;
        remaining -= written;
    }
    last_ = LastTransfer::kNone;
    if (host::FileSeek(file_, 0, host::SeekOrigin::kEnd)) {
        i64 measured = GetFilePosition(file_);
        if (measured >= 0) size_ = measured;
    }
    return size_ == size;
}

}  // namespace common
