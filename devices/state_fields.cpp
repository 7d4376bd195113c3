#include "devices/state_fields.h"

#include <bit>
#include <cstring>

#include "foundation/lists.h"
#include "foundation/state_archive.h"
#include "foundation/strings.h"

namespace emu {

namespace {

template <typename T>
T Get(const void* regs, const StateField& f) {
    T value;
    std::memcpy(&value, static_cast<const u8*>(regs) + f.offset, sizeof(T));
    return value;
}

template <typename T>
void Put(void* regs, const StateField& f, T value) {
    std::memcpy(static_cast<u8*>(regs) + f.offset, &value, sizeof(T));
}

void EncodeF64(double value, u8 out[8]) {
    const u64 bits = std::bit_cast<u64>(value);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<u8>(bits >> (8 * i));
}

double DecodeF64(const u8 in[8]) {
    u64 bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<u64>(in[i]) << (8 * i);
    return std::bit_cast<double>(bits);
}

}  // namespace

bool SaveFields(common::CStateArchive* archive, const void* regs, const StateField* table, size_t count) {
    if (!archive) return false;
    for (size_t i = 0; i < count; ++i) {
        const StateField& f = table[i];
        const common::CNarrowString tag(f.tag);
        bool ok = false;
        switch (f.type) {
        case FieldType::kU8:
            ok = archive->WriteU8(Get<u8>(regs, f), tag);
            break;
        case FieldType::kU16:
            ok = archive->WriteU16(Get<u16>(regs, f), tag);
            break;
        case FieldType::kU32:
            ok = archive->WriteU32(Get<u32>(regs, f), tag);
            break;
        case FieldType::kU64:
            ok = archive->WriteU64(Get<u64>(regs, f), tag);
            break;
        case FieldType::kI32:
            ok = archive->WriteI32(Get<i32>(regs, f), tag);
            break;
        case FieldType::kI64:
            ok = archive->WriteI64(Get<i64>(regs, f), tag);
            break;
        case FieldType::kBool:
            ok = archive->WriteBool(Get<bool>(regs, f), tag);
            break;
        case FieldType::kF64: {
            u8 bytes[8];
            EncodeF64(Get<double>(regs, f), bytes);
            ok = archive->WriteBlock(bytes, 8, tag);
            break;
        }
        case FieldType::kBlock:
            ok = archive->WriteBlock(static_cast<const u8*>(regs) + f.offset, f.size, tag);
            break;
        }
        if (!ok) return false;
    }
    return true;
}

const char* LoadFields(common::CStateArchive* archive, void* regs, const StateField* table, size_t count) {
    if (!archive) return count ? table[0].tag : "";
    for (size_t i = 0; i < count; ++i) {
        const StateField& f = table[i];
        const common::CNarrowString tag(f.tag);
        bool ok = false;
        switch (f.type) {
        case FieldType::kU8: {
            u8 v = 0;
            if ((ok = archive->ReadU8(v, tag))) Put(regs, f, v);
            break;
        }
        case FieldType::kU16: {
            u16 v = 0;
            if ((ok = archive->ReadU16(v, tag))) Put(regs, f, v);
            break;
        }
        case FieldType::kU32: {
            u32 v = 0;
            if ((ok = archive->ReadU32(v, tag))) Put(regs, f, v);
            break;
        }
        case FieldType::kU64: {
            u64 v = 0;
            if ((ok = archive->ReadU64(v, tag))) Put(regs, f, v);
            break;
        }
        case FieldType::kI32: {
            i32 v = 0;
            if ((ok = archive->ReadI32(v, tag))) Put(regs, f, v);
            break;
        }
        case FieldType::kI64: {
            i64 v = 0;
            if ((ok = archive->ReadI64(v, tag))) Put(regs, f, v);
            break;
        }
        case FieldType::kBool: {
            bool v = false;
            if ((ok = archive->ReadBool(v, tag))) Put(regs, f, v);
            break;
        }
        case FieldType::kF64: {
            u8 bytes[8] = {};
            if ((ok = archive->ReadBlock(bytes, 8, tag))) Put(regs, f, DecodeF64(bytes));
            break;
        }
        case FieldType::kBlock:
            ok = archive->ReadBlock(static_cast<u8*>(regs) + f.offset, f.size, tag);
            break;
        }
        if (!ok) return f.tag;
    }
    return nullptr;
}

void ResetFields(void* regs, const StateField* table, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const StateField& f = table[i];
        switch (f.type) {
        case FieldType::kU8:
            Put(regs, f, static_cast<u8>(f.reset));
            break;
        case FieldType::kU16:
            Put(regs, f, static_cast<u16>(f.reset));
            break;
        case FieldType::kU32:
            Put(regs, f, static_cast<u32>(f.reset));
            break;
        case FieldType::kU64:
            Put(regs, f, static_cast<u64>(f.reset));
            break;
        case FieldType::kI32:
            Put(regs, f, static_cast<i32>(f.reset));
            break;
        case FieldType::kI64:
            Put(regs, f, f.reset);
            break;
        case FieldType::kBool:
            Put(regs, f, f.reset != 0);
            break;
        case FieldType::kF64:
            Put(regs, f, f.resetF64);
            break;
        case FieldType::kBlock:
            std::memset(static_cast<u8*>(regs) + f.offset, 0, f.size);
            break;
        }
    }
}

void DumpFields(const void* regs, const StateField* table, size_t count, common::CStringListBase* list) {
    if (!list) return;
    for (size_t i = 0; i < count; ++i) {
        const StateField& f = table[i];
        common::CNarrowString line;
        switch (f.type) {
        case FieldType::kU8:
            line.Format("%s = %02X", f.tag, static_cast<unsigned>(Get<u8>(regs, f)));
            break;
        case FieldType::kU16:
            line.Format("%s = %04X", f.tag, static_cast<unsigned>(Get<u16>(regs, f)));
            break;
        case FieldType::kU32:
            line.Format("%s = %08X", f.tag, Get<u32>(regs, f));
            break;
        case FieldType::kU64:
            line.Format("%s = %016llX", f.tag, static_cast<unsigned long long>(Get<u64>(regs, f)));
            break;
        case FieldType::kI32:
            line.Format("%s = %d", f.tag, Get<i32>(regs, f));
            break;
        case FieldType::kI64:
            line.Format("%s = %lld", f.tag, static_cast<long long>(Get<i64>(regs, f)));
            break;
        case FieldType::kBool:
            line.Format("%s = %d", f.tag, Get<bool>(regs, f) ? 1 : 0);
            break;
        case FieldType::kF64:
            line.Format("%s = %.6f", f.tag, Get<double>(regs, f));
            break;
        case FieldType::kBlock: {
            line.Format("%s =", f.tag);
            const u8* bytes = static_cast<const u8*>(regs) + f.offset;
            for (size_t b = 0; b < f.size; ++b) line.AppendFormat(" %02X", static_cast<unsigned>(bytes[b]));
            break;
        }
        }
        list->Add(line);
    }
}

}  // namespace emu
