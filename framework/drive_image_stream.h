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

class CImageFileStream : public common::CFileStream {
public:
    ~CImageFileStream() override = default;
};

class CImageMemoryStream : public common::CMemoryStream {
public:
    ~CImageMemoryStream() override = default;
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
};

}  // namespace emu
