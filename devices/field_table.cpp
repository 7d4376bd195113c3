/*
 * Walks a table of field descriptions to reset a device's record, write it to an archive, read it
 * back or print it, so that one table fixes both content and order of the saved section. Scalar
 * members travel as a u64: GetMember widens them and SetMember cuts them to the member's width,
 * while blocks are copied directly. Save and LoadTable must treat a kind alike, since the archive
 * is read in table order. LoadTable serves both Load and LoadValues and stores members as it goes,
 * so a failed load leaves the record partly filled.
 */
#include "devices/field_table.h"

#include <cstring>
#include <vector>

#include "foundation/lists.h"
#include "foundation/state_archive.h"
#include "foundation/strings.h"
#include "framework/emu_object.h"

namespace emu::fields {

namespace {

using common::CNarrowString;

// Copies up to 8 bytes into the low end of a zeroed u64, so the result is zero-extended for signed
// members too: an i16 of -1 comes back as 0xFFFF. This relies on a little-endian host, where the
// first byte copied is the lowest.
u64 GetMember(const void* record, const Field& f) {
    u64 value = 0;
    std::memcpy(&value, static_cast<const u8*>(record) + f.offset, f.width < 8 ? f.width : 8);
    return value;
}

// Stores the low bytes that fit the member and drops the rest without a check. LoadTable refuses
// integers that would lose bits before it gets here.
void SetMember(void* record, const Field& f, u64 value) {
    std::memcpy(static_cast<u8*>(record) + f.offset, &value, f.width < 8 ? f.width : 8);
}

void Refuse(CEmuObject* owner, const char* tag, const char* problem) {
    // LoadValues passes no owner, which is what keeps it silent.
    if (owner)
        owner->PrintError("[ERROR] Device \"%s\" state: field \"%s\" %s", owner->GetName().c_str(), tag, problem);
}

// Bytes of an integer kind in the archive; 0 for the others.
u32 SavedBytes(Kind kind) {
    // The 0 for Bool, Double and the kinds without a plain integer switches off LoadTable's range
    // check, because no width is below 0.
    switch (kind) {
    case Kind::U8: return 1;
    case Kind::U16: return 2;
    case Kind::U32:
    case Kind::I32: return 4;
    case Kind::U64:
    case Kind::I64: return 8;
    default: return 0;
    }
}

// True for the kinds that fit the u64 path of GetMember and SetMember. A queue stays out because
// its offset is an index and not a byte position, a block because it may be longer than 8 bytes.
bool HasValue(Kind kind) {
    return kind != Kind::Begin && kind != Kind::End && kind != Kind::Version && kind != Kind::Queue &&
           kind != Kind::Block && kind != Kind::Packed;
}

// The bytes of a packed block from its members, and back.
void Pack(const Field& f, const void* record, u8* block) {
    std::memset(block, 0, f.width);
    for (const Part& p : f.parts) std::memcpy(block + p.at, static_cast<const u8*>(record) + p.offset, p.width);
}

void Unpack(const Field& f, const u8* block, void* record) {
    for (const Part& p : f.parts) std::memcpy(static_cast<u8*>(record) + p.offset, block + p.at, p.width);
}

}  // namespace

// Markers, the version and queues match no branch and are passed over. A member that has two rows
// ends with the value of the later one.
void Reset(Table table, void* record) {
    for (const Field& f : table) {
        if (f.kept) continue;
        if (f.kind == Kind::Block)
            std::memset(static_cast<u8*>(record) + f.offset, static_cast<int>(f.reset & 0xFF), f.width);
        else if (f.kind == Kind::Packed)
            for (const Part& p : f.parts) std::memset(static_cast<u8*>(record) + p.offset, 0, p.width);
        else if (HasValue(f.kind))
            SetMember(record, f, f.reset);
    }
}

bool Save(common::CStateArchive* archive, Table table, const void* record, const QueueView* queues) {
    if (!archive) return false;
    for (const Field& f : table) {
        const CNarrowString tag(f.tag);
        const u64 v = HasValue(f.kind) ? GetMember(record, f) : 0;
        bool ok = false;
        switch (f.kind) {
        case Kind::Begin:
            ok = archive->WriteMarker(tag, common::kMarkerBegin);
            break;
        case Kind::End:
            ok = archive->WriteMarker(tag, common::kMarkerEnd);
            break;
        case Kind::Version: {
            const u8 zero = 0;
            ok = archive->WriteU8(zero, tag);
            break;
        }
        case Kind::U8: {
            // A wider member loses its upper bytes in this cast: 0x4760 saved as U8 is written as
            // 0x60.
            const u8 x = static_cast<u8>(v);
            ok = archive->WriteU8(x, tag);
            break;
        }
        case Kind::U16: {
            const u16 x = static_cast<u16>(v);
            ok = archive->WriteU16(x, tag);
            break;
        }
        case Kind::U32: {
            const u32 x = static_cast<u32>(v);
            ok = archive->WriteU32(x, tag);
            break;
        }
        case Kind::U64:
            ok = archive->WriteU64(v, tag);
            break;
        case Kind::I32: {
            // Going through u32 keeps the bit pattern, so an i32 of -1 is written as -1. A 2-byte
            // member holding 0xFFFF arrives zero-extended and is written as 65535.
            const i32 x = static_cast<i32>(static_cast<u32>(v));
            ok = archive->WriteI32(x, tag);
            break;
        }
        case Kind::I64: {
            const i64 x = static_cast<i64>(v);
            ok = archive->WriteI64(x, tag);
            break;
        }
        case Kind::Bool: {
            const bool x = v != 0;
            ok = archive->WriteBool(x, tag);
            break;
        }
        case Kind::Block:
            ok = archive->WriteBlock(static_cast<const u8*>(record) + f.offset, f.width, tag);
            break;
        case Kind::Packed: {
            std::vector<u8> block(f.width);
            Pack(f, record, block.data());
            ok = archive->WriteBlock(block.data(), f.width, tag);
            break;
        }
        case Kind::Double: {
            u8 image[8];
            // The shifts fix the order at lowest byte first: 1.0 has the image 0x3FF0000000000000
            // and is written as six zero bytes, then F0 and 3F.
            for (int i = 0; i < 8; ++i) image[i] = static_cast<u8>(v >> (8 * i));
            ok = archive->WriteBlock(image, 8, tag);
            break;
        }
        case Kind::Queue: {
            // For a queue the offset picks the view. Without a queues array the queue counts as
            // empty and a size of 0 is written.
            const QueueView q = queues ? queues[f.offset] : QueueView{};
            if (f.sizeKind == Kind::I32) {
                const i32 size = static_cast<i32>(q.size);
                ok = archive->WriteI32(size, tag);
            } else {
                const u32 size = static_cast<u32>(q.size);
                ok = archive->WriteU32(size, tag);
            }
            // An empty queue has no byte block. LoadTable skips the block for a size of 0 in the
            // same way, so the two must change together.
            if (ok && q.size != 0) ok = archive->WriteBlock(q.data, q.size, CNarrowString(f.dataTag));
            break;
        }
        }
        if (!ok) return false;
    }
    return true;
}

namespace {

// Load's walk; *failed gets the tag of the field that refused the state.
bool LoadTable(common::CStateArchive* archive, Table table, void* record, std::vector<u8>* staged,
               const i64* limits, CEmuObject* owner, const char** failed) {
    // Inside the switch, continue means that the field is finished, while break leads to the ok
    // test below. A failed read therefore breaks with ok still false and is refused there.
    for (const Field& f : table) {
        *failed = f.tag;
        const CNarrowString tag(f.tag);
        bool ok = false;
        u64 v = 0;
        switch (f.kind) {
        case Kind::Begin:
            if (archive->ReadMarker(tag, common::kMarkerBegin)) continue;
            Refuse(owner, f.tag, "section not found");
            return false;
        case Kind::End:
            if (archive->ReadMarker(tag, common::kMarkerEnd)) continue;
            Refuse(owner, f.tag, "section end not found");
            return false;
        case Kind::Version: {
            u8 x = 0;
            if (!archive->ReadU8(x, tag)) break;
            if (x == 0) continue;
            Refuse(owner, f.tag, "is not 0");
            return false;
        }
        case Kind::U8: {
            u8 x = 0;
            ok = archive->ReadU8(x, tag);
            v = x;
            break;
        }
        case Kind::U16: {
            u16 x = 0;
            ok = archive->ReadU16(x, tag);
            v = x;
            break;
        }
        case Kind::U32: {
            u32 x = 0;
            ok = archive->ReadU32(x, tag);
            v = x;
            break;
        }
        case Kind::U64:
            ok = archive->ReadU64(v, tag);
            break;
        case Kind::I32: {
            i32 x = 0;
            ok = archive->ReadI32(x, tag);
            // Sign extension keeps a negative value right in an 8-byte member. In a 2-byte member
            // it makes -1 fail the range check below, while 65535, which Save writes for 0xFFFF,
            // passes.
            v = static_cast<u64>(static_cast<i64>(x));
            break;
        }
        case Kind::I64: {
            i64 x = 0;
            ok = archive->ReadI64(x, tag);
            v = static_cast<u64>(x);
            break;
        }
        case Kind::Bool: {
            bool x = false;
            ok = archive->ReadBool(x, tag);
            v = x ? 1 : 0;
            break;
        }
        case Kind::Block:
            // The bytes go straight into the record, so a field refused later cannot undo them. A
            // caller that must keep its old values on failure has to pass a copy.
            if (archive->ReadBlock(static_cast<u8*>(record) + f.offset, f.width, tag)) continue;
            break;
        case Kind::Packed: {
            std::vector<u8> block(f.width);
            if (!archive->ReadBlock(block.data(), f.width, tag)) break;
            Unpack(f, block.data(), record);
            continue;
        }
        case Kind::Double: {
            u8 image[8] = {};
            ok = archive->ReadBlock(image, 8, tag);
            for (int i = 0; i < 8; ++i) v |= static_cast<u64>(image[i]) << (8 * i);
            break;
        }
        case Kind::Queue: {
            i64 size = 0;
            if (f.sizeKind == Kind::I32) {
                i32 x = 0;
                if (!archive->ReadI32(x, tag)) break;
                size = x;
            } else {
                u32 x = 0;
                if (!archive->ReadU32(x, tag)) break;
                size = x;
            }
            // The size is checked before the buffer is allocated, so with limits given a damaged
            // size cannot claim a huge block. Without limits only the sign is checked, and without
            // staged buffers even an empty queue is refused.
            if (size < 0 || (limits && size > limits[f.offset]) || !staged) {
                *failed = f.tag;
                Refuse(owner, f.tag, "is out of range");
                return false;
            }
            std::vector<u8>& bytes = staged[f.offset];
            bytes.assign(static_cast<size_t>(size), 0);
            if (size != 0 && !archive->ReadBlock(bytes.data(), static_cast<u64>(size), CNarrowString(f.dataTag))) {
                *failed = f.dataTag;
                Refuse(owner, f.dataTag, "missing or of another length");
                return false;
            }
            continue;
        }
        }
        if (!ok) {
            Refuse(owner, f.tag, "missing or of another type");
            return false;
        }
        // A member narrower than its saved kind is saved zero-extended: a
        // value it cannot hold would be cut, and comes from a damaged file.
        if (f.width < SavedBytes(f.kind) && (v >> (8 * f.width)) != 0) {
            Refuse(owner, f.tag, "is out of range");
            return false;
        }
        SetMember(record, f, v);
    }
    *failed = nullptr;
    return true;
}

}  // namespace

// On false the record and the staged queues may already hold some of the new values, since the
// walk stops at the first refused field. The caller has to drop both, as LoadRecord does with its
// copy.
bool Load(common::CStateArchive* archive, Table table, void* record, std::vector<u8>* staged, const i64* limits,
          CEmuObject* owner) {
    if (!archive) return false;
    const char* failed = nullptr;
    return LoadTable(archive, table, record, staged, limits, owner, &failed);
}

const char* LoadValues(common::CStateArchive* archive, Table table, void* record) {
    // With no archive the walk does not start, so the table's first tag is reported as the one
    // that failed. Null would mean success.
    const char* failed = table.empty() ? "" : table.front().tag;
    if (!archive) return failed;
    return LoadTable(archive, table, record, nullptr, nullptr, nullptr, &failed) ? nullptr : failed;
}

bool NextIs(common::CStateArchive* archive, const char* tag) {
    common::CStream* stream = archive ? archive->GetStream() : nullptr;
    if (!stream || !tag) return false;
    const i64 position = stream->GetPosition();
    CNarrowString name;
    const bool found = archive->ReadMarker(CNarrowString(), common::kFieldTag, &name) &&
                       name.CompareString(CNarrowString(tag)) == 0;
    // Seek stands before found so that the stream goes back after a mismatch too; the other way
    // round, && would skip it. A failed seek answers false, because the field could no longer be
    // read from its start.
    return stream->Seek(position) && found;
}

void Dump(Table table, const void* record, const QueueView* queues, common::CStringListBase* out) {
    if (!out) return;
    for (const Field& f : table) {
        CNarrowString line;
        switch (f.kind) {
        case Kind::Begin:
        case Kind::End:
        case Kind::Version:
            continue;
        case Kind::Block:
        case Kind::Packed: {
            std::vector<u8> packed;
            const u8* p = static_cast<const u8*>(record) + f.offset;
            if (f.kind == Kind::Packed) {
                // The vector is declared outside this branch because p points into it while the
                // digits are printed.
                packed.resize(f.width);
                Pack(f, record, packed.data());
                p = packed.data();
            }
            line.Format("%s=", f.tag);
            // Shows at most 32 bytes: a 40-byte block prints 64 digits and then the dots.
            for (u32 i = 0; i < f.width && i < 32; ++i) line.AppendFormat("%02X", p[i]);
            if (f.width > 32) line.Append("...");
            break;
        }
        case Kind::Queue:
            line.Format("%s=%llu", f.tag, static_cast<unsigned long long>(queues ? queues[f.offset].size : 0));
            break;
        case Kind::Double: {
            const u64 bits = GetMember(record, f);
            double d = 0;
            // The bits are copied, not converted. A cast would turn the image of 1.0 into a number
            // above 4e18.
            std::memcpy(&d, &bits, 8);
            line.Format("%s=%g", f.tag, d);
            break;
        }
        default:
            // GetMember zero-extends, so an i32 of -1 shows as FFFFFFFF.
            line.Format("%s=%llX", f.tag, static_cast<unsigned long long>(GetMember(record, f)));
            break;
        }
        out->Add(line);
    }
}

}  // namespace emu::fields
