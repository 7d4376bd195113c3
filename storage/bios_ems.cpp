// The EMS driver of the built-in BIOS: the page pool, handles and page
// frame, the INT 67h functions (version 4.0), the INT 21h answers that let
// DOS programs open the device "EMMXXXX0", and the "EMM_X86" state.
#include <bit>
#include <cctype>
#include <cstring>
#include <vector>

#include "cpu/core/caches.h"
#include "foundation/state_archive.h"
#include "framework/computer_interface.h"
#include "framework/cpu_interface.h"
#include "storage/bios_registers.h"
#include "storage/builtin_bios.h"

namespace emu {

using common::CNarrowString;
using namespace bios;
using Ems = CBuiltinBios::CEmsMemory;

namespace {

// Results of the page calls and the INT 67h functions. Service puts them in AH and keeps the last
// one in status; each failure has bit 7 set.
enum : u8 {
    kOk = 0,
    kAccessFailed = 0x80,
    kBadHandle = 0x83,
    kBadFunction = 0x84,
    kNoHandle = 0x85,
    kNoPages = 0x88,
    kZeroPages = 0x89,
    kBadLogical = 0x8A,
    kBadPhysical = 0x8B,
    kBadSubfunction = 0x8F,
};

// The pool bitmaps hold one bit per page, lowest bit first, and a set bit means the page is taken.
// Page 10 is byte 1 (10 >> 3), bit 2 (10 & 7). Neither helper checks n against the size of the
// bitmap.
bool PoolBit(const u8* bits, u32 n) { return (bits[n >> 3] >> (n & 7)) & 1; }
void SetPoolBit(u8* bits, u32 n, bool on) {
    if (on) bits[n >> 3] |= static_cast<u8>(1 << (n & 7));
    else bits[n >> 3] &= static_cast<u8>(~(1 << (n & 7)));
}

}  // namespace

// Returns the driver to its power-on state with a pool of the given size; 0 megabytes leaves it
// with none. All handles, names and mappings are dropped. 4 megabytes gives 4194304 bytes, or 256
// pages of 16 KB.
void Ems::Initialise(u8 megabytes) {
    for (u32 i = 0; i < kHandles; ++i) {
        pages[i].reset();
        pageCount[i] = 0;
    }
    const u32 wanted = static_cast<u32>(megabytes) << 20;
    // A pool of unchanged size keeps its buffer and is only cleared. Otherwise the old one is
    // freed before the new one is allocated, and size stays 0 until the new buffer exists, so size
    // never promises memory that is not there.
    if (wanted != size) {
        memory.reset();
        size = 0;
        if (wanted != 0) {
            memory.reset(new u8[wanted]());
            size = wanted;
        }
    } else if (size != 0) {
        std::memset(memory.get(), 0, size);
    }
    // The windows start on pool pages 0 to 3, or closed when there is no pool.
    for (u32 p = 0; p < 4; ++p) {
        window[p] = memory ? memory.get() + kPageSize * p : nullptr;
        map[p] = savedMap[p] = Mapping{};
    }
    std::memset(names, 0, sizeof names);
    std::memset(usedPages, 0, sizeof usedPages);
    freeHandles = kHandles;
    status = 0;
    freePages = static_cast<u16>(size / kPageSize);
}

// Handles count from 1 while the arrays count from 0. A nonzero page count is the only mark of a
// handle in use, which is why function 43h must refuse to allocate zero pages.
bool Ems::ValidHandle(u32 handle) const { return handle >= 1 && handle <= kHandles && pageCount[handle - 1] != 0; }

// Puts one logical page of a handle into one of the four frame pages, or closes that frame page
// when logical is FFFFh. All checks come before the first store, so a refused call leaves the old
// mapping in place.
u8 Ems::MapPage(u32 handle, u32 logical, u32 physical) {
    if (!ValidHandle(handle)) return kBadHandle;
    if (logical == 0xFFFF) {
        if (physical >= 4) return kBadPhysical;
        window[physical] = nullptr;
        map[physical] = Mapping{};
        return kOk;
    }
    if (logical >= pageCount[handle - 1]) return kBadLogical;
    if (physical >= 4) return kBadPhysical;
    // The map stores the handle less one, so handle 1 is kept as 0. The window caches the pointer
    // that Read and Write use, so both must change together.
    map[physical] = {static_cast<u16>(handle - 1), static_cast<u16>(logical)};
    window[physical] = memory.get() + static_cast<u64>(kPageSize) * pages[handle - 1][logical];
    return kOk;
}

// The form used for entries of guest arrays: a handle outside 1 to kHandles closes the frame page
// and is no error. A handle inside the range still goes through MapPage, which refuses it if it
// owns no pages.
u8 Ems::SetPhysicalPage(u32 physical, u32 handle, u32 logical) {
    if (physical > 3) return kAccessFailed;
    if (handle >= 1 && handle <= kHandles) return MapPage(handle, logical, physical);
    window[physical] = nullptr;
    map[physical] = Mapping{};
    return kOk;
}

// Turns a stored mapping back into a pointer, or null if it no longer leads to a page. Taken as
// signed, FFFFh is negative and so means unmapped. The count and list are checked because a saved
// mapping can outlive the pages of its handle.
u8* Ems::WindowFor(const Mapping& m) const {
    const i16 handle = static_cast<i16>(m.handle), logical = static_cast<i16>(m.logical);
    if (handle < 0 || logical < 0 || handle > 255) return nullptr;
    if (logical >= pageCount[handle] || !pages[handle]) return nullptr;
    return memory.get() + static_cast<u64>(kPageSize) * pages[handle][logical];
}

// Needed after map is replaced as a whole, since the window pointers would otherwise still follow
// the old mappings.
void Ems::RecomputeWindows() {
    for (u32 p = 0; p < 4; ++p) window[p] = WindowFor(map[p]);
}

// Reads guest memory through the page frame. False means nothing was copied: the frame page is
// closed, the size is not 1, 2 or 4, or the access crosses into the next page.
bool Ems::Read(u32 address, i8 size, void* out) const {
    // The frame is 64 KB aligned, so the low 16 bits are enough: D8123h gives 8123h, which is
    // frame page 2, offset 0123h.
    const u32 physical = (address & 0xFFFF) >> 14, offset = address & 0x3FFF;
    if (!window[physical] || (size != 1 && size != 2 && size != 4)) return false;
    // Neighbouring frame pages can lie far apart in the pool, so an access may not run over the
    // end of one. Four bytes at offset 3FFEh would end at 4002h and are refused.
    if (offset + static_cast<u32>(size) > kPageSize) return false;
    std::memcpy(out, window[physical] + offset, static_cast<size_t>(size));
    return true;
}

// The counterpart of Read, with the same limits; a refused write changes nothing in the pool.
bool Ems::Write(u32 address, i8 size, const void* in) {
    const u32 physical = (address & 0xFFFF) >> 14, offset = address & 0x3FFF;
    if (!window[physical] || (size != 1 && size != 2 && size != 4)) return false;
    if (offset + static_cast<u32>(size) > kPageSize) return false;
    std::memcpy(window[physical] + offset, in, static_cast<size_t>(size));
    return true;
}

// ---- INT 67h --------------------------------------------------------------------------

bool Ems::Service() {
    // Without a pool the call is declined before any register or the status is touched.
    if (size == 0) return false;
    u8 result = kOk;
    const u16 dx = DX();
    switch (AH()) {
    case 0x40: break;
    case 0x41: SetWord(kRegRbx, kFrameSegment); break;
    case 0x42:
        SetWord(kRegRdx, static_cast<u16>(PoolPages()));
        SetWord(kRegRbx, freePages);
        break;
    // Allocates BX pages and answers with the handle in DX. The page list is built completely
    // before the bitmap, the counts or the handle change, so every failure leaves the pool as it
    // was.
    case 0x43: {
        const u32 wanted = BX();
        if (freeHandles == 0) { result = kNoHandle; break; }
        if (wanted > freePages) { result = kNoPages; break; }
        if (wanted == 0) { result = kZeroPages; break; }
        // The lowest free slot is taken, so a released handle number is the first to be given out
        // again.
        u32 index = 0;
        while (index < kHandles && pageCount[index] != 0) ++index;
        if (index == kHandles) { result = kNoHandle; break; }
        // Only the pool's own pages are searched.
        std::unique_ptr<u16[]> list(new u16[wanted]);
        u32 taken = 0;
        u32 n = 0;
        for (; n < PoolPages() && taken < wanted; ++n) {
            if (PoolBit(usedPages, n)) continue;
            list[taken++] = static_cast<u16>(n);
        }
        // Counts the bitmap bits looked at, including those of taken pages, not just the pages
        // found.
        entriesWalked += n;
        if (taken < wanted) { result = kNoPages; break; }
        for (u32 i = 0; i < wanted; ++i) SetPoolBit(usedPages, list[i], true);
        freePages = static_cast<u16>(freePages - wanted);
        --freeHandles;
        pages[index] = std::move(list);
        pageCount[index] = static_cast<u16>(wanted);
        SetWord(kRegRdx, static_cast<u16>(index + 1));
        break;
    }
    case 0x44: result = MapPage(dx, BX(), AL()); break;
    // The pages go back to the bitmap before the list is dropped, as the list is the only record
    // of which pages the handle owned. Clearing the count is what makes the handle invalid.
    case 0x45: {
        if (!ValidHandle(dx)) { result = kBadHandle; break; }
        const u32 index = dx - 1u;
        entriesWalked += pageCount[index];
        for (u32 i = 0; i < pageCount[index]; ++i) {
            SetPoolBit(usedPages, pages[index][i], false);
            ++freePages;
        }
        pages[index].reset();
        pageCount[index] = 0;
        ++freeHandles;
        break;
    }
    case 0x46: SetAL(0x40); break;
    case 0x47:
        if (!ValidHandle(dx)) { result = kBadHandle; break; }
        std::memcpy(savedMap, map, sizeof map);
        break;
    case 0x48:
        if (!ValidHandle(dx)) { result = kBadHandle; break; }
        std::memcpy(map, savedMap, sizeof map);
        // WindowFor checks each restored entry again, so a mapping whose handle was released after
        // the save comes back closed.
        RecomputeWindows();
        break;
    case 0x4B: SetWord(kRegRbx, static_cast<u16>(kHandles - freeHandles)); break;
    case 0x4C:
        if (!ValidHandle(dx)) { result = kBadHandle; break; }
        SetWord(kRegRbx, pageCount[dx - 1]);
        break;
    // Writes one dword per handle in use to ES:DI, handle in the low word and page count in the
    // high word: handle 3 with 5 pages gives 00050003h. BX gets the number of handles only if
    // every write succeeded.
    case 0x4D: {
        u32 at = At(X86SegEs, Word(kRegRdi));
        for (u32 h = 1; h <= kHandles && result == kOk; ++h) {
            if (!ValidHandle(h)) continue;
            if (!WriteDword(at, h | static_cast<u32>(pageCount[h - 1]) << 16)) result = kAccessFailed;
            at += 4;
        }
        if (result == kOk) SetWord(kRegRbx, static_cast<u16>(kHandles - freeHandles));
        break;
    }
    // Gets (0), sets (1) or gets and then sets (2) the whole page map; 3 answers its size, four
    // dwords or 10h bytes, in AL.
    case 0x4E: {
        const u8 sub = AL();
        if (sub == 0x03) { SetAL(0x10); break; }
        if (sub > 0x02) { result = kBadSubfunction; break; }
        // The get comes first, so that subfunction 2 stores the old map before the set replaces
        // it.
        if (sub == 0x00 || sub == 0x02) {
            const u32 at = At(X86SegEs, Word(kRegRdi));
            for (u32 p = 0; p < 4 && result == kOk; ++p) {
                const i16 h = static_cast<i16>(map[p].handle), l = static_cast<i16>(map[p].logical);
                // The stored handle is turned back into the guest's numbering. A closed page is
                // written as FFFFFFFFh, and setting that value again closes the page, because
                // FFFFh is no handle SetPhysicalPage accepts.
                const u32 value = h < 0 || l < 0 ? 0xFFFFFFFFu : static_cast<u32>(h + 1) | static_cast<u32>(l) << 16;
                if (!WriteDword(at + 4 * p, value)) result = kAccessFailed;
            }
        }
        if (result == kOk && (sub == 0x01 || sub == 0x02)) {
            const u32 at = At(X86SegDs, Word(kRegRsi));
            // Entries take effect as they are read. If the third one fails, the first two frame
            // pages keep their new mappings.
            for (u32 p = 0; p < 4 && result == kOk; ++p) {
                u32 value = 0;
                if (!MemSystemReadDword(at + 4 * p, &value, false)) { result = kAccessFailed; break; }
                result = SetPhysicalPage(p, value & 0xFFFF, value >> 16);
            }
        }
        break;
    }
    // Maps CX pages of one handle from the array at DS:SI, with the logical page in the low word
    // of each entry. CX of 0 succeeds and maps nothing. An error stops the loop but does not undo
    // earlier entries.
    case 0x50: {
        if (!ValidHandle(dx)) { result = kBadHandle; break; }
        const u8 sub = AL();
        if (sub > 0x01) { result = kBadSubfunction; break; }
        const u32 at = At(X86SegDs, Word(kRegRsi));
        for (u32 i = 0; i < CX() && result == kOk; ++i) {
            ++entriesWalked;
            u32 entry = 0;
            if (!MemSystemReadDword(at + 4 * i, &entry, false)) { result = kAccessFailed; break; }
            u32 physical = (entry >> 16) & 0xFF;
            // Here the high word is a segment in the frame instead of a page number. D800h gives
            // (D800h - D000h) / 400h = 2, and a segment inside a page rounds down to that page.
            if (sub == 0x01) {
                const u32 segment = entry >> 16;
                if (segment < 0xD000 || segment > 0xDFFF) { result = kBadPhysical; break; }
                physical = (segment - 0xD000) / 0x400;
            }
            result = SetPhysicalPage(physical, dx, entry & 0xFFFF);
        }
        break;
    }
    case 0x53: {
        if (!ValidHandle(dx)) { result = kBadHandle; break; }
        const u8 sub = AL();
        u8* name = names[dx - 1];
        if (sub == 0x00) {
            const u32 at = At(X86SegEs, Word(kRegRdi));
            for (u32 i = 0; i < 8 && result == kOk; ++i)
                if (!WriteByte(at + i, name[i])) result = kAccessFailed;
        } else if (sub == 0x01) {
            const u32 at = At(X86SegDs, Word(kRegRsi));
            // The new name is collected here first, so a read that fails halfway leaves the old
            // name whole.
            u8 staged[8];
            for (u32 i = 0; i < 8 && result == kOk; ++i)
                if (!MemSystemReadByte(at + i, &staged[i], false)) result = kAccessFailed;
            if (result == kOk) std::memcpy(name, staged, 8);
        } else {
            result = kBadSubfunction;
        }
        break;
    }
    case 0x54:
        if (AL() == 0x02) SetWord(kRegRbx, 0x100);
        else result = kBadSubfunction;
        break;
    case 0x58: {
        const u8 sub = AL();
        if (sub == 0x00) {
            const u32 at = At(X86SegEs, Word(kRegRdi));
            // Each entry holds the segment in the low word and the page number in the high word:
            // frame page 2 gives 0002D800h.
            for (u32 p = 0; p < 4 && result == kOk; ++p)
                if (!WriteDword(at + 4 * p, (0xD000u + 0x400u * p) | p << 16)) result = kAccessFailed;
            if (result == kOk) SetWord(kRegRcx, 4);
        } else if (sub == 0x01) {
            SetWord(kRegRcx, 4);
        } else {
            result = kBadSubfunction;
        }
        break;
    }
    default: result = kBadFunction; break;
    }
    // Errors arrive here as well, as every case ends with a break. Only AH is replaced, so an
    // answer a case left in AL reaches the guest.
    status = result;
    SetAH(result);
    return true;
}

// ---- INT 21h -----------------------------------------------------------------------------

bool CBuiltinBios::PreDos(CBuiltinBios* bios, u32) { return bios->Ems21Hook(); }

// Looks at INT 21h before DOS does. True means the call was answered here; false passes it on with
// the registers unchanged.
bool CBuiltinBios::Ems21Hook() {
    const bool pool = ems_ && ems_->size != 0;
    const u8 function = AH();
    // This runs even without a pool when X86CpuMode is 0. It returns false because DOS still has
    // to do the loading.
    if (function == 0x4B && AL() == 0x00) {
        // A program is loaded over the old one's code.
        if (pool || X86CpuMode == 0) {
            DropTranslatedCode();
            X86InvalidateLinearPageCaches(false);
        }
        return false;
    }
    if (!pool) return false;
    // Every open of the device gets this one number and nothing is recorded about it, so close
    // only has to recognise it.
    constexpr u16 kHandle = 0xFABC;
    switch (function) {
    case 0x3D:
    case 0x6C: {
        // Open (3Dh) passes the name at DS:DX, extended open (6Ch) at DS:SI.
        const u32 at = At(X86SegDs, function == 0x3D ? DX() : Word(kRegRsi));
        static const char kName[] = "EMMXXXX0";
        for (u32 i = 0; i < 8; ++i) {
            u8 c = 0;
            if (!MemSystemReadByte(at + i, &c, false)) return false;
            // Letter case is ignored. The first character that differs, or cannot be read, leaves
            // the open to DOS as an ordinary file.
            if (std::toupper(c) != kName[i]) return false;
        }
        SetWord(kRegRax, kHandle);
        SetCarry(false);
        return true;
    }
    case 0x3E:
        if (BX() != kHandle) return false;
        SetCarry(false);
        return true;
    case 0x44:
        if (BX() != kHandle) return false;
        // Programs use these two calls to tell the driver from a file of the same name: bit 7 of
        // DX marks a character device, and FFh in AL reports it ready for output.
        if (AL() == 0x00) {
            SetWord(kRegRdx, 0x0080);
            SetCarry(false);
            return true;
        }
        if (AL() == 0x07) {
            SetAL(0xFF);
            SetCarry(false);
            return true;
        }
        return false;
    default: return false;
    }
}

// ---- state --------------------------------------------------------------------------------

bool Ems::SaveState(common::CStateArchive* archive) const {
    u32 total = 0;
    for (u32 i = 0; i < kHandles; ++i) total += pageCount[i];
    // LoadState refuses more entries than this, so such a state is not written at all.
    if (total > kMaxListEntries) return false;
    u8 mapBytes[2][16];
    for (u32 p = 0; p < 4; ++p) {
        const Mapping* both[2] = {&map[p], &savedMap[p]};
        for (int k = 0; k < 2; ++k) {
            mapBytes[k][4 * p] = static_cast<u8>(both[k]->handle);
            mapBytes[k][4 * p + 1] = static_cast<u8>(both[k]->handle >> 8);
            mapBytes[k][4 * p + 2] = static_cast<u8>(both[k]->logical);
            mapBytes[k][4 * p + 3] = static_cast<u8>(both[k]->logical >> 8);
        }
    }
    u8 counts[2 * kHandles];
    for (u32 i = 0; i < kHandles; ++i) {
        counts[2 * i] = static_cast<u8>(pageCount[i]);
        counts[2 * i + 1] = static_cast<u8>(pageCount[i] >> 8);
    }
    // The page lists are joined in handle order without separators; the counts block tells where
    // each one ends.
    std::vector<u8> lists;
    lists.reserve(2 * total);
    for (u32 i = 0; i < kHandles; ++i)
        for (u32 k = 0; k < pageCount[i]; ++k) {
            lists.push_back(static_cast<u8>(pages[i][k]));
            lists.push_back(static_cast<u8>(pages[i][k] >> 8));
        }
    const u8 version = 0;
    return archive->WriteU8(version, CNarrowString("VER")) && archive->WriteU16(freeHandles, CNarrowString("FHND")) &&
           archive->WriteU16(freePages, CNarrowString("FPAG")) && archive->WriteU8(status, CNarrowString("STS")) &&
           archive->WriteBlock(names, sizeof names, CNarrowString("HNAM")) &&
           archive->WriteBlock(usedPages, sizeof usedPages, CNarrowString("FBLK")) &&
           archive->WriteBlock(mapBytes[0], 16, CNarrowString("FMAP1")) &&
           archive->WriteBlock(mapBytes[1], 16, CNarrowString("FMAP2")) &&
           archive->WriteBlock(counts, sizeof counts, CNarrowString("MPSZ")) &&
           archive->WriteU32(total, CNarrowString("MPFS")) &&
           archive->WriteBlock(lists.data(), lists.size(), CNarrowString("MPDT")) &&
           archive->WriteBlock(memory.get(), size, CNarrowString("MEM"));
}

// Every page number must lie in the pool, be marked used and belong to one
// list only; the free counts are recounted from the lists, not taken.
bool Ems::LoadState(common::CStateArchive* archive) {
    // Everything is read into locals and checked before a member changes, so a failed load leaves
    // the running driver as it was.
    u8 version = 0xFF, sts = 0;
    u16 fhnd = 0, fpag = 0;
    u32 total = 0;
    std::vector<u8> nameBuffer(sizeof names), usedBuffer(sizeof usedPages);
    u8* nameBytes = nameBuffer.data();
    u8* used = usedBuffer.data();
    u8 mapBytes[2][16], counts[2 * kHandles];
    if (!archive->ReadU8(version, CNarrowString("VER")) || version != 0 ||
        !archive->ReadU16(fhnd, CNarrowString("FHND")) || !archive->ReadU16(fpag, CNarrowString("FPAG")) ||
        !archive->ReadU8(sts, CNarrowString("STS")) ||
        !archive->ReadBlock(nameBytes, sizeof names, CNarrowString("HNAM")) ||
        !archive->ReadBlock(used, sizeof usedPages, CNarrowString("FBLK")) ||
        !archive->ReadBlock(mapBytes[0], 16, CNarrowString("FMAP1")) ||
        !archive->ReadBlock(mapBytes[1], 16, CNarrowString("FMAP2")) ||
        !archive->ReadBlock(counts, sizeof counts, CNarrowString("MPSZ")) ||
        !archive->ReadU32(total, CNarrowString("MPFS")))
        return false;
    u16 loadedCounts[kHandles];
    u32 sum = 0;
    for (u32 i = 0; i < kHandles; ++i) {
        loadedCounts[i] = static_cast<u16>(counts[2 * i] | counts[2 * i + 1] << 8);
        sum += loadedCounts[i];
    }
    // The sum must match because the counts decide how far the joined list is walked below. The
    // limit is tested before total sets the size of an allocation.
    if (sum != total || total > kMaxListEntries) return false;
    std::vector<u8> lists(2 * static_cast<size_t>(total));
    if (!archive->ReadBlock(lists.data(), lists.size(), CNarrowString("MPDT"))) return false;
    // The size is that of the present pool; it is not taken from the archive.
    std::unique_ptr<u8[]> pool(size ? new u8[size] : nullptr);
    if (!archive->ReadBlock(pool.get(), size, CNarrowString("MEM"))) return false;

    const u32 poolPages = PoolPages();
    // Bits beyond the end of the pool must be clear, as no page stands behind them.
    for (u32 n = poolPages; n < kMaxPoolPages; ++n)
        if (PoolBit(used, n)) return false;
    // Marks the pages already claimed, across all handles, so a page listed twice is caught
    // whether the lists belong to one handle or two.
    std::vector<u8> seen(kMaxPoolPages / 8, 0);
    std::unique_ptr<u16[]> built[kHandles];
    size_t at = 0;
    u32 handlesUsed = 0;
    for (u32 i = 0; i < kHandles; ++i) {
        if (loadedCounts[i] == 0) continue;
        ++handlesUsed;
        built[i].reset(new u16[loadedCounts[i]]);
        for (u32 k = 0; k < loadedCounts[i]; ++k, at += 2) {
            const u16 page = static_cast<u16>(lists[at] | lists[at + 1] << 8);
            if (page >= poolPages || !PoolBit(used, page) || PoolBit(seen.data(), page)) return false;
            SetPoolBit(seen.data(), page, true);
            built[i][k] = page;
        }
    }
    // Counted from the same bitmap that function 43h searches, so freePages agrees with the number
    // of pages it can find.
    u32 usedCount = 0;
    for (u32 n = 0; n < poolPages; ++n) usedCount += PoolBit(used, n);
    (void)fhnd;
    (void)fpag;

    // The checks are over and the members are replaced from here on.
    for (u32 i = 0; i < kHandles; ++i) {
        pages[i] = std::move(built[i]);
        pageCount[i] = loadedCounts[i];
    }
    std::memcpy(names, nameBytes, sizeof names);
    std::memcpy(usedPages, used, sizeof usedPages);
    for (u32 p = 0; p < 4; ++p) {
        map[p] = {static_cast<u16>(mapBytes[0][4 * p] | mapBytes[0][4 * p + 1] << 8),
                  static_cast<u16>(mapBytes[0][4 * p + 2] | mapBytes[0][4 * p + 3] << 8)};
        savedMap[p] = {static_cast<u16>(mapBytes[1][4 * p] | mapBytes[1][4 * p + 1] << 8),
                       static_cast<u16>(mapBytes[1][4 * p + 2] | mapBytes[1][4 * p + 3] << 8)};
    }
    // The contents are copied into the existing buffer, so the pool keeps its address.
    if (size) std::memcpy(memory.get(), pool.get(), size);
    freeHandles = static_cast<u16>(kHandles - handlesUsed);
    freePages = static_cast<u16>(poolPages - usedCount);
    status = sts;
    // Must come last, since it works from the new map, counts and page lists. A loaded mapping
    // that fits none of them becomes a closed window.
    RecomputeWindows();
    return true;
}

}  // namespace emu
