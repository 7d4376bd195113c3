// A stream over a host file, through the C runtime's buffered binary files
// with 64-bit positions.
#pragma once

#include <cstdio>

#include "foundation/stream.h"
#include "foundation/strings.h"
#include "foundation/types.h"

namespace common {

// The file's byte position, -1 when the runtime cannot report it.
i64 GetFilePosition(std::FILE* file);

class CFileStream : public CStream {
public:
    CFileStream() = default;
    ~CFileStream() override;

    bool IsOpen() const override { return file_ != nullptr; }
    // The size is fixed by the file; SetSize can still grow it.
    bool IsResizable() const override { return false; }
    bool IsReady() const override { return file_ != nullptr; }
    bool CanRead() const override { return canRead_; }
    bool CanWrite() const override { return canWrite_; }
    // The size measured at open or by SetSize; writes do not change it.
    i64 GetSize() const override { return size_; }
    // Grows the file with zero bytes; never shortens it.
    bool SetSize(i64 size) override;
    i64 GetPosition() const override;
    bool Seek(i64 position) override;
    // Lengths of 0 or less transfer nothing.
    i64 Read(void* buffer, i64 length) override;
    i64 Write(const void* buffer, i64 length) override;

    // Creates a file for reading and writing; an existing one is truncated
    // with overwrite, refused without.
    bool Open(const CWideString& path, bool overwrite);
    // Opens an existing file for reading and writing, or read-only when
    // the host refuses writing; a missing file is created only when asked.
    bool OpenMode(const CWideString& path, bool createIfMissing);
    // The runtime's close result (0 = success); 0 when nothing was open.
    int Close();
    // The path last opened; kept after Close.
    const CPathString& GetPath() const { return path_; }

private:
    enum class LastTransfer { kNone, kRead, kWrite };
    bool OpenHost(const CWideString& path, const char* mode);
    void SwitchTransfer(LastTransfer next);

    CPathString path_;
    std::FILE* file_ = nullptr;
    i64 size_ = 0;
    bool canRead_ = false;
    bool canWrite_ = false;
    LastTransfer last_ = LastTransfer::kNone;
};

}  // namespace common
