/*
 * Moves single fields of a memory image between the guest and the caller, relative to the operand
 * already decoded into X86Operand. Each accessor tests the code mode anew and takes either the
 * 64-bit linear or the checked segment path. Nothing is kept between calls, so the operand must
 * stay as decoded until the last field, and fields done before a fault are not undone here.
 */
#include "cpu/interp/frame/image_area.h"

#include "cpu/access/access.h"
#include "cpu/core/state.h"
#include "cpu/paging/paging.h"

namespace x86image {

namespace {

bool In64BitCode() { return X86LongSubMode > 0; }
u64 Linear(u32 at) { return X86Operand.linear + at; }
// The 32-bit sum wraps: offset 0xFFFFFFF0 with at 0x20 gives 0x10.
u32 Offset(u32 at) { return X86Operand.offset + at; }
X86SegmentRegister* Segment() { return X86Operand.segment; }

}  // namespace

bool ReadWord(u32 at, u16* out) {
    return In64BitCode() ? MemReadWord64(Linear(at), out) : MemReadWordChecked(Segment(), Offset(at), out);
}
bool ReadDword(u32 at, u32* out) {
    return In64BitCode() ? MemReadDword64(Linear(at), out) : MemReadDwordChecked(Segment(), Offset(at), out);
}
bool ReadQword(u32 at, u64* out) {
    return In64BitCode() ? MemReadQword64(Linear(at), out) : MemReadQwordChecked(Segment(), Offset(at), out);
}
// The buffer must hold the full 10 bytes, and 16 for the oword forms.
bool ReadTword(u32 at, u8* out) {
    return In64BitCode() ? MemReadTword64(Linear(at), out) : MemReadTwordChecked(Segment(), Offset(at), out);
}
bool ReadOword(u32 at, u8* out) {
    return In64BitCode() ? MemReadOword64(Linear(at), out) : MemReadOwordChecked(Segment(), Offset(at), out);
}
bool WriteWord(u32 at, u16 value) {
    return In64BitCode() ? MemWriteWord64(Linear(at), value) : MemWriteWordChecked(Segment(), Offset(at), value);
}
bool WriteDword(u32 at, u32 value) {
    return In64BitCode() ? MemWriteDword64(Linear(at), value) : MemWriteDwordChecked(Segment(), Offset(at), value);
}
bool WriteQword(u32 at, u64 value) {
    return In64BitCode() ? MemWriteQword64(Linear(at), value) : MemWriteQwordChecked(Segment(), Offset(at), value);
}
bool WriteTword(u32 at, const u8* bytes) {
    return In64BitCode() ? MemWriteTword64(Linear(at), bytes) : MemWriteTwordChecked(Segment(), Offset(at), bytes);
}
bool WriteOword(u32 at, const u8* bytes) {
    return In64BitCode() ? MemWriteOword64(Linear(at), bytes) : MemWriteOwordChecked(Segment(), Offset(at), bytes);
}

// The cast keeps the sum to 32 bits: base 0xFFFFF000 plus offset 0x2000 gives 0x1000. It accesses
// no memory.
u64 OperandLinear() { return In64BitCode() ? X86Operand.linear : static_cast<u32>(Segment()->Base + X86Operand.offset); }

}  // namespace x86image
