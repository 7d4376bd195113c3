// Field tables for devices whose state holds byte queues, nested sections or
// fields saved narrower than they are kept. A device keeps its saved fields
// in one plain record and describes the whole section once: markers, the
// version, each field's tag, kind and reset value, and its queues. Save,
// load, reset and the debug dump walk that table. A load reads into a copy
// of the record and into staged queue bytes that the device checks before
// it takes them over, so a refused state changes nothing.
//
// A record may be the base of the class that owns it (the functions of
// machine/ keep their saved fields so); it is a plain struct either way.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "foundation/types.h"

namespace common {
class CStateArchive;
class CStringListBase;
}  // namespace common

namespace emu {

class CEmuObject;

namespace fields {

enum class Kind : u8 {
    Begin,    // section start marker named by the tag
    End,      // section end marker
    Version,  // "VER" u8, always 0
    U8,
    U16,
    U32,
    U64,
    I32,
    I64,
    Bool,
    Block,   // width bytes as one block
    Double,  // an IEEE double as an 8-byte little-endian block
    Queue,   // a size field, then the bytes as a block when not 0
    Packed,  // width bytes as one block, packed from members (parts)
};

// A member of a packed block: its width bytes stand at byte at of the
// block, in the record's (little-endian) order. Bytes no part covers save
// as 0 and are not read back.
struct Part {
    u32 offset;
    u32 width;
    u32 at;
};

struct Field {
    const char* tag;
    Kind kind;
    // Byte offset of the member in the record; for a queue, its index.
    u32 offset = 0;
    // Bytes of the member. A member wider than its saved kind saves its low
    // bytes and loads zero-extended (sign-extended for the signed kinds); a
    // narrower one saves zero-extended, and a load refuses a value it cannot
    // hold.
    u32 width = 0;
    // Value after reset; a block's fill byte; a double's bit image.
    u64 reset = 0;
    // Queues: the kind of the size field (U32 or I32) and the bytes' tag.
    Kind sizeKind = Kind::U32;
    const char* dataTag = nullptr;
    // Reset leaves the member as it is: its owner sets it (a register set up
    // with the configuration header, a value the board gives, one Start
    // computes).
    bool kept = false;
    // Packed blocks: the members, reset to 0 unless the field is kept.
    std::span<const Part> parts = {};
};

// Bytes of a queue as a save sees them.
struct QueueView {
    const u8* data = nullptr;
    u64 size = 0;
};

using Table = std::span<const Field>;

// Reset values into the record, but for kept fields; queues are the
// device's to empty.
void Reset(Table table, void* record);
// false at the first write that fails.
bool Save(common::CStateArchive* archive, Table table, const void* record, const QueueView* queues);
// Reads every field into record (a copy the caller commits on success) and
// every queue into staged[index]; a queue longer than limits[index] (or with
// a negative size) is refused. false with one error line on owner's console.
bool Load(common::CStateArchive* archive, Table table, void* record, std::vector<u8>* staged, const i64* limits,
          CEmuObject* owner);
// Load for tables without queues into a copy of *record, taken over only
// when all of it read.
template <class Record>
bool LoadRecord(common::CStateArchive* archive, Table table, Record* record, CEmuObject* owner) {
    Record loaded = *record;
    if (!Load(archive, table, &loaded, nullptr, nullptr, owner)) return false;
    *record = loaded;
    return true;
}
// Load for tables without queues, printing nothing: the tag of the first
// field that is missing, mistyped or refused, null when all were read.
const char* LoadValues(common::CStateArchive* archive, Table table, void* record);
// Whether the archive's next record is the field named tag; the stream is
// left where it was. A field added to a section after states were saved
// goes at its end and is read only when this finds it, so that the older
// states still load.
bool NextIs(common::CStateArchive* archive, const char* tag);
// One "TAG=value" line per field, hexadecimal; queues give their size.
void Dump(Table table, const void* record, const QueueView* queues, common::CStringListBase* out);

}  // namespace fields
}  // namespace emu

// A table row for member m of record type R.
#define ZAN_FIELD(R, tag, kind, m, reset) \
    emu::fields::Field { tag, emu::fields::Kind::kind, static_cast<u32>(offsetof(R, m)), sizeof(R::m), reset }
// A row that Reset leaves alone (Field::kept).
#define ZAN_FIELD_KEPT(R, tag, kind, m)                                                                     \
    emu::fields::Field {                                                                                    \
        tag, emu::fields::Kind::kind, static_cast<u32>(offsetof(R, m)), sizeof(R::m), 0, emu::fields::Kind::U32, \
            nullptr, true                                                                                   \
    }
// A packed block of bytes bytes from the parts (ZAN_PART rows); kept says
// whether Reset leaves its members.
#define ZAN_PACKED(tag, bytes, kept, parts) \
    emu::fields::Field { tag, emu::fields::Kind::Packed, 0, bytes, 0, emu::fields::Kind::U32, nullptr, kept, parts }
#define ZAN_PART(R, m, at) \
    emu::fields::Part { static_cast<u32>(offsetof(R, m)), sizeof(R::m), at }
#define ZAN_QUEUE(tag, sizeKind, index, dataTag) \
    emu::fields::Field { tag, emu::fields::Kind::Queue, index, 0, 0, emu::fields::Kind::sizeKind, dataTag }
#define ZAN_SECTION_BEGIN(name) \
    emu::fields::Field { name, emu::fields::Kind::Begin }
#define ZAN_SECTION_END(name) \
    emu::fields::Field { name, emu::fields::Kind::End }
#define ZAN_VERSION() \
    emu::fields::Field { "VER", emu::fields::Kind::Version }
