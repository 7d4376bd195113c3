// Reads of the inner-level stacks from the current TSS and the register
// image of a 16-bit TSS.
#include "cpu/paging/paging.h"
#include "cpu/system/system.h"
#include "cpu/system/system_steps.h"

using namespace x86sys;

namespace {
// #TS with the task register's selector.
bool TssLimitFault(u8 ext) { return TsFault(static_cast<u16>(SelectorCode(X86Tr.Selector) + ext)); }
}  // namespace

// The outputs are written only after all reads have succeeded, so a false return leaves *ss and
// *sp as they were. Only levels 0 to 2 have a stack slot in the TSS.
bool X86GetTssStack(u8 level, u16* ss, u32* sp, u8 ext) {
    if (NullSelector(X86Tr.Selector) || level > 2) return GpFault(0);
    const u32 base = static_cast<u32>(X86Tr.Base);
    // The limit must cover the last byte of SSn: for level 1, ESP1 is at 12 and SS1 at 16-17, so a
    // limit below 17 faults.
    if (X86Tr.Attributes & kSegBig) {
        // ESPn at 4 + 8n, SSn at 8 + 8n.
        if (level * 8u + 9 > X86Tr.Limit) return TssLimitFault(ext);
        u32 stackPointer;
        u16 selector;
        if (!MemSystemReadDword(base + level * 8u + 4, &stackPointer, true)) return false;
        if (!MemSystemReadWord(base + level * 8u + 8, &selector, true)) return false;
        *sp = stackPointer;
        *ss = selector;
        return true;
    }
    // SPn at 2 + 4n, SSn right after it.
    if (level * 4u + 5 > X86Tr.Limit) return TssLimitFault(ext);
    // One dword read fetches both words: for level 1 it covers bytes 6-9, SP1 in the low half and
    // SS1 in the high half.
    u32 pair;
    if (!MemSystemReadDword(base + level * 4u + 2, &pair, true)) return false;
    *sp = pair & 0xFFFF;
    *ss = static_cast<u16>(pair >> 16);
    return true;
}

// A nonzero ist picks the slot and level is then ignored. With ist 0, level 2 reads RSP2 at offset
// 20.
bool X86GetTss64Stack(u8 level, u64* rsp, u8 ext, u8 ist) {
    if (NullSelector(X86Tr.Selector)) return GpFault(0);
    u32 offset;
    if (ist != 0) {
        // IST1-IST7 at 0x24-0x54.
        offset = (ist & 7u) * 8 + 0x1C;
        // The slot is eight bytes long, so offset + 7 is its last byte.
        if (offset + 7 > X86Tr.Limit) return TssLimitFault(ext);
    } else {
        if (level > 2) return GpFault(0);
        offset = level * 8u + 4;
        if (offset + 7 > X86Tr.Limit) return TssLimitFault(ext);
    }
    u64 value;
    if (!MemSystemReadQwordPae(X86Tr.Base + offset, &value, true)) return false;
    *rsp = value;
    return true;
}

// Words keep their TSS offsets in the buffer, where LoadTask16 looks for them. Bytes 14-43 are
// filled, so the buffer needs at least 44 bytes. The limit is checked by X86TaskSwitch before the
// call.
bool X86ReadTss16State(u32 base, u8* buffer) {
    for (u32 at = 14; at <= 42; at += 2) {
        u16 word;
        if (!MemSystemReadWord(base + at, &word, true)) return false;
        buffer[at] = static_cast<u8>(word);
        buffer[at + 1] = static_cast<u8>(word >> 8);
    }
    return true;
}

// Saves bytes 14-41; the LDT selector at 42 is not written. A failing write leaves the earlier
// words stored.
bool X86WriteTss16State(u32 base, u32 kind) {
    u16 flags = static_cast<u16>(X86Rflags);
    // IRET clears NT in the saved image only; the live flags stay as they are.
    if (kind == kTaskSwitchIret) flags &= ~0x4000;
    const u16 words[14] = {static_cast<u16>(X86Rip), flags,
                           static_cast<u16>(X86Gpr[0]), static_cast<u16>(X86Gpr[1]),
                           static_cast<u16>(X86Gpr[2]), static_cast<u16>(X86Gpr[3]),
                           static_cast<u16>(X86Gpr[4]), static_cast<u16>(X86Gpr[5]),
                           static_cast<u16>(X86Gpr[6]), static_cast<u16>(X86Gpr[7]),
                           X86SegEs.Selector,           X86SegCs.Selector,
                           X86SegSs.Selector,           X86SegDs.Selector};
    for (u32 i = 0; i < 14; ++i) {
        if (!MemSystemWriteWord(base + 14 + 2 * i, words[i], true)) return false;
    }
    return true;
}
