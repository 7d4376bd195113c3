// In-memory streams: a growable owned (or fixed borrowed) buffer, and a
// first-in first-out byte queue that devices use for their data FIFOs.
#pragma once

#include "foundation/stream.h"
#include "foundation/types.h"

namespace common {

class CMemoryStream : public CStream {
public:
    CMemoryStream() = default;
    ~CMemoryStream() override;

    bool IsOpen() const override { return buffer_ != nullptr; }
    bool IsResizable() const override { return growStep_ != 0; }
    bool IsReady() const override { return true; }
    bool CanRead() const override { return true; }
    bool CanWrite() const override { return true; }
    i64 GetSize() const override { return size_; }
    bool SetSize(i64 size) override;
    i64 GetPosition() const override { return position_; }
    bool Seek(i64 position) override;
    i64 Read(void* buffer, i64 length) override;
    i64 Write(const void* buffer, i64 length) override;
    i64 ReadAt(void* buffer, i64 offset, i64 length) override;
    i64 WriteAt(const void* buffer, i64 offset, i64 length) override;

    // Enlarges the buffer to size + max(increment, minimum) bytes; the
    // increment is the grow step, or picked from the size when it is negative.
    virtual bool Grow(i64 minimum);
    // growStep: 0 fixed size, > 0 grow by that many bytes, < 0 automatic.
    // A size of 0 still reserves 1024 bytes. New space reads as zeros.
    virtual bool Create(i64 size, i64 growStep = -1);
    // Borrows the caller's buffer: fixed size, never grown or freed.
    virtual bool Attach(void* buffer, i64 size);
    virtual void Release();
    virtual u8* GetBuffer();

    i64 GetCapacity() const { return capacity_; }
    i64 GetGrowStep() const { return growStep_; }

protected:
    void SetPosition(i64 position) {
        position_ = position;
        current_ = buffer_ + position;
    }

    u8* buffer_ = nullptr;
    u8* current_ = nullptr;  // always buffer_ + position_
    bool owned_ = false;
    i64 growStep_ = 0;
    i64 size_ = 0;
    i64 capacity_ = 0;
    i64 position_ = 0;
};

// A byte queue over the memory stream's buffer. The inherited size is the
// ring size S; the queued bytes start at the ring start and wrap from S - 1
// to 0. The stream view (Seek, Read, Write) addresses the queued bytes by
// offset without consuming them.
class CRingBufferStream : public CMemoryStream {
public:
    CRingBufferStream() = default;
    ~CRingBufferStream() override;

    // The number of queued bytes.
    i64 GetSize() const override { return length_; }
    // Makes the queue exactly size bytes long, keeping its front; bytes
    // beyond the old queue read as zeros.
    bool SetSize(i64 size) override;
    bool Seek(i64 position) override;
    i64 Read(void* buffer, i64 length) override;
    i64 Write(const void* buffer, i64 length) override;
    i64 ReadAt(void* buffer, i64 offset, i64 length) override;
    i64 WriteAt(const void* buffer, i64 offset, i64 length) override;
    bool Create(i64 size, i64 growStep = -1) override;
    bool Attach(void* buffer, i64 size) override;
    void Release() override;
    // The first queued byte, with all queued bytes contiguous after it.
    u8* GetBuffer() override;

    // Appends at the back; answers length, or 0 when the ring cannot grow.
    i64 Push(const void* data, i64 length);
    // Copies up to length bytes from the front, removing them with remove.
    i64 Peek(void* buffer, i64 length, bool remove);
    // Drops length bytes from the front; a negative length drops all.
    void Discard(i64 length);

    i64 GetRingSize() const { return size_; }

private:
    // Moves the queued bytes to offset 0 and resizes the ring to target bytes.
    bool Relay(i64 target);
    void CopyOut(void* dst, i64 offset, i64 length) const;

    i64 length_ = 0;  // queued bytes
    i64 start_ = 0;   // buffer offset of the first queued byte
};

}  // namespace common
