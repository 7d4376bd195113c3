// The byte stream interface: every archive, settings file, disk and ROM image
// is read and written through it, with 64-bit sizes and positions.
#pragma once

#include "foundation/types.h"

namespace common {

class CStream {
public:
    virtual ~CStream() = default;
    virtual bool IsOpen() const = 0;
    virtual bool IsResizable() const = 0;
    virtual bool IsReady() const = 0;
    virtual bool CanRead() const = 0;
    virtual bool CanWrite() const = 0;
    virtual i64 GetSize() const = 0;
    virtual bool SetSize(i64 size) = 0;
    virtual i64 GetPosition() const = 0;
    virtual bool Seek(i64 position) = 0;
    virtual i64 Read(void* buffer, i64 length) = 0;
    virtual i64 Write(const void* buffer, i64 length) = 0;
    // Seek, then Read or Write; 0 when the seek fails.
    virtual i64 ReadAt(void* buffer, i64 offset, i64 length) {
        return Seek(offset) ? Read(buffer, length) : 0;
    }
    virtual i64 WriteAt(const void* buffer, i64 offset, i64 length) {
        return Seek(offset) ? Write(buffer, length) : 0;
    }

protected:
    CStream() = default;
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;
};

}  // namespace common
