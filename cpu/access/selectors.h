// First-use selectors of the real-mode, protected-mode and virtual-8086
// accessor sets. The installers put them in the slots; on its first call a
// selector stores the generic form of its slot (the checked path through
// the Operand form, the generic POP and PUSH, the checked stack accessor)
// and performs the access through it, so every later call through the slot
// reaches the generic form. Each selector is its own routine (the sets are
// told apart by identity); specialised forms join family by family, each
// through the differential harness. The word and dword POP and PUSH slots
// and the stack accessors at an explicit offset take the forms of the
// last-stack-page caches whenever those fit (cpu/access/stack_cache.h); the
// RMW read selectors install the pair of the RMW page cache in both RMW
// slots of their width whenever it fits (cpu/access/rmw_forms.h).
#pragma once

#include "cpu/access/access.h"
#include "cpu/access/write_forms.h"
#include "cpu/access/read_forms.h"
#include "cpu/access/rmw_forms.h"
#include "cpu/access/stack_cache.h"
#include "cpu/core/state.h"
#include "cpu/paging/paging.h"
#include "foundation/types.h"

namespace x86select {

enum Set { kReal, kProt, kV86 };

// A data slot of the operand's segment.
template <X86AccessorFn X86SegmentRegister::*Slot, X86AccessorFn Generic, Set>
bool OperandSlot() {
    X86Operand.segment->*Slot = Generic;
    return Generic();
}

// A POP or PUSH slot of SS; Cached, when given, while the stack forms fit.
template <X86AccessorFn X86SegmentRegister::*Slot, X86AccessorFn Generic, Set, X86AccessorFn Cached = nullptr>
bool StackSlot() {
    const X86AccessorFn form = Cached != nullptr && X86StackFormsFit() ? Cached : Generic;
    X86SegSs.*Slot = form;
    return form();
}

// A read half and the write half that consumes its target, together: the
// pair of the RMW page cache while it fits, else the generic pair.
template <X86AccessorFn X86SegmentRegister::*ReadSlot, X86AccessorFn Read, X86AccessorFn X86SegmentRegister::*WriteSlot,
          X86AccessorFn Write, Set, X86AccessorFn CachedRead, X86AccessorFn CachedWrite>
bool RmwSlots() {
    X86SegmentRegister* segment = X86Operand.segment;
    const bool cached = X86RmwFormsFit();
    segment->*ReadSlot = cached ? CachedRead : Read;
    segment->*WriteSlot = cached ? CachedWrite : Write;
    X86RmwTarget.cacheEntry = nullptr;
    return (segment->*ReadSlot)();
}

// A stack accessor pointer at an explicit SS offset: the cached form while
// the stack forms fit.
template <typename Fn, Fn X86CpuState::*Pointer, Fn Generic, Set, Fn Cached, typename... Args>
bool StackPointer(emu::CX86CpuCore* cpu, u32 offset, Args... args) {
    const Fn form = X86StackFormsFit() ? Cached : Generic;
    g_x86.*Pointer = form;
    return form(cpu, offset, args...);
}

using S = X86SegmentRegister;

}  // namespace x86select


// ---- data slots (X86Operand)
inline constexpr X86AccessorFn MemReadByteSelectReal = X86ReadSelectByteReal;
inline constexpr X86AccessorFn MemReadByteSelectProt = X86ReadSelectByteProt;
inline constexpr X86AccessorFn MemReadByteSelectV86 = X86ReadSelectByteV86;
inline constexpr X86AccessorFn MemReadWordSelectReal = X86ReadSelectWordReal;
inline constexpr X86AccessorFn MemReadWordSelectProt = X86ReadSelectWordProt;
inline constexpr X86AccessorFn MemReadWordSelectV86 = X86ReadSelectWordV86;
inline constexpr X86AccessorFn MemReadDwordSelectReal = X86ReadSelectDwordReal;
inline constexpr X86AccessorFn MemReadDwordSelectProt = X86ReadSelectDwordProt;
inline constexpr X86AccessorFn MemReadDwordSelectV86 = X86ReadSelectDwordV86;
inline constexpr X86AccessorFn MemReadQwordSelectReal = X86ReadSelectQwordReal;
inline constexpr X86AccessorFn MemReadQwordSelectProt = X86ReadSelectQwordProt;
inline constexpr X86AccessorFn MemReadQwordSelectV86 = X86ReadSelectQwordV86;
// The write selectors: cpu/access/write_forms.h.
inline constexpr X86AccessorFn MemRmwReadByteSelectReal =
    x86select::RmwSlots<&x86select::S::RmwReadByte, MemRmwReadByteOperand, &x86select::S::RmwWriteByte,
                        MemRmwWriteByteOperand, x86select::kReal,
                        MemRmwReadByteSegCached, MemRmwWriteByteSegCached>;
inline constexpr X86AccessorFn MemRmwReadByteSelectProt =
    x86select::RmwSlots<&x86select::S::RmwReadByte, MemRmwReadByteOperand, &x86select::S::RmwWriteByte,
                        MemRmwWriteByteOperand, x86select::kProt,
                        MemRmwReadByteSegCached, MemRmwWriteByteSegCached>;
inline constexpr X86AccessorFn MemRmwReadByteSelectV86 =
    x86select::RmwSlots<&x86select::S::RmwReadByte, MemRmwReadByteOperand, &x86select::S::RmwWriteByte,
                        MemRmwWriteByteOperand, x86select::kV86,
                        MemRmwReadByteSegCached, MemRmwWriteByteSegCached>;
inline constexpr X86AccessorFn MemRmwReadWordSelectReal =
    x86select::RmwSlots<&x86select::S::RmwReadWord, MemRmwReadWordOperand, &x86select::S::RmwWriteWord,
                        MemRmwWriteWordOperand, x86select::kReal,
                        MemRmwReadWordSegCached, MemRmwWriteWordSegCached>;
inline constexpr X86AccessorFn MemRmwReadWordSelectProt =
    x86select::RmwSlots<&x86select::S::RmwReadWord, MemRmwReadWordOperand, &x86select::S::RmwWriteWord,
                        MemRmwWriteWordOperand, x86select::kProt,
                        MemRmwReadWordSegCached, MemRmwWriteWordSegCached>;
inline constexpr X86AccessorFn MemRmwReadWordSelectV86 =
    x86select::RmwSlots<&x86select::S::RmwReadWord, MemRmwReadWordOperand, &x86select::S::RmwWriteWord,
                        MemRmwWriteWordOperand, x86select::kV86,
                        MemRmwReadWordSegCached, MemRmwWriteWordSegCached>;
inline constexpr X86AccessorFn MemRmwReadDwordSelectReal =
    x86select::RmwSlots<&x86select::S::RmwReadDword, MemRmwReadDwordOperand, &x86select::S::RmwWriteDword,
                        MemRmwWriteDwordOperand, x86select::kReal,
                        MemRmwReadDwordSegCached, MemRmwWriteDwordSegCached>;
inline constexpr X86AccessorFn MemRmwReadDwordSelectProt =
    x86select::RmwSlots<&x86select::S::RmwReadDword, MemRmwReadDwordOperand, &x86select::S::RmwWriteDword,
                        MemRmwWriteDwordOperand, x86select::kProt,
                        MemRmwReadDwordSegCached, MemRmwWriteDwordSegCached>;
inline constexpr X86AccessorFn MemRmwReadDwordSelectV86 =
    x86select::RmwSlots<&x86select::S::RmwReadDword, MemRmwReadDwordOperand, &x86select::S::RmwWriteDword,
                        MemRmwWriteDwordOperand, x86select::kV86,
                        MemRmwReadDwordSegCached, MemRmwWriteDwordSegCached>;

// ---- SS pop and push slots (X86Operand.value)
inline constexpr X86AccessorFn MemPopWordSelectReal =
    x86select::StackSlot<&x86select::S::PopWord, MemPopWord, x86select::kReal, MemPopWordSsCached>;
inline constexpr X86AccessorFn MemPopWordSelectProt =
    x86select::StackSlot<&x86select::S::PopWord, MemPopWord, x86select::kProt, MemPopWordSsCached>;
inline constexpr X86AccessorFn MemPopWordSelectV86 =
    x86select::StackSlot<&x86select::S::PopWord, MemPopWord, x86select::kV86, MemPopWordSsCached>;
inline constexpr X86AccessorFn MemPopDwordSelectReal =
    x86select::StackSlot<&x86select::S::PopDword, MemPopDword, x86select::kReal, MemPopDwordSsCached>;
inline constexpr X86AccessorFn MemPopDwordSelectProt =
    x86select::StackSlot<&x86select::S::PopDword, MemPopDword, x86select::kProt, MemPopDwordSsCached>;
inline constexpr X86AccessorFn MemPopDwordSelectV86 =
    x86select::StackSlot<&x86select::S::PopDword, MemPopDword, x86select::kV86, MemPopDwordSsCached>;
inline constexpr X86AccessorFn MemPushWordSelectReal =
    x86select::StackSlot<&x86select::S::PushWord, MemPushWord, x86select::kReal, MemPushWordSsCached>;
inline constexpr X86AccessorFn MemPushWordSelectProt =
    x86select::StackSlot<&x86select::S::PushWord, MemPushWord, x86select::kProt, MemPushWordSsCached>;
inline constexpr X86AccessorFn MemPushWordSelectV86 =
    x86select::StackSlot<&x86select::S::PushWord, MemPushWord, x86select::kV86, MemPushWordSsCached>;
inline constexpr X86AccessorFn MemPushDwordSelectReal =
    x86select::StackSlot<&x86select::S::PushDword, MemPushDword, x86select::kReal, MemPushDwordSsCached>;
inline constexpr X86AccessorFn MemPushDwordSelectProt =
    x86select::StackSlot<&x86select::S::PushDword, MemPushDword, x86select::kProt, MemPushDwordSsCached>;
inline constexpr X86AccessorFn MemPushDwordSelectV86 =
    x86select::StackSlot<&x86select::S::PushDword, MemPushDword, x86select::kV86, MemPushDwordSsCached>;

// ---- stack accessors at an explicit SS offset (X86Stack*At)
inline constexpr X86StackReadWordFn MemReadStackWordSelectReal =
    x86select::StackPointer<X86StackReadWordFn, &X86CpuState::X86StackReadWordAt, MemReadStackWordChecked,
                            x86select::kReal, MemReadStackWordCached, u16*>;
inline constexpr X86StackReadWordFn MemReadStackWordSelectProt =
    x86select::StackPointer<X86StackReadWordFn, &X86CpuState::X86StackReadWordAt, MemReadStackWordChecked,
                            x86select::kProt, MemReadStackWordCached, u16*>;
inline constexpr X86StackReadWordFn MemReadStackWordSelectV86 =
    x86select::StackPointer<X86StackReadWordFn, &X86CpuState::X86StackReadWordAt, MemReadStackWordChecked,
                            x86select::kV86, MemReadStackWordCached, u16*>;
inline constexpr X86StackWriteWordFn MemWriteStackWordSelectReal =
    x86select::StackPointer<X86StackWriteWordFn, &X86CpuState::X86StackWriteWordAt, MemWriteStackWordChecked,
                            x86select::kReal, MemWriteStackWordCached, u16>;
inline constexpr X86StackWriteWordFn MemWriteStackWordSelectProt =
    x86select::StackPointer<X86StackWriteWordFn, &X86CpuState::X86StackWriteWordAt, MemWriteStackWordChecked,
                            x86select::kProt, MemWriteStackWordCached, u16>;
inline constexpr X86StackWriteWordFn MemWriteStackWordSelectV86 =
    x86select::StackPointer<X86StackWriteWordFn, &X86CpuState::X86StackWriteWordAt, MemWriteStackWordChecked,
                            x86select::kV86, MemWriteStackWordCached, u16>;
inline constexpr X86StackReadDwordFn MemReadStackDwordSelectReal =
    x86select::StackPointer<X86StackReadDwordFn, &X86CpuState::X86StackReadDwordAt, MemReadStackDwordChecked,
                            x86select::kReal, MemReadStackDwordCached, u32*>;
inline constexpr X86StackReadDwordFn MemReadStackDwordSelectProt =
    x86select::StackPointer<X86StackReadDwordFn, &X86CpuState::X86StackReadDwordAt, MemReadStackDwordChecked,
                            x86select::kProt, MemReadStackDwordCached, u32*>;
inline constexpr X86StackReadDwordFn MemReadStackDwordSelectV86 =
    x86select::StackPointer<X86StackReadDwordFn, &X86CpuState::X86StackReadDwordAt, MemReadStackDwordChecked,
                            x86select::kV86, MemReadStackDwordCached, u32*>;
inline constexpr X86StackWriteDwordFn MemWriteStackDwordSelectReal =
    x86select::StackPointer<X86StackWriteDwordFn, &X86CpuState::X86StackWriteDwordAt, MemWriteStackDwordChecked,
                            x86select::kReal, MemWriteStackDwordCached, u32>;
inline constexpr X86StackWriteDwordFn MemWriteStackDwordSelectProt =
    x86select::StackPointer<X86StackWriteDwordFn, &X86CpuState::X86StackWriteDwordAt, MemWriteStackDwordChecked,
                            x86select::kProt, MemWriteStackDwordCached, u32>;
inline constexpr X86StackWriteDwordFn MemWriteStackDwordSelectV86 =
    x86select::StackPointer<X86StackWriteDwordFn, &X86CpuState::X86StackWriteDwordAt, MemWriteStackDwordChecked,
                            x86select::kV86, MemWriteStackDwordCached, u32>;
inline constexpr X86StackReadQwordFn MemReadStackQwordSelectReal =
    x86select::StackPointer<X86StackReadQwordFn, &X86CpuState::X86StackReadQwordAt, MemReadStackQwordChecked,
                            x86select::kReal, MemReadStackQwordCached, u64*>;
inline constexpr X86StackReadQwordFn MemReadStackQwordSelectProt =
    x86select::StackPointer<X86StackReadQwordFn, &X86CpuState::X86StackReadQwordAt, MemReadStackQwordChecked,
                            x86select::kProt, MemReadStackQwordCached, u64*>;
inline constexpr X86StackReadQwordFn MemReadStackQwordSelectV86 =
    x86select::StackPointer<X86StackReadQwordFn, &X86CpuState::X86StackReadQwordAt, MemReadStackQwordChecked,
                            x86select::kV86, MemReadStackQwordCached, u64*>;
inline constexpr X86StackWriteQwordFn MemWriteStackQwordSelectReal =
    x86select::StackPointer<X86StackWriteQwordFn, &X86CpuState::X86StackWriteQwordAt, MemWriteStackQwordChecked,
                            x86select::kReal, MemWriteStackQwordCached, u64>;
inline constexpr X86StackWriteQwordFn MemWriteStackQwordSelectProt =
    x86select::StackPointer<X86StackWriteQwordFn, &X86CpuState::X86StackWriteQwordAt, MemWriteStackQwordChecked,
                            x86select::kProt, MemWriteStackQwordCached, u64>;
inline constexpr X86StackWriteQwordFn MemWriteStackQwordSelectV86 =
    x86select::StackPointer<X86StackWriteQwordFn, &X86CpuState::X86StackWriteQwordAt, MemWriteStackQwordChecked,
                            x86select::kV86, MemWriteStackQwordCached, u64>;
