// The accessor tests' processor over RAM, with what the paging tests add:
// page tables built entry by entry, paging modes set directly, and a device
// page that records whether it was peeked at.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cpu/core/caches.h"
#include "cpu/core/exceptions.h"
#include "cpu/core/state.h"
#include "cpu/core/x86_cpu.h"
#include "framework/memory_map.h"
#include "../access/access_fixture.h"

class PagingFixture : public AccessFixture {
protected:
    // ---- guest RAM
    static void Put32(u32 at, u32 v) { Put<u32>(at, v); }
    static void Put64(u32 at, u64 v) { Put<u64>(at, v); }
    static u32 Get32(u32 at) { return Get<u32>(at); }
    static u64 Get64(u32 at) { return Get<u64>(at); }
    static std::vector<u8> Snapshot(u32 from, u32 to) { return {Ram() + from, Ram() + to}; }

    // 32-bit tables at CR3 0x10000 (PDE 1, page table at 0x11000):
    // 0x401000 -> 0x234000 (bytes 0x00, 0x01, ...), 0x402000 -> 0x500000
    // (bytes 0x80, 0x81, ...; not adjacent), 0x403000 not present,
    // 0x404000 -> 0x603000.
    static void LegacyPages() {
        Put32(0x10004, 0x11007);
        Put32(0x11004, 0x234007);
        Put32(0x11008, 0x500007);
        Put32(0x11010, 0x603007);
        for (u32 i = 0; i < 0x1000; ++i) {
            Ram()[0x234000 + i] = static_cast<u8>(i);
            Ram()[0x500000 + i] = static_cast<u8>(0x80 + i);
        }
    }

    // ---- paging modes (CR3, CR4 and the flags the CR writes keep)
    static void Legacy(u32 cr3, bool pse) {
        X86Cr0 = 0x80000011;
        X86Cr3 = cr3;
        X86Cr4 = pse ? 0x10 : 0;
        X86PagingOn = 1;
        X86PaePaging = 0;
        X86LongSubMode = 0;
        PageFlushTlb(false);
    }
    static void Pae(u32 cr3) {
        X86Cr0 = 0x80000011;
        X86Cr4 = 0x30;
        X86PagingOn = 1;
        X86PaePaging = 1;
        X86LongSubMode = 0;
        X86Cr3 = cr3;
        ASSERT_TRUE(PageLoadPaePdptes(cr3, false));
        PageFlushTlb(false);
    }
    static void Long(u64 cr3, bool fiveLevel, i32 subMode = 1) {
        X86Cr0 = 0x80000011;
        X86Cr4 = 0x30 | (fiveLevel ? 0x1000 : 0);
        X86Cr3 = cr3;
        X86PagingOn = 1;
        X86PaePaging = 1;
        X86LongSubMode = subMode;
        X86RipMask = subMode > 0 ? ~0ull : 0xFFFFFFFFull;
        X86Msr.efer |= 0x500;
        PageFlushTlb(false);
    }

    // ---- segments
    static void Code(u64 base, u32 upper, u16 kind) {
        X86SegCs.Base = base;
        X86SegCs.LowerBound = 0;
        X86SegCs.UpperBound = upper;
        X86SegCs.PageCacheKind = kind;
        X86SegCs.Attributes = kSegPresent | kSegCode | kSegReadable;
        X86InvalidateLinearPageCaches(false);
    }
    static void Data(X86SegmentRegister& s, u64 base, u32 lower, u32 upper, u32 attributes) {
        Seg(s, base, lower, upper, kSegPresent | kSegData | attributes);
    }

    // 4-level tables built on demand from a bump allocator in RAM; upper
    // levels are present, writable and user, the leaf takes its flags.
    struct Tables4 {
        u32 next;
        u32 root;
        explicit Tables4(u32 from = 0x100000) : next(from), root(Alloc()) {}
        u32 Alloc() {
            const u32 t = next;
            next += 0x1000;
            std::memset(Ram() + t, 0, 0x1000);
            return t;
        }
        u32 LeafAddress(u64 linear) {
            u32 table = root;
            for (int shift = 39; shift >= 21; shift -= 9) {
                const u32 at = table + static_cast<u32>((linear >> shift) & 0x1FF) * 8;
                u64 e = Get64(at);
                if (!(e & 1)) {
                    e = Alloc() | 7;
                    Put64(at, e);
                }
                table = static_cast<u32>(e) & 0xFFFFF000;
            }
            return table + static_cast<u32>((linear >> 12) & 0x1FF) * 8;
        }
        void Map(u64 linear, u64 physical, u64 flags = 7) { Put64(LeafAddress(linear), physical | flags); }
    };

    static bool Pending() { return X86PendingExceptionStack.depth != 0; }

    // A device page that answers only the sizes in accept (bit n for n
    // bytes), logs every call and keeps its bytes in store.
    struct Device {
        struct Call {
            bool write;
            u32 address;
            i8 size;
            bool peek;
        };
        u32 accept = 0x1FE;
        u32 base = 0;
        u8 store[0x1000] = {};
        std::vector<Call> calls;

        static bool Read(void* context, u32 low, u32, i8 size, void* buffer, bool peek) {
            auto* d = static_cast<Device*>(context);
            d->calls.push_back({false, low, size, peek});
            if (!(d->accept & (1u << size))) return false;
            std::memcpy(buffer, d->store + (low - d->base), static_cast<size_t>(size));
            return true;
        }
        static bool Write(void* context, u32 low, u32, i8 size, const void* buffer) {
            auto* d = static_cast<Device*>(context);
            d->calls.push_back({true, low, size, false});
            if (!(d->accept & (1u << size))) return false;
            std::memcpy(d->store + (low - d->base), buffer, static_cast<size_t>(size));
            return true;
        }
    };
    // Maps the 4 KB at base (a multiple of 4 KB) to the device.
    void MapDevice(Device& d, u32 base) {
        d.base = base;
        ASSERT_TRUE(map_->SetPageHandlers(base >> 10, 4, &d, Device::Read, Device::Write));
    }

};
