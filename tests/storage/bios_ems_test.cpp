// The built-in BIOS's EMS driver on the real processor: allocation order
// of its checks, mapping through the page frame at D000h, the frame's
// refused accesses, deallocation, the INT 21h device answers, and its state
// section with malformed page lists refused.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "bios_fixture.h"
#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"

namespace {

using namespace bios_test;
using Ems = emu::CBuiltinBios::CEmsMemory;
using common::CNarrowString;

u8 Ah() { return static_cast<u8>(X86Gpr[kRegRax] >> 8); }
u16 Reg(int r) { return static_cast<u16>(X86Gpr[r]); }

// MOV AX; MOV BX; MOV DX; F1 67h; CLI; HLT
Bytes Ems67(u16 ax, u16 bx = 0, u16 dx = 0) {
    return {0xB8, static_cast<u8>(ax), static_cast<u8>(ax >> 8), 0xBB, static_cast<u8>(bx), static_cast<u8>(bx >> 8),
            0xBA, static_cast<u8>(dx), static_cast<u8>(dx >> 8), 0xF1, 0x67,                   0xFA,
            0xF4};
}

class BiosEmsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m = StartBiosMachine();
        ASSERT_TRUE(m);
        ems = m->bios->GetEms();
        ASSERT_NE(ems, nullptr);
        ASSERT_EQ(ems->size, 8u << 20);
    }
    u8 Call(u16 ax, u16 bx = 0, u16 dx = 0) {
        EXPECT_TRUE(m->RunCode(Ems67(ax, bx, dx)));
        return Ah();
    }
    std::unique_ptr<CBiosMachine> m;
    Ems* ems = nullptr;
};

TEST_F(BiosEmsTest, AllocateMapAndSeeThroughTheFrame) {
    EXPECT_EQ(Call(0x4100), 0);
    EXPECT_EQ(Reg(kRegRbx), 0xD000);
    EXPECT_EQ(Call(0x4200), 0);
    EXPECT_EQ(Reg(kRegRdx), 512);
    EXPECT_EQ(Reg(kRegRbx), 512);
    EXPECT_EQ(Call(0x4600), 0);
    EXPECT_EQ(Reg(kRegRax), 0x0040);
    // Check order: more than free (88h) before zero pages (89h).
    EXPECT_EQ(Call(0x4300, 513), 0x88);
    EXPECT_EQ(Call(0x4300, 0), 0x89);
    EXPECT_EQ(Call(0x4300, 4), 0);
    EXPECT_EQ(Reg(kRegRdx), 1);
    EXPECT_EQ(Call(0x4300, 2), 0);
    EXPECT_EQ(Reg(kRegRdx), 2);
    EXPECT_EQ(Call(0x4200), 0);
    EXPECT_EQ(Reg(kRegRbx), 506);
    EXPECT_EQ(Call(0x4B00), 0);
    EXPECT_EQ(Reg(kRegRbx), 2);

    // Handle 2's logical page 1 is pool page 5 (handle 1 took 0-3).
    EXPECT_EQ(Call(0x4401, 1, 2), 0);
    m->Put<u8>(0x50000, 0);
    // MOV AX,D000h; MOV ES,AX; MOV word [ES:4000h],1234h; MOV AX,[ES:4000h]; CLI; HLT
    ASSERT_TRUE(m->RunCode({0xB8, 0x00, 0xD0, 0x8E, 0xC0, 0x26, 0xC7, 0x06, 0x00, 0x40, 0x34, 0x12, 0x26, 0xA1,
                            0x00, 0x40, 0xFA, 0xF4}));
    EXPECT_EQ(Reg(kRegRax), 0x1234);
    EXPECT_EQ(ems->memory[5 * 16384], 0x34);
    EXPECT_EQ(ems->memory[5 * 16384 + 1], 0x12);

    // Map errors; FFFFh unmaps without a logical check, but not page 4.
    EXPECT_EQ(Call(0x4401, 2, 2), 0x8A);
    EXPECT_EQ(Call(0x4404, 0, 2), 0x8B);
    EXPECT_EQ(Call(0x4401, 0, 9), 0x83);
    EXPECT_EQ(Call(0x4404, 0xFFFF, 2), 0x8B);
    EXPECT_EQ(Call(0x4401, 0xFFFF, 2), 0);
    EXPECT_EQ(ems->window[1], nullptr);
    EXPECT_EQ(Call(0x4700 | 0, 0, 1), 0);
    EXPECT_EQ(Call(0x3F00), 0x84);
    EXPECT_EQ(Call(0x5400 | 0x01), 0x8F);

    // Deallocation frees the pages; the windows stay.
    EXPECT_EQ(Call(0x4400, 3, 1), 0);
    u8* window0 = ems->window[0];
    EXPECT_EQ(Call(0x4500, 0, 1), 0);
    EXPECT_EQ(ems->window[0], window0);
    EXPECT_EQ(Call(0x4C00, 0, 1), 0x83);
    EXPECT_EQ(Call(0x4200), 0);
    EXPECT_EQ(Reg(kRegRbx), 510);
    // The next allocation takes the lowest free pages again.
    EXPECT_EQ(Call(0x4300, 1), 0);
    EXPECT_EQ(Reg(kRegRdx), 1);
    EXPECT_EQ(ems->pages[0][0], 0);
}

// Allocation looks for free pages inside the pool only: with every pool
// page taken and a free count that says otherwise, it fails with 88h and
// takes nothing beyond the pool's 512 pages.
TEST_F(BiosEmsTest, AllocationSearchesOnlyThePool) {
    std::memset(ems->usedPages, 0xFF, 512 / 8);
    ems->freePages = 10;
    EXPECT_EQ(Call(0x4300, 2), 0x88);
    EXPECT_EQ(ems->pageCount[0], 0);
    EXPECT_EQ(ems->freeHandles, 256);
    EXPECT_EQ(ems->usedPages[512 / 8], 0);
    // One page back in the pool: that one is taken.
    ems->usedPages[300 / 8] &= static_cast<u8>(~(1 << (300 % 8)));
    EXPECT_EQ(Call(0x4300, 1), 0);
    EXPECT_EQ(ems->pages[0][0], 300);
}

TEST_F(BiosEmsTest, FrameAccessesInsideOnePhysicalPage) {
    u8 buffer[4] = {};
    // Right after start the windows show the pool's first 64 KB.
    ems->memory[0x3FFF] = 0xAB;
    EXPECT_TRUE(ems->Read(0xD3FFF, 1, buffer));
    EXPECT_EQ(buffer[0], 0xAB);
    EXPECT_FALSE(ems->Read(0xD3FFF, 2, buffer));
    EXPECT_FALSE(ems->Read(0xD3FFD, 4, buffer));
    EXPECT_TRUE(ems->Read(0xD3FFC, 4, buffer));
    EXPECT_FALSE(ems->Read(0xD0000, 3, buffer));
    EXPECT_FALSE(ems->Write(0xD7FFF, 2, buffer));
    ems->window[2] = nullptr;
    EXPECT_FALSE(ems->Read(0xD8000, 1, buffer));
}

// DOS opens the device by name in any case; the handle answers IOCTL.
TEST_F(BiosEmsTest, Int21hDeviceAnswers) {
    const char name[] = "emmxxxx0";
    std::memcpy(m->Ram() + 0x600, name, sizeof name);
    // MOV AX,3D00h; MOV DX,0600h; INT 21h; CLI; HLT (INT 21h points at an IRET)
    m->bios->InstallPending();
    ASSERT_TRUE(m->RunCode({0xB8, 0x00, 0x3D, 0xBA, 0x00, 0x06, 0xF9, 0xCD, 0x21, 0xFA, 0xF4}));
    EXPECT_EQ(Reg(kRegRax), 0xFABC);
    EXPECT_EQ(X86Rflags & 1, 0u);
    // IOCTL 00h on the handle: a character device.
    ASSERT_TRUE(m->RunCode({0xB8, 0x00, 0x44, 0xBB, 0xBC, 0xFA, 0xF9, 0xCD, 0x21, 0xFA, 0xF4}));
    EXPECT_EQ(Reg(kRegRdx), 0x0080);
    EXPECT_EQ(X86Rflags & 1, 0u);
    // Another name reaches DOS's vector (the IRET), AX unchanged.
    std::memcpy(m->Ram() + 0x600, "EMMXXXX1", 9);
    ASSERT_TRUE(m->RunCode({0xB8, 0x00, 0x3D, 0xBA, 0x00, 0x06, 0xF9, 0xCD, 0x21, 0xFA, 0xF4}));
    EXPECT_EQ(Reg(kRegRax), 0x3D00);
}

// ---- state -------------------------------------------------------------------------------

Bytes SaveEms(const Ems& e) {
    common::CMemoryStream stream;
    stream.Create(0);
    common::CStateArchive archive(&stream);
    EXPECT_TRUE(e.SaveState(&archive));
    return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

bool LoadEms(Ems& e, const Bytes& bytes) {
    common::CMemoryStream stream;
    stream.Create(static_cast<i64>(bytes.size()));
    stream.Write(bytes.data(), static_cast<i64>(bytes.size()));
    stream.Seek(0);
    common::CStateArchive archive(&stream);
    return e.LoadState(&archive);
}

// The section written by hand: handle 1 with the given pool pages, FBLK
// marking used, the declared total and counts.
struct EmsFields {
    std::vector<u16> list = {0, 1, 2};
    std::vector<u16> used = {0, 1, 2};
    i64 total = -1;  // -1: the list's length
    u16 fhnd = 255, fpag = 509;
    u32 poolBytes = 8u << 20;
    u16 map0Handle = 0, map0Logical = 1;
};

Bytes WriteEms(const EmsFields& f) {
    common::CMemoryStream stream;
    stream.Create(0);
    common::CStateArchive a(&stream);
    const u8 version = 0, sts = 0;
    a.WriteU8(version, CNarrowString("VER"));
    a.WriteU16(f.fhnd, CNarrowString("FHND"));
    a.WriteU16(f.fpag, CNarrowString("FPAG"));
    a.WriteU8(sts, CNarrowString("STS"));
    Bytes names(2048, 0), bits(8192, 0), map(16, 0xFF), counts(512, 0);
    for (u16 p : f.used) bits[p / 8] |= static_cast<u8>(1 << (p % 8));
    map[0] = static_cast<u8>(f.map0Handle);
    map[1] = static_cast<u8>(f.map0Handle >> 8);
    map[2] = static_cast<u8>(f.map0Logical);
    map[3] = static_cast<u8>(f.map0Logical >> 8);
    counts[0] = static_cast<u8>(f.list.size());
    a.WriteBlock(names.data(), names.size(), CNarrowString("HNAM"));
    a.WriteBlock(bits.data(), bits.size(), CNarrowString("FBLK"));
    a.WriteBlock(map.data(), 16, CNarrowString("FMAP1"));
    a.WriteBlock(map.data(), 16, CNarrowString("FMAP2"));
    a.WriteBlock(counts.data(), counts.size(), CNarrowString("MPSZ"));
    const u32 total = f.total < 0 ? static_cast<u32>(f.list.size()) : static_cast<u32>(f.total);
    a.WriteU32(total, CNarrowString("MPFS"));
    Bytes lists;
    for (u16 p : f.list) lists.insert(lists.end(), {static_cast<u8>(p), static_cast<u8>(p >> 8)});
    a.WriteBlock(lists.data(), lists.size(), CNarrowString("MPDT"));
    Bytes pool(f.poolBytes, 0);
    pool[1 * 16384] = 0x5A;
    a.WriteBlock(pool.data(), pool.size(), CNarrowString("MEM"));
    return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

TEST_F(BiosEmsTest, StateRoundTripAndRecountedFreeCounts) {
    // Loaded free counts are recounted from the lists, whatever the fields say.
    EmsFields f;
    f.fhnd = 7;
    f.fpag = 3;
    ASSERT_TRUE(LoadEms(*ems, WriteEms(f)));
    EXPECT_EQ(ems->freeHandles, 255);
    EXPECT_EQ(ems->freePages, 509);
    EXPECT_EQ(ems->pageCount[0], 3);
    // Physical page 0 shows handle 1's logical page 1 = pool page 1.
    ASSERT_NE(ems->window[0], nullptr);
    EXPECT_EQ(ems->window[0][0], 0x5A);
    const Bytes saved = SaveEms(*ems);
    ASSERT_TRUE(LoadEms(*ems, saved));
    EXPECT_EQ(SaveEms(*ems), saved);
    // A map naming a logical page beyond the handle's gives no window.
    EmsFields beyond;
    beyond.map0Logical = 3;
    ASSERT_TRUE(LoadEms(*ems, WriteEms(beyond)));
    EXPECT_EQ(ems->window[0], nullptr);
}

TEST_F(BiosEmsTest, MalformedSectionsAreRefusedWhole) {
    ASSERT_TRUE(LoadEms(*ems, WriteEms({})));
    const Bytes before = SaveEms(*ems);
    struct Case {
        const char* name;
        void (*bad)(EmsFields&);
    };
    const Case cases[] = {
        {"a page beyond the pool", [](EmsFields& f) {
             f.list = {0, 1, 512};
             f.used = {0, 1};
         }},
        {"a page twice", [](EmsFields& f) { f.list = {0, 1, 1}; }},
        {"a listed page not marked used", [](EmsFields& f) { f.used = {0, 1}; }},
        {"a used bit beyond the pool", [](EmsFields& f) { f.used = {0, 1, 2, 600}; }},
        {"MPFS unlike the counts", [](EmsFields& f) { f.total = 4; }},
        {"a pool of another size", [](EmsFields& f) { f.poolBytes = 4u << 20; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmsFields f;
        c.bad(f);
        EXPECT_FALSE(LoadEms(*ems, WriteEms(f)));
        EXPECT_EQ(SaveEms(*ems), before);
    }
}

}  // namespace

namespace {

// The boot sector of tests/firmware/bios_ems.asm run from 0000:7C00: its
// marker on port E9h is 4Dh when every step worked, else the failed step;
// without the EMS hook the first step fails.
TEST(BiosEmsGuest, BootSectorUsesTheFrameAndOpensTheDevice) {
    std::ifstream in(std::string(ZAN_FIRMWARE_DIR) + "/bios_ems.bin", std::ios::binary);
    ASSERT_TRUE(in);
    Bytes sector(512);
    in.read(reinterpret_cast<char*>(sector.data()), 512);
    ASSERT_EQ(sector[510], 0x55);
    for (bool ems : {true, false}) {
        SCOPED_TRACE(ems);
        void (*noEms)(CBiosMachine&) = [](CBiosMachine& mm) { mm.bios->SetInterruptHook(0x67, false); };
        auto m = StartBiosMachine({}, ems ? nullptr : noEms);
        ASSERT_TRUE(m);
        m->bios->InstallPending();
        m->Load(0x7C00, sector);
        m->CGuestMachine::Enter(guest::Mode::Real, 0x7C00, 0x7C00);
        ASSERT_EQ(m->Run(), CBiosMachine::Stop::Halted);
        std::vector<u32> marks;
        for (const guest::PortAccess& a : m->portLog)
            if (a.write && a.port == 0xE9) marks.push_back(a.value);
        EXPECT_EQ(marks, std::vector<u32>{ems ? 0x4Du : 0x01u});
    }
}

}  // namespace
