#include "foundation/memory_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "foundation/host_services.h"

namespace common {

namespace {

constexpr i64 kMaxI64 = std::numeric_limits<i64>::max();
constexpr i64 kEmptyReserve = 1024;

// The archive moves fields of 1, 2, 4 and 8 bytes all the time: those are
// single moves, everything else a block copy.
void MoveBytes(void* dst, const void* src, i64 count) {
    if (count <= 8) {
        if (count > 0) CopyFewBytes(dst, src, static_cast<u32>(count));
        return;
    }
    auto* d = static_cast<u8*>(dst);
    auto* s = static_cast<const u8*>(src);
    constexpr i64 kChunk = 0x40000000;
    while (count > 0) {
        const i64 n = std::min(count, kChunk);
        CopyBytes(d, s, static_cast<u32>(n));
        d += n;
        s += n;
        count -= n;
    }
}

// Zero-filled, so that space made visible by growth never holds stale or
// uninitialised bytes.
u8* AllocZeroed(i64 size) {
    if (size <= 0) return nullptr;
    if (static_cast<u64>(size) > std::numeric_limits<size_t>::max()) return nullptr;
    return static_cast<u8*>(std::calloc(static_cast<size_t>(size), 1));
}

// Automatic growth: large streams (memory states of many megabytes) grow by
// a shrinking fraction so that they are reallocated only a few times.
i64 AutoIncrement(i64 size) {
    if (size <= 65535) return 65536;
    if (size <= 1048576) return size / 2;
    if (size <= 10485760) return size / 3;
    return size / 4;
}

}  // namespace

// ---- CMemoryStream ----

CMemoryStream::~CMemoryStream() {
    CMemoryStream::Release();
}

bool CMemoryStream::Create(i64 size, i64 growStep) {
    if (buffer_ != nullptr || size < 0 || (size == 0 && growStep == 0)) return false;
    const i64 capacity = size == 0 ? kEmptyReserve : size;
    u8* buffer = AllocZeroed(capacity);
    if (buffer == nullptr) return false;
    buffer_ = buffer;
    owned_ = true;
    growStep_ = growStep;
    size_ = size;
    capacity_ = capacity;
    SetPosition(0);
    return true;
}

bool CMemoryStream::Attach(void* buffer, i64 size) {
    if (buffer == nullptr || buffer_ != nullptr || size < 0) return false;
    buffer_ = static_cast<u8*>(buffer);
    owned_ = false;
    growStep_ = 0;
    size_ = size;
    capacity_ = size;
    SetPosition(0);
    return true;
}

void CMemoryStream::Release() {
    if (buffer_ == nullptr) return;
    if (owned_) std::free(buffer_);
    buffer_ = nullptr;
    current_ = nullptr;
    owned_ = false;
    growStep_ = 0;
    size_ = 0;
    capacity_ = 0;
    position_ = 0;
}

u8* CMemoryStream::GetBuffer() {
    return buffer_;
}

bool CMemoryStream::Seek(i64 position) {
    if (position < 0 || position > size_) return false;
    SetPosition(position);
    return true;
}

i64 CMemoryStream::Read(void* buffer, i64 length) {
    if (length <= 0) return 0;
    const i64 count = std::min(length, size_ - position_);
    if (count <= 0) return 0;
    MoveBytes(buffer, current_, count);
    SetPosition(position_ + count);
    return count;
}

i64 CMemoryStream::Write(const void* buffer, i64 length) {
    if (length <= 0) return 0;
    if (length > kMaxI64 - position_) length = kMaxI64 - position_;
    const i64 end = position_ + length;
    if (end > size_) {
        if (end > capacity_ && IsResizable()) Grow(end - size_ + 1);
        if (end <= capacity_) {
            size_ = end;
        } else {
            size_ = capacity_;
            length = capacity_ - position_;
        }
    }
    if (length <= 0) return 0;
    MoveBytes(current_, buffer, length);
    SetPosition(position_ + length);
    return length;
}

i64 CMemoryStream::ReadAt(void* buffer, i64 offset, i64 length) {
    if (offset < 0) return 0;
    if (offset > size_) {
        SetPosition(size_);
        return 0;
    }
    SetPosition(offset);
    return Read(buffer, length);
}

i64 CMemoryStream::WriteAt(const void* buffer, i64 offset, i64 length) {
    if (offset < 0) return 0;
    if (offset > size_) {
        SetPosition(size_);
        return 0;
    }
    SetPosition(offset);
    return Write(buffer, length);
}

bool CMemoryStream::Grow(i64 minimum) {
    if (growStep_ == 0) return false;
    i64 increment = growStep_ > 0 ? growStep_ : AutoIncrement(size_);
    if (increment < minimum) increment = minimum;
    if (increment > kMaxI64 - size_) return false;
    const i64 capacity = size_ + increment;
    u8* buffer = AllocZeroed(capacity);
    if (buffer == nullptr) return false;
    if (size_ > 0) MoveBytes(buffer, buffer_, size_);
    if (owned_) std::free(buffer_);
    buffer_ = buffer;
    owned_ = true;
    capacity_ = capacity;
    SetPosition(position_);
    return true;
}

bool CMemoryStream::SetSize(i64 size) {
    if (size == size_) return true;
    if (!IsResizable() || size < 0) return false;
    const i64 capacity = size == 0 ? kEmptyReserve : size;
    u8* buffer = AllocZeroed(capacity);
    if (buffer == nullptr) return false;
    const i64 keep = std::min(size, size_);
    if (keep > 0) MoveBytes(buffer, buffer_, keep);
    if (owned_) std::free(buffer_);
    buffer_ = buffer;
    owned_ = true;
    size_ = size;
    capacity_ = capacity;
    SetPosition(std::min(position_, size));
    return true;
}

// ---- CRingBufferStream ----

CRingBufferStream::~CRingBufferStream() {
    CRingBufferStream::Release();
}

bool CRingBufferStream::Create(i64 size, i64 growStep) {
    if (!CMemoryStream::Create(size, growStep)) return false;
    length_ = 0;
    start_ = 0;
    return true;
}

bool CRingBufferStream::Attach(void* buffer, i64 size) {
    if (!CMemoryStream::Attach(buffer, size)) return false;
    length_ = 0;
    start_ = 0;
    return true;
}

void CRingBufferStream::Release() {
    CMemoryStream::Release();
    length_ = 0;
    start_ = 0;
}

bool CRingBufferStream::Relay(i64 target) {
    bool ok = true;
    if (length_ > 0) {
        if (start_ != 0) {
            if (start_ + length_ <= size_) {
                std::memmove(buffer_, buffer_ + start_, static_cast<size_t>(length_));
            } else {
                // Wrapped: [start, S) then [0, start + L - S); rotating the
                // whole ring puts both pieces in order at offset 0.
                std::rotate(buffer_, buffer_ + start_, buffer_ + size_);
            }
        }
        start_ = 0;
        ok = CMemoryStream::SetSize(target);
    } else if (target != size_) {
        ok = CMemoryStream::SetSize(target);
    }
    start_ = 0;
    if (position_ > length_) SetPosition(length_);
    return ok;
}

void CRingBufferStream::CopyOut(void* dst, i64 offset, i64 length) const {
    // offset is a queue offset; the caller keeps offset + length <= L.
    i64 at = start_ + offset;
    if (at >= size_) at -= size_;
    const i64 first = std::min(length, size_ - at);
    auto* d = static_cast<u8*>(dst);
    MoveBytes(d, buffer_ + at, first);
    if (length > first) MoveBytes(d + first, buffer_, length - first);
}

i64 CRingBufferStream::Push(const void* data, i64 length) {
    if (length <= 0 || data == nullptr) return 0;
    if (length > kMaxI64 / 2 - length_) return 0;
    const i64 needed = length_ + length;
    if (needed > size_) {
        i64 target = length_ + (needed - size_) + size_ / 4 + 1024;
        if (target < needed) target = needed;
        if (!Relay(target)) return 0;
    }
    i64 at = start_ + length_;
    if (at >= size_) at -= size_;
    const i64 first = std::min(length, size_ - at);
    auto* s = static_cast<const u8*>(data);
    MoveBytes(buffer_ + at, s, first);
    if (length > first) MoveBytes(buffer_, s + first, length - first);
    length_ += length;
    return length;
}

i64 CRingBufferStream::Peek(void* buffer, i64 length, bool remove) {
    if (length <= 0) return 0;
    const i64 count = std::min(length, length_);
    if (count <= 0) return 0;
    if (buffer != nullptr) CopyOut(buffer, 0, count);
    if (remove) {
        start_ += count;
        if (start_ >= size_) start_ -= size_;
        length_ -= count;
        if (position_ > length_) SetPosition(length_);
    }
    return count;
}

void CRingBufferStream::Discard(i64 length) {
    if (length < 0 || length > length_) length = length_;
    start_ += length;
    if (start_ >= size_) start_ -= size_;
    length_ -= length;
    if (length_ == 0) start_ = 0;
    // Keep the stream position inside the queued data.
    if (position_ > length_) SetPosition(length_);
}

u8* CRingBufferStream::GetBuffer() {
    if (buffer_ == nullptr) return nullptr;
    if (start_ + length_ > size_ && !Relay(size_)) return nullptr;
    return buffer_ + start_;
}

bool CRingBufferStream::SetSize(i64 size) {
    Relay(size_);
    const i64 oldLength = length_;
    if (!CMemoryStream::SetSize(size)) return false;
    length_ = size;
    // A grown queue must not expose what the ring held before.
    if (size > oldLength) std::memset(buffer_ + oldLength, 0, static_cast<size_t>(size - oldLength));
    if (position_ > size) SetPosition(size);
    return true;
}

bool CRingBufferStream::Seek(i64 position) {
    if (position < 0 || position > length_) return false;
    SetPosition(position);
    return true;
}

i64 CRingBufferStream::Read(void* buffer, i64 length) {
    if (length <= 0) return 0;
    const i64 count = std::min(length, length_ - position_);
    if (count <= 0) return 0;
    CopyOut(buffer, position_, count);
    SetPosition(position_ + count);
    return count;
}

i64 CRingBufferStream::Write(const void* buffer, i64 length) {
    if (length <= 0) return 0;
    if (length > kMaxI64 / 2 - position_) return 0;
    i64 count;
    if (start_ + position_ + length <= size_) {
        MoveBytes(buffer_ + start_ + position_, buffer, length);
        SetPosition(position_ + length);
        count = length;
    } else {
        const i64 needed = position_ + length;
        if (needed <= size_) {
            Relay(size_);
        } else {
            Relay(length_ + (needed - size_) + size_ / 4 + 1024);
        }
        // The data now starts at offset 0: the plain stream rules apply,
        // growing the buffer further when still needed.
        count = CMemoryStream::Write(buffer, length);
    }
    if (position_ > length_) length_ = position_;
    return count;
}

i64 CRingBufferStream::ReadAt(void* buffer, i64 offset, i64 length) {
    if (offset < 0) return 0;
    SetPosition(std::min(offset, length_));
    return Read(buffer, length);
}

i64 CRingBufferStream::WriteAt(const void* buffer, i64 offset, i64 length) {
    if (offset < 0) return 0;
    if (offset > length_) {
        SetPosition(length_);
        return 0;
    }
    SetPosition(offset);
    return Write(buffer, length);
}

}  // namespace common
