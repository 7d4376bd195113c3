// The state-archive readers and string records, driven by the input's own
// layout: a section marker reads a marker, the field tag reads the field its
// type byte names, a string descriptor a bare string record. Every value
// read is written again and must read back the same.
#include <cstring>

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "tests/fuzz/harness.h"

namespace fuzz {

namespace {

using common::CMemoryStream;
using common::CNarrowString;
using common::CStateArchive;
using common::CStringBase;
using common::CWideString;

// A scratch archive in which a value is written and then read back.
struct Echo {
    Echo() {
        Check(stream.Create(0, -1), "a scratch stream can be made");
    }
    // Back to the start for reading what was written.
    CStateArchive& Rewind() {
        Check(stream.Seek(0), "the scratch stream rewinds");
        return archive;
    }

    CMemoryStream stream;
    CStateArchive archive{&stream};
};

// Names are read as wide texts: either kind of record then converts exactly.
template <typename T, typename Write, typename Read>
bool Field(CStateArchive& archive, const CWideString& name, Write write, Read read) {
    T value{};
    if (!(archive.*read)(value, name)) return false;
    Echo echo;
    Check((echo.archive.*write)(value, name), "a field read can be written");
    T back{};
    Check((echo.Rewind().*read)(back, name) && back == value, "a written field reads back the same");
    return true;
}

template <typename Text>
bool TextField(CStateArchive& archive, const CWideString& name) {
    Text value;
    if (!archive.ReadString(value, name)) return false;
    Echo echo;
    Check(echo.archive.WriteString(value, name), "a text read can be written");
    Text back;
    Check(echo.Rewind().ReadString(back, name) && back.CompareString(value) == 0, "a written text reads back the same");
    return true;
}

bool BlockField(CStateArchive& archive, CMemoryStream& stream, i64 at, const CWideString& name) {
    // Tag, name record, type byte, then the 32-bit length.
    const i64 lengthAt = stream.GetPosition();
    u8 bytes[4];
    if (stream.Read(bytes, 4) != 4 || !stream.Seek(at)) return false;
    const u64 length = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<u64>(bytes[3]) << 24;
    const u64 left = static_cast<u64>(stream.GetSize() - lengthAt - 4);
    // Room for what the stream holds, not for what the length claims.
    Bytes block((length < left ? length : left) + 1);
    if (!archive.ReadBlock(block.data(), length, name)) return false;
    Check(length <= left, "a block reads only what the stream holds");
    Echo echo;
    Check(echo.archive.WriteBlock(block.data(), length, name), "a block read can be written");
    Bytes back(block.size());
    Check(echo.Rewind().ReadBlock(back.data(), length, name) && back == block,
          "a written block reads back the same");
    return true;
}

bool ReadField(CStateArchive& archive, CMemoryStream& stream, i64 at) {
    // The name and the type byte tell which reader the field wants.
    CWideString name;
    u8 type = 0;
    if (!stream.Seek(at + 1) || !common::StreamReadString(stream, name) || stream.Read(&type, 1) != 1) return false;
    if (type == 0xC0) return BlockField(archive, stream, at, name);
    if (!stream.Seek(at)) return false;
    switch (type) {
    case 0x00: return Field<u8>(archive, name, &CStateArchive::WriteU8, &CStateArchive::ReadU8);
    case 0x01: return Field<u16>(archive, name, &CStateArchive::WriteU16, &CStateArchive::ReadU16);
    case 0x03: return Field<u32>(archive, name, &CStateArchive::WriteU32, &CStateArchive::ReadU32);
    case 0x07: return Field<u64>(archive, name, &CStateArchive::WriteU64, &CStateArchive::ReadU64);
    case 0x40: {
        // The same field read as a flag, then as a signed byte.
        if (!Field<bool>(archive, name, &CStateArchive::WriteBool, &CStateArchive::ReadBool)) return false;
        Check(stream.Seek(at), "the stream rewinds");
        return Field<i8>(archive, name, &CStateArchive::WriteI8, &CStateArchive::ReadI8);
    }
    case 0x41: return Field<i16>(archive, name, &CStateArchive::WriteI16, &CStateArchive::ReadI16);
    case 0x43: return Field<i32>(archive, name, &CStateArchive::WriteI32, &CStateArchive::ReadI32);
    case 0x47: return Field<i64>(archive, name, &CStateArchive::WriteI64, &CStateArchive::ReadI64);
    case 0x80: return TextField<CNarrowString>(archive, name);
    case 0x81: return TextField<CWideString>(archive, name);
    default: {
        u8 ignored = 0;
        Check(!archive.ReadU8(ignored, name), "a field of another type does not read as a byte");
        return false;
    }
    }
}

bool ReadMarker(CStateArchive& archive, u8 marker) {
    CWideString name;
    if (!archive.ReadMarker(CWideString(), marker, &name)) return false;
    Echo echo;
    Check(echo.archive.WriteMarker(name, marker) && echo.Rewind().ReadMarker(name, marker),
          "a written marker reads back with its name");
    return true;
}

bool ReadRecord(CMemoryStream& stream, i64 at) {
    std::unique_ptr<CStringBase> text = common::StreamReadString(stream);
    if (!text) return false;
    // Into a string of the other kind the same record converts.
    const i64 end = stream.GetPosition();
    CNarrowString narrow;
    CWideString wide;
    Check(stream.Seek(at) && common::StreamReadString(stream, narrow) && stream.Seek(at) &&
              common::StreamReadString(stream, wide) && stream.GetPosition() == end,
          "a record reads into either kind of string");
    Echo echo;
    Check(common::StreamWriteString(echo.stream, *text) && echo.stream.Seek(0), "a record read can be written");
    std::unique_ptr<CStringBase> back = common::StreamReadString(echo.stream);
    Check(back && back->GetKind() == text->GetKind() && back->CompareString(*text) == 0,
          "a written record reads back the same");
    return true;
}

}  // namespace

bool LoadInput(const u8* data, size_t size) {
    if (size == 0) return false;
    Input input(data, size);
    CMemoryStream& stream = input.stream;
    CStateArchive archive(&stream);
    while (stream.GetPosition() < stream.GetSize()) {
        const i64 at = stream.GetPosition();
        u8 lead = 0;
        if (stream.Read(&lead, 1) != 1 || !stream.Seek(at)) return false;
        bool ok = false;
        if (lead == common::kMarkerBegin || lead == common::kMarkerEnd) {
            ok = ReadMarker(archive, lead);
        } else if (lead == common::kFieldTag) {
            ok = ReadField(archive, stream, at);
        } else {
            ok = ReadRecord(stream, at);
        }
        if (!ok) return false;
    }
    return true;
}

}  // namespace fuzz
