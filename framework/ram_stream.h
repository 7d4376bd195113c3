// A stream over the guest's physical address space, byte by byte through
// the memory map's slow paths: device pages answer through their handlers
// (reads with peek), unserved addresses read 0xFF. It is embedded in the
// memory map and sized to the RAM.
#pragma once

#include "foundation/stream.h"
#include "foundation/types.h"

namespace emu {

class CMemoryMap;

class CRamStream : public common::CStream {
public:
    explicit CRamStream(CMemoryMap* owner) : owner_(owner) {}

    bool IsOpen() const override { return owner_ != nullptr; }
    bool IsResizable() const override { return false; }
    bool IsReady() const override { return true; }
    bool CanRead() const override { return true; }
    bool CanWrite() const override { return true; }
    i64 GetSize() const override { return static_cast<i64>(size_); }
    bool SetSize(i64) override { return false; }
    i64 GetPosition() const override { return static_cast<i64>(position_); }
    // No bound check: Read and Write answer 0 outside the RAM.
    bool Seek(i64 position) override {
        position_ = static_cast<u64>(position);
        return true;
    }
    // Neither moves the position.
    i64 Read(void* buffer, i64 length) override;
    i64 Write(const void* buffer, i64 length) override;

private:
    // Bytes of the transfer at the position, clipped to the RAM.
    u64 Clip(i64 length) const;

    CMemoryMap* owner_;
    u64 size_ = 0;
    u64 position_ = 0;

    friend class CMemoryMap;
};

}  // namespace emu
