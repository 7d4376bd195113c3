// String elements with every check: one MOVS element, and the REP block
// entry points as loops over elements (the INS elements are checked writes).
#include "cpu/access/engine.h"
#include "cpu/paging/paging.h"

using namespace x86access;

namespace {

// Both sides are checked and translated (source first byte, destination
// first byte, then the rest of each) before the source is read, so no
// device sees a read of an element whose store faults.
template <u32 W, bool (*Copy64)(u64, u64)>
bool MovsOne(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset, u32 destinationOffset) {
    if (In64BitCode()) return Copy64(LinearOf(source, sourceOffset), LinearOf(destination, destinationOffset));
    if (!CheckSegment(source, sourceOffset, W, kNeedRead, 0) ||
        !CheckSegment(destination, destinationOffset, W, kNeedWrite, 0) ||
        !CheckAlignment(sourceOffset | destinationOffset, W - 1))
        return false;
    const u64 from = LinearOf(source, sourceOffset);
    const u64 to = LinearOf(destination, destinationOffset);
    Span read;
    Span write;
    if (!TranslateFirst(from, W, kTlbRead, read) || !TranslateFirst(to, W, kTlbWrite, write) ||
        !TranslateRest(from, kTlbRead, read) || !TranslateRest(to, kTlbWrite, write))
        return false;
    u8 bytes[W];
    PageUse use;
    ReadSpan(read, bytes, &use);
    // Only the word element offers the video window.
    WriteSpan(write, bytes, true, W == 2 && !X86PaePaging, &use);
    return true;
}

using MovsFn = bool (*)(X86SegmentRegister*, X86SegmentRegister*, u32, u32);

u32 MovsBlock(MovsFn one, u32 width, bool down, X86SegmentRegister* source, X86SegmentRegister* destination,
              u32 sourceOffset, u32 destinationOffset, u32 mask, u32 count) {
    const u32 step = down ? 0u - width : width;
    for (u32 i = 0; i < count; ++i) {
        if (!one(source, destination, sourceOffset, destinationOffset)) return i;
        sourceOffset = (sourceOffset + step) & mask;
        destinationOffset = (destinationOffset + step) & mask;
    }
    return count;
}

template <typename T, bool (*Write)(X86SegmentRegister*, u32, T)>
u32 StosBlock(X86SegmentRegister* segment, u32 offset, u32 mask, T value, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        if (!Write(segment, offset, value)) return i;
        offset = (offset + sizeof(T)) & mask;
    }
    return count;
}

}  // namespace

bool MemMovsByteOne(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                    u32 destinationOffset) {
    return MovsOne<1, MemCopyByte64>(source, destination, sourceOffset, destinationOffset);
}
bool MemMovsWordOne(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                    u32 destinationOffset) {
    return MovsOne<2, MemCopyWord64>(source, destination, sourceOffset, destinationOffset);
}
bool MemMovsDwordOne(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                     u32 destinationOffset) {
    return MovsOne<4, MemCopyDword64>(source, destination, sourceOffset, destinationOffset);
}
bool MemMovsQwordOne(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                     u32 destinationOffset) {
    return MovsOne<8, MemCopyQword64>(source, destination, sourceOffset, destinationOffset);
}

u32 MemMovsByteBlockUp(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                       u32 destinationOffset, u32 mask, u32 count) {
    return MovsBlock(MemMovsByteOne, 1, false, source, destination, sourceOffset, destinationOffset, mask, count);
}
u32 MemMovsWordBlockUp(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                       u32 destinationOffset, u32 mask, u32 count) {
    return MovsBlock(MemMovsWordOne, 2, false, source, destination, sourceOffset, destinationOffset, mask, count);
}
u32 MemMovsDwordBlockUp(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                        u32 destinationOffset, u32 mask, u32 count) {
    return MovsBlock(MemMovsDwordOne, 4, false, source, destination, sourceOffset, destinationOffset, mask, count);
}
u32 MemMovsByteBlockDown(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                         u32 destinationOffset, u32 mask, u32 count) {
    return MovsBlock(MemMovsByteOne, 1, true, source, destination, sourceOffset, destinationOffset, mask, count);
}
u32 MemMovsWordBlockDown(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                         u32 destinationOffset, u32 mask, u32 count) {
    return MovsBlock(MemMovsWordOne, 2, true, source, destination, sourceOffset, destinationOffset, mask, count);
}
u32 MemMovsDwordBlockDown(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                          u32 destinationOffset, u32 mask, u32 count) {
    return MovsBlock(MemMovsDwordOne, 4, true, source, destination, sourceOffset, destinationOffset, mask, count);
}

u32 MemStosByteBlock(X86SegmentRegister* segment, u32 offset, u32 mask, u32 value, u32 count) {
    return StosBlock<u8, MemWriteByteChecked>(segment, offset, mask, static_cast<u8>(value), count);
}
u32 MemStosWordBlock(X86SegmentRegister* segment, u32 offset, u32 mask, u32 value, u32 count) {
    return StosBlock<u16, MemWriteWordChecked>(segment, offset, mask, static_cast<u16>(value), count);
}
u32 MemStosDwordBlock(X86SegmentRegister* segment, u32 offset, u32 mask, u32 value, u32 count) {
    return StosBlock<u32, MemWriteDwordChecked>(segment, offset, mask, value, count);
}
i32 MemStosQwordBlock(X86SegmentRegister* segment, u32 offset, u32 mask, u64 value, i32 count) {
    if (count <= 0) return count;
    return static_cast<i32>(
        StosBlock<u64, MemWriteQwordChecked>(segment, offset, mask, value, static_cast<u32>(count)));
}
