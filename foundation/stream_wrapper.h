// Streams through which a drive slot reaches the stream that holds its disk
// image: the wrapper interface with the drive-oriented operations, and a
// stream that forwards every operation to an inner stream.
#pragma once

#include "foundation/stream.h"
#include "foundation/types.h"

namespace common {
class CWideString;
}

namespace emu {

class CStreamWrapper : public common::CStream {
public:
    // Deletes the inner stream when it is owned.
    ~CStreamWrapper() override;

    virtual bool Open(const common::CWideString& path) = 0;
    virtual void Close() = 0;
    // True when the medium supplies its own geometry; by default it does not
    // and the outputs are left alone.
    virtual bool GetGeometry(u64& cylinders, u64& heads, u64& sectors, u64& sectorSize);
    virtual u64 ReadSector(void* buffer, u64 cylinder, u64 head, u64 sector, u64 length);
    virtual u64 WriteSector(const void* buffer, u64 cylinder, u64 head, u64 sector, u64 length);

    common::CStream* GetInnerStream() const { return inner_; }
    bool OwnsInnerStream() const { return ownsInner_; }

protected:
    explicit CStreamWrapper(common::CStream* inner = nullptr, bool ownsInner = false)
        : inner_(inner), ownsInner_(ownsInner) {}
    // Replaces the inner stream, deleting the old one when it was owned.
    void SetInnerStream(common::CStream* inner, bool ownsInner);

    common::CStream* inner_;
    bool ownsInner_;
};

// Every stream operation goes to the inner stream; without one the stream
// answers as a closed stream would.
class CForwardingStream : public CStreamWrapper {
public:
    ~CForwardingStream() override = default;

    bool IsOpen() const override;
    bool IsResizable() const override;
    bool IsReady() const override;
    bool CanRead() const override;
    bool CanWrite() const override;
    i64 GetSize() const override;
    bool SetSize(i64 size) override;
    i64 GetPosition() const override;
    bool Seek(i64 position) override;
    i64 Read(void* buffer, i64 length) override;
    i64 Write(const void* buffer, i64 length) override;
    // Seek on the inner stream, then Read or Write on it; 0 when the seek fails.
    i64 ReadAt(void* buffer, i64 offset, i64 length) override;
    i64 WriteAt(const void* buffer, i64 offset, i64 length) override;

protected:
    explicit CForwardingStream(common::CStream* inner = nullptr, bool ownsInner = false)
        : CStreamWrapper(inner, ownsInner) {}
};

}  // namespace emu
