// Field tables for device state. A device keeps its saved registers in one
// plain struct and describes them once in a table (tag, type, place, reset
// value); save, load, reset and the register dump all walk that table, so a
// field cannot be saved without being reset, or the reverse. Values are
// written one by one in the archive's little-endian encoding; doubles go as
// 8-byte blocks holding their IEEE image, low byte first.
#pragma once

#include <cstddef>

#include "foundation/types.h"

namespace common {
class CStateArchive;
class CStringListBase;
}  // namespace common

namespace emu {

enum class FieldType : u8 { kU8, kU16, kU32, kU64, kI32, kI64, kBool, kF64, kBlock };

struct StateField {
    const char* tag;
    FieldType type;
    size_t offset;   // into the register struct
    size_t size;     // bytes of the member (kBlock: the block length)
    i64 reset = 0;   // value at reset; doubles take it as an integer, blocks are zeroed
    double resetF64 = 0.0;
};

template <size_t N>
constexpr size_t FieldCount(const StateField (&)[N]) {
    return N;
}

// false at the first writer that fails.
bool SaveFields(common::CStateArchive* archive, const void* regs, const StateField* table, size_t count);
// Reads the fields in order into regs; answers the tag of the first field
// that is missing or mistyped, null when all were read.
const char* LoadFields(common::CStateArchive* archive, void* regs, const StateField* table, size_t count);
void ResetFields(void* regs, const StateField* table, size_t count);
// One "TAG = value" line per field (blocks in hexadecimal bytes).
void DumpFields(const void* regs, const StateField* table, size_t count, common::CStringListBase* list);

}  // namespace emu
