// REP LODS, STOS and MOVS: one chunk of elements per call, sized by the
// cycle budget, with the count and the budget charged before the first
// element and given back for the elements a fault left undone. The caller
// repeats the instruction while the count register is not zero, so the
// runner can end the slice and take interrupts between chunks.
#include "cpu/access/access.h"
#include "cpu/paging/paging.h"
#include "cpu/system/body_helpers.h"
#include "cpu/system/system.h"

using namespace x86sys;

namespace {

enum class Rule {
    Budget,  // n = min(count, budget / c + 1)
    Min8,    // the budget rule, but never fewer than 8 (or the count)
    One,     // one element per call, always
};

// One body: the element width, its cost opcode, its
// chunk rule, the extra cost per element with DF set (MOVS), an element
// cap and the index registers it steps.
struct RepSpec {
    u32 width;
    u8 opcode;
    Rule rule;
    u32 dfExtra;
    u32 cap;
    bool source;
    bool destination;
};

bool Down() { return FlagSet(kFlagDf); }

// The chunk size for a count that is not zero; c is the cost of one
// element, divided through as at least 1.
u64 ChunkSize(Rule rule, u64 count, u32 c, u32 cap) {
    if (FlagSet(kFlagTf)) return 1;
    if (rule == Rule::Min8 && count <= 8) return count;
    const i64 divisor = c == 0 ? 1 : c;
    i64 q = static_cast<i64>(CpuCycleBudget) / divisor + 1;
    if (q < 1) q = 1;
    u64 n = count < static_cast<u64>(q) ? count : static_cast<u64>(q);
    if (rule == Rule::Min8 && n < 8) n = 8;
    if (cap != 0 && n > cap) n = cap;
    return n;
}

// A body's element operations. Single: one element at the current indices
// without touching a register. Run: up to n elements from the current
// indices, moving them per element done; answers how many were done and
// stops at a fault (Faulted()).
template <u32 A>
struct Indices {
    static void Step(const RepSpec& s, i64 elements) {
        const i64 delta = (Down() ? -elements : elements) * static_cast<i64>(s.width);
        if (s.source) AddReg<A>(kRegRsi, delta);
        if (s.destination) AddReg<A>(kRegRdi, delta);
    }
};

template <u32 A, typename Ops>
bool RunRep(const RepSpec& s) {
    const u64 count = Reg<A>(kRegRcx);
    const u32 c0 = OpcodeCost(s.opcode);
    auto clearUppers = [&s] {
        if (A != 32) return;
        ClearUpper(kRegRcx);
        if (s.source) ClearUpper(kRegRsi);
        if (s.destination) ClearUpper(kRegRdi);
    };
    if (count == 0) return true;
    if (X86OneElementMode || s.rule == Rule::One) {
        if (!Ops::Single()) return false;
        Indices<A>::Step(s, 1);
        ChargeCycles(c0);
        SetReg<A>(kRegRcx, count - 1);
        clearUppers();
        return true;
    }
    const bool tf = FlagSet(kFlagTf);
    u32 c = c0 + (Down() ? s.dfExtra : 0);
    u64 n;
    if (Ops::kBackwardCap && Down() && !tf) {
        // Backward REP MOVSD takes at most 64 elements and pays for the
        // page walks of a downward copy.
        c = c0 + (X86PagingOn ? 8 : 4);
        n = count < 64 ? count : 64;
    } else {
        if (Ops::kBackwardCap && tf) c = c0;
        n = ChunkSize(s.rule, count, c, s.cap);
    }
    SetReg<A>(kRegRcx, count - n);
    ChargeCycles(static_cast<i64>(n) * c);
    const u64 done = Ops::Run(s, n);
    if (done < n || Faulted()) {
        const u64 undone = n - done;
        ChargeCycles(-static_cast<i64>(undone) * c);
        SetReg<A>(kRegRcx, Reg<A>(kRegRcx) + undone);
        if (In64BitCode() && done > 0) clearUppers();
        return false;
    }
    clearUppers();
    return true;
}

// ---- element loops and runs

// Runs of a block routine: called again for what it left, one element by
// the single accessor when it made no progress without a fault (never an
// endless loop).
template <u32 A, typename Block, typename Single>
u64 RunBlocks(const RepSpec& s, u64 n, Block block, Single single) {
    u64 done = 0;
    while (done < n) {
        u64 chunk = n - done;
        if (chunk > 0x40000000) chunk = 0x40000000;
        u64 did = block(chunk);
        if (did == 0 && !Faulted()) did = single() ? 1 : 0;
        Indices<A>::Step(s, static_cast<i64>(did));
        done += did;
        if (Faulted()) break;
        if (did == 0) break;
    }
    return done;
}

template <u32 A, typename Single>
u64 RunElements(const RepSpec& s, u64 n, Single single) {
    for (u64 i = 0; i < n; ++i) {
        if (!single()) return i;
        Indices<A>::Step(s, 1);
    }
    return n;
}

// ---- the accumulator and the index addresses

template <u32 W>
void StoreAccumulator(u64 value) {
    u64& rax = X86Gpr[kRegRax];
    if constexpr (W == 1) rax = (rax & ~0xFFull) | (value & 0xFF);
    if constexpr (W == 2) rax = (rax & ~0xFFFFull) | (value & 0xFFFF);
    if constexpr (W == 4) rax = value & 0xFFFFFFFF;
    if constexpr (W == 8) rax = value;
}
template <u32 W>
u64 Accumulator() {
    return W == 8 ? X86Gpr[kRegRax] : X86Gpr[kRegRax] & ((1ull << (8 * W)) - 1);
}

template <u32 A>
u64 SourceLinear64() {
    return Reg<A>(kRegRsi) + SegmentBase64(SourceSegment());
}

// Element accessors by width.
template <u32 W>
bool ReadChecked(X86SegmentRegister* s, u32 offset, u64* out) {
    bool ok;
    if constexpr (W == 1) {
        u8 v;
        ok = MemReadByteChecked(s, offset, &v);
        *out = v;
    } else if constexpr (W == 2) {
        u16 v;
        ok = MemReadWordChecked(s, offset, &v);
        *out = v;
    } else if constexpr (W == 4) {
        u32 v;
        ok = MemReadDwordChecked(s, offset, &v);
        *out = v;
    } else {
        ok = MemReadQwordChecked(s, offset, out);
    }
    return ok;
}
template <u32 W>
bool Read64(u64 linear, u64* out) {
    bool ok;
    if constexpr (W == 1) {
        u8 v;
        ok = MemReadByte64(linear, &v);
        *out = v;
    } else if constexpr (W == 2) {
        u16 v;
        ok = MemReadWord64(linear, &v);
        *out = v;
    } else if constexpr (W == 4) {
        u32 v;
        ok = MemReadDword64(linear, &v);
        *out = v;
    } else {
        ok = MemReadQword64(linear, out);
    }
    return ok;
}
template <u32 W>
bool WriteChecked(X86SegmentRegister* s, u32 offset, u64 value) {
    if constexpr (W == 1) return MemWriteByteChecked(s, offset, static_cast<u8>(value));
    if constexpr (W == 2) return MemWriteWordChecked(s, offset, static_cast<u16>(value));
    if constexpr (W == 4) return MemWriteDwordChecked(s, offset, static_cast<u32>(value));
    if constexpr (W == 8) return MemWriteQwordChecked(s, offset, value);
}
template <u32 W>
bool Write64(u64 linear, u64 value) {
    if constexpr (W == 1) return MemWriteByte64(linear, static_cast<u8>(value));
    if constexpr (W == 2) return MemWriteWord64(linear, static_cast<u16>(value));
    if constexpr (W == 4) return MemWriteDword64(linear, static_cast<u32>(value));
    if constexpr (W == 8) return MemWriteQword64(linear, value);
}

// ---- LODS: an element loop into the accumulator

template <u32 A, u32 W>
struct Lods {
    static constexpr bool kBackwardCap = false;
    static bool Single() {
        u64 v;
        if constexpr (A == 64) {
            if (!Read64<W>(SourceLinear64<A>(), &v)) return false;
        } else {
            if (!ReadChecked<W>(SourceSegment(), static_cast<u32>(Reg<A>(kRegRsi)), &v)) return false;
        }
        StoreAccumulator<W>(v);
        return true;
    }
    static u64 Run(const RepSpec& s, u64 n) { return RunElements<A>(s, n, Single); }
};

// ---- STOS: block runs upwards, an element loop downwards

template <u32 A, u32 W>
struct Stos {
    static constexpr bool kBackwardCap = false;
    static bool Single() {
        if constexpr (A == 64) return Write64<W>(Reg<A>(kRegRdi), Accumulator<W>());
        return WriteChecked<W>(&X86SegEs, static_cast<u32>(Reg<A>(kRegRdi)), Accumulator<W>());
    }
    static u64 Block(u64 n) {
        const u64 value = Accumulator<W>();
        if constexpr (A == 64) {
            const i32 count = static_cast<i32>(n);
            i32 did;
            if constexpr (W == 1) did = MemStosByteBlock64(Reg<A>(kRegRdi), ~0ull, static_cast<u8>(value), count);
            if constexpr (W == 2) did = MemStosWordBlock64(Reg<A>(kRegRdi), ~0ull, static_cast<u16>(value), count);
            if constexpr (W == 4) did = MemStosDwordBlock64(Reg<A>(kRegRdi), ~0ull, static_cast<u32>(value), count);
            if constexpr (W == 8) did = MemStosQwordBlock64(Reg<A>(kRegRdi), ~0ull, value, count);
            return did > 0 ? static_cast<u64>(did) : 0;
        } else {
            const u32 offset = static_cast<u32>(Reg<A>(kRegRdi));
            const u32 mask = static_cast<u32>(kAddressMask<A>);
            const u32 count = static_cast<u32>(n);
            if constexpr (W == 1) return MemStosByteBlock(&X86SegEs, offset, mask, static_cast<u32>(value), count);
            if constexpr (W == 2) return MemStosWordBlock(&X86SegEs, offset, mask, static_cast<u32>(value), count);
            if constexpr (W == 4) return MemStosDwordBlock(&X86SegEs, offset, mask, static_cast<u32>(value), count);
            if constexpr (W == 8) {
                const i32 did = MemStosQwordBlock(&X86SegEs, offset, mask, value, static_cast<i32>(count));
                return did > 0 ? static_cast<u64>(did) : 0;
            }
        }
    }
    static u64 Run(const RepSpec& s, u64 n) {
        if (Down()) return RunElements<A>(s, n, Single);
        return RunBlocks<A>(s, n, Block, Single);
    }
};

// ---- MOVS: block runs with 16-, 32- and 64-bit addressing (the FS or GS
// base added to the source with 64-bit addressing); the qword element with
// 32-bit addressing moves element by element

template <u32 W>
bool MovsOne(X86SegmentRegister* source, u32 from, u32 to) {
    if constexpr (W == 1) return MemMovsByteOne(source, &X86SegEs, from, to);
    if constexpr (W == 2) return MemMovsWordOne(source, &X86SegEs, from, to);
    if constexpr (W == 4) return MemMovsDwordOne(source, &X86SegEs, from, to);
    if constexpr (W == 8) return MemMovsQwordOne(source, &X86SegEs, from, to);
}
template <u32 W>
bool Copy64(u64 from, u64 to) {
    if constexpr (W == 1) return MemCopyByte64(from, to);
    if constexpr (W == 2) return MemCopyWord64(from, to);
    if constexpr (W == 4) return MemCopyDword64(from, to);
    if constexpr (W == 8) return MemCopyQword64(from, to);
}

template <u32 A, u32 W, bool BackwardCap = false>
struct Movs {
    static constexpr bool kBackwardCap = BackwardCap;
    static bool Single() {
        if constexpr (A == 64) return Copy64<W>(SourceLinear64<A>(), Reg<A>(kRegRdi));
        return MovsOne<W>(SourceSegment(), static_cast<u32>(Reg<A>(kRegRsi)), static_cast<u32>(Reg<A>(kRegRdi)));
    }
    static u64 Block(u64 n) {
        X86SegmentRegister* source = SourceSegment();
        const u32 from = static_cast<u32>(Reg<A>(kRegRsi));
        const u32 to = static_cast<u32>(Reg<A>(kRegRdi));
        const u32 mask = static_cast<u32>(kAddressMask<A>);
        const u32 count = static_cast<u32>(n);
        const bool down = Down();
        if constexpr (W == 1)
            return down ? MemMovsByteBlockDown(source, &X86SegEs, from, to, mask, count)
                        : MemMovsByteBlockUp(source, &X86SegEs, from, to, mask, count);
        if constexpr (W == 2)
            return down ? MemMovsWordBlockDown(source, &X86SegEs, from, to, mask, count)
                        : MemMovsWordBlockUp(source, &X86SegEs, from, to, mask, count);
        if constexpr (W == 4)
            return down ? MemMovsDwordBlockDown(source, &X86SegEs, from, to, mask, count)
                        : MemMovsDwordBlockUp(source, &X86SegEs, from, to, mask, count);
        return 0;
    }
    static u64 Block64(u64 n) {
        const u64 from = SourceLinear64<A>(), to = Reg<A>(kRegRdi);
        const u32 count = static_cast<u32>(n);
        const bool down = Down();
        if constexpr (W == 1) return MemMovsByteBlock64(from, to, down, count);
        if constexpr (W == 2) return MemMovsWordBlock64(from, to, down, count);
        if constexpr (W == 4) return MemMovsDwordBlock64(from, to, down, count);
        return MemMovsQwordBlock64(from, to, down, count);
    }
    static u64 Run(const RepSpec& s, u64 n) {
        if constexpr (A == 64) {
            return RunBlocks<A>(s, n, Block64, Single);
        } else if constexpr (W == 8) {
            return RunElements<A>(s, n, Single);
        } else {
            return RunBlocks<A>(s, n, Block, Single);
        }
    }
};

constexpr u8 kLodsb = 0xAC, kLods = 0xAD, kStosb = 0xAA, kStos = 0xAB, kMovsb = 0xA4, kMovs = 0xA5;

template <u32 A, u32 W>
constexpr RepSpec LodsSpec(Rule rule) {
    return {W, W == 1 ? kLodsb : kLods, rule, 0, 0, true, false};
}
template <u32 A, u32 W>
constexpr RepSpec StosSpec(Rule rule, u32 cap = 0) {
    return {W, W == 1 ? kStosb : kStos, rule, 0, cap, false, true};
}
template <u32 A, u32 W>
constexpr RepSpec MovsSpec(Rule rule, u32 dfExtra) {
    return {W, W == 1 ? kMovsb : kMovs, rule, dfExtra, 0, true, true};
}

}  // namespace

bool X86RepLodsbA16() { return RunRep<16, Lods<16, 1>>(LodsSpec<16, 1>(Rule::Budget)); }
bool X86RepLodswA16() { return RunRep<16, Lods<16, 2>>(LodsSpec<16, 2>(Rule::Budget)); }
bool X86RepLodsdA16() { return RunRep<16, Lods<16, 4>>(LodsSpec<16, 4>(Rule::Budget)); }
bool X86RepLodsbA32() { return RunRep<32, Lods<32, 1>>(LodsSpec<32, 1>(Rule::Budget)); }
bool X86RepLodswA32() { return RunRep<32, Lods<32, 2>>(LodsSpec<32, 2>(Rule::Budget)); }
bool X86RepLodsdA32() { return RunRep<32, Lods<32, 4>>(LodsSpec<32, 4>(Rule::Budget)); }
bool X86RepLodsqA32() { return RunRep<32, Lods<32, 8>>(LodsSpec<32, 8>(Rule::One)); }
bool X86RepLodsbA64() { return RunRep<64, Lods<64, 1>>(LodsSpec<64, 1>(Rule::One)); }
bool X86RepLodswA64() { return RunRep<64, Lods<64, 2>>(LodsSpec<64, 2>(Rule::One)); }
bool X86RepLodsdA64() { return RunRep<64, Lods<64, 4>>(LodsSpec<64, 4>(Rule::One)); }
bool X86RepLodsqA64() { return RunRep<64, Lods<64, 8>>(LodsSpec<64, 8>(Rule::One)); }

bool X86RepStosbA16() { return RunRep<16, Stos<16, 1>>(StosSpec<16, 1>(Rule::Budget)); }
bool X86RepStoswA16() { return RunRep<16, Stos<16, 2>>(StosSpec<16, 2>(Rule::Budget)); }
bool X86RepStosdA16() { return RunRep<16, Stos<16, 4>>(StosSpec<16, 4>(Rule::Budget)); }
bool X86RepStosbA32() { return RunRep<32, Stos<32, 1>>(StosSpec<32, 1>(Rule::Budget)); }
bool X86RepStoswA32() { return RunRep<32, Stos<32, 2>>(StosSpec<32, 2>(Rule::Budget)); }
bool X86RepStosdA32() { return RunRep<32, Stos<32, 4>>(StosSpec<32, 4>(Rule::Budget)); }
bool X86RepStosqA32() { return RunRep<32, Stos<32, 8>>(StosSpec<32, 8>(Rule::Budget)); }
bool X86RepStosbA64() { return RunRep<64, Stos<64, 1>>(StosSpec<64, 1>(Rule::Budget)); }
bool X86RepStoswA64() { return RunRep<64, Stos<64, 2>>(StosSpec<64, 2>(Rule::Budget, 32)); }
bool X86RepStosdA64() { return RunRep<64, Stos<64, 4>>(StosSpec<64, 4>(Rule::Budget, 32)); }
bool X86RepStosqA64() { return RunRep<64, Stos<64, 8>>(StosSpec<64, 8>(Rule::Budget, 32)); }

bool X86RepMovsbA16() { return RunRep<16, Movs<16, 1>>(MovsSpec<16, 1>(Rule::Min8, 1)); }
bool X86RepMovswA16() { return RunRep<16, Movs<16, 2>>(MovsSpec<16, 2>(Rule::Min8, 2)); }
bool X86RepMovsdA16() { return RunRep<16, Movs<16, 4>>(MovsSpec<16, 4>(Rule::Min8, 4)); }
bool X86RepMovsbA32() { return RunRep<32, Movs<32, 1>>(MovsSpec<32, 1>(Rule::Min8, 1)); }
bool X86RepMovswA32() { return RunRep<32, Movs<32, 2>>(MovsSpec<32, 2>(Rule::Min8, 2)); }
bool X86RepMovsdA32() { return RunRep<32, Movs<32, 4, true>>(MovsSpec<32, 4>(Rule::Min8, 0)); }
bool X86RepMovsqA32() { return RunRep<32, Movs<32, 8>>(MovsSpec<32, 8>(Rule::One, 0)); }
bool X86RepMovsbA64() { return RunRep<64, Movs<64, 1>>(MovsSpec<64, 1>(Rule::Min8, 1)); }
bool X86RepMovswA64() { return RunRep<64, Movs<64, 2>>(MovsSpec<64, 2>(Rule::Min8, 2)); }
bool X86RepMovsdA64() { return RunRep<64, Movs<64, 4>>(MovsSpec<64, 4>(Rule::Min8, 4)); }
bool X86RepMovsqA64() { return RunRep<64, Movs<64, 8>>(MovsSpec<64, 8>(Rule::Min8, 4)); }

bool X86RepScasbA16() {
    const u64 count = Reg<16>(kRegRcx);
    if (count == 0) return true;
    u8 m;
    if (!MemReadByteEsChecked(static_cast<u32>(Reg<16>(kRegRdi)), &m)) return false;
    AddReg<16>(kRegRdi, Down() ? -1 : 1);
    SetReg<16>(kRegRcx, count - 1);
    const u8 al = static_cast<u8>(X86Gpr[kRegRax]);
    const u8 result = static_cast<u8>(al - m);
    // The borrows out of bits 3, 6 and 7 of AL - m.
    const u32 borrows = (~al & m) | (~(al ^ m) & result);
    u64 flags = X86Rflags & ~0x8D5ull;
    if (borrows & 0x80) flags |= 0x001;                             // CF
    if (!(__builtin_popcount(result) & 1)) flags |= 0x004;         // PF
    if (borrows & 0x08) flags |= 0x010;                             // AF
    if (result == 0) flags |= 0x040;                                // ZF
    if (result & 0x80) flags |= 0x080;                              // SF
    if (((borrows >> 6) ^ (borrows >> 7)) & 1) flags |= 0x800;      // OF
    X86Rflags = flags;
    ChargeCycles(OpcodeCost(0xAE));
    return true;
}
