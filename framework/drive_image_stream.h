// The image stream of a drive slot: one stream object that stays with the
// slot while the medium behind it changes between a host image file, a
// synthesized disk (a host folder shown as a disk) and nothing. Drives reach
// the medium by byte offsets through it.
#pragma once

#include "foundation/file_stream.h"
#include "foundation/memory_stream.h"
#include "foundation/stream_wrapper.h"

namespace common {
class CStateArchive;
class CNarrowString;
}  // namespace common

namespace emu {

// The base of synthesized disks.
class CVirtualDisk : public common::CStream {
public:
    ~CVirtualDisk() override = default;
    // Builds the disk of a host folder; the path ends with a separator.
    virtual bool BuildImage(const common::CWideString& folder) = 0;
    virtual void Close() = 0;
    virtual bool IsComplete() const { return complete != 0; }
    virtual bool SaveState(common::CStateArchive* archive) = 0;
    virtual bool LoadState(common::CStateArchive* archive, common::CNarrowString* error) = 0;

    // Every host file and folder found its place on the disk.
    u8 complete = 1;
};

// "VER", "SIZE" and, for a stream that is not empty, "POS". A load fails
// when the size differs (error gets sizeChanged) or the position does not
// lie inside the stream.
bool SaveStreamState(common::CStateArchive* archive, common::CStream& stream);
bool LoadStreamState(common::CStateArchive* archive, common::CStream& stream, const char* sizeChanged,
                     common::CNarrowString* error);

class CImageFileStream : public common::CFileStream {
public:
    ~CImageFileStream() override = default;
    bool SaveState(common::CStateArchive* archive) { return SaveStreamState(archive, *this); }
    bool LoadState(common::CStateArchive* archive, common::CNarrowString* error) {
        return LoadStreamState(archive, *this, "Disk image size was changed!", error);
    }
};

class CImageMemoryStream : public common::CMemoryStream {
public:
    ~CImageMemoryStream() override = default;
    bool SaveState(common::CStateArchive* archive) { return SaveStreamState(archive, *this); }
    bool LoadState(common::CStateArchive* archive, common::CNarrowString* error) {
        return LoadStreamState(archive, *this, "Size of image size was changed!", error);
    }
};

class CDriveImageStream : public CForwardingStream {
public:
    CDriveImageStream();
    ~CDriveImageStream() override;

    // An image file (read-write, else read-only), or a folder through the
    // attached virtual disk. false for an open stream, a missing path, a file
    // that does not open and a folder without a virtual disk.
    bool Open(const common::CWideString& path) override;
    void Close() override;
    // An image that takes no writes, whatever the host allows; kept until
    // the next Open.
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool IsReadOnly() const { return readOnly_; }
    bool CanWrite() const override { return !readOnly_ && CForwardingStream::CanWrite(); }
    i64 Write(const void* buffer, i64 length) override {
        return readOnly_ ? 0 : CForwardingStream::Write(buffer, length);
    }
    i64 WriteAt(const void* buffer, i64 offset, i64 length) override {
        return readOnly_ ? 0 : CForwardingStream::WriteAt(buffer, offset, length);
    }

    // Attaches the synthesized disk used for folders; the stream never
    // deletes it (its slot does).
    void SetVirtualDisk(CVirtualDisk* disk) { virtualDisk_ = disk; }
    CVirtualDisk* GetVirtualDisk() const { return virtualDisk_; }
    CImageFileStream& GetFileStream() { return file_; }
    CImageMemoryStream& GetMemoryCopy() { return memoryCopy_; }
    bool IsComplete() const { return complete_ != 0; }

private:
    CImageFileStream file_;
    CImageMemoryStream memoryCopy_;
    CVirtualDisk* virtualDisk_ = nullptr;
    u8 complete_ = 1;
    bool readOnly_ = false;
};

}  // namespace emu
