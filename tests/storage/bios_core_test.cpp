// The built-in BIOS device on the real processor: the vector table it
// writes at start, its stubs against nasm's assembly of their listings, the
// deferred installation at INT 19h (and INT 13h unless the layout says
// otherwise), the EMS entry, the emulator call's hook gate, and its saved
// state with malformed fields refused.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "bios_fixture.h"
#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"

namespace {

using namespace bios_test;
using common::CNarrowString;

constexpr u32 kFfff53 = 0xFFF53;

u32 Entry(CBiosMachine& m, u32 v) { return m.Get<u32>(v * 4); }

TEST(BiosVectorTable, HooksOffGiveTheSharedIretEverywhere) {
    auto m = StartBiosMachine({}, [](CBiosMachine& mm) { mm.bios->SetAllHooks(false); });
    ASSERT_TRUE(m);
    for (u32 v = 0; v < 256; ++v) ASSERT_EQ(Entry(*m, v), 0xF000FF53u) << v;
    EXPECT_EQ(m->Get<u8>(kFfff53), 0xCF);
}

TEST(BiosVectorTable, ProvidedVectorsPointAtTheirHomePlaces) {
    auto m = StartBiosMachine();
    ASSERT_TRUE(m);
    const struct {
        u32 vector, entry;
    } rows[] = {
        {0x05, 0xF000FF54}, {0x08, 0xF000FEA5}, {0x09, 0xF000E987}, {0x0B, 0xF000EF57}, {0x0C, 0xF000EF57},
        {0x0E, 0xF000EF57}, {0x10, 0xF000F065}, {0x11, 0xF000F84D}, {0x12, 0xF000F841}, {0x13, 0xF000EC59},
        {0x14, 0xF000E739}, {0x15, 0xF000F859}, {0x16, 0xF000E82E}, {0x17, 0xF000EFD2}, {0x19, 0xF000E6F2},
        {0x1A, 0xF000FE6E}, {0x40, 0xF000EC6D}, {0x67, 0xF000EC90}, {0x70, 0xF000FE90},
        // No stub of their own: the shared IRET.
        {0x21, 0xF000FF53}, {0x2F, 0xF000FF53}, {0x00, 0xF000FF53}, {0xFF, 0xF000FF53},
    };
    for (const auto& r : rows) EXPECT_EQ(Entry(*m, r.vector), r.entry) << std::hex << r.vector;
}

// Each builder writes exactly the bytes nasm makes of its listing and
// advances the position by their count; near the RAM end nothing is written.
TEST(BiosStubs, EqualTheAssembledListings) {
    std::ifstream in(std::string(ZAN_FIRMWARE_DIR) + "/bios_stubs.bin", std::ios::binary);
    ASSERT_TRUE(in);
    const Bytes listing((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(listing.size(), 10u * 64);
    auto m = StartBiosMachine();
    ASSERT_TRUE(m);
    using Builder = emu::CBuiltinBios::StubBuilder;
    const struct {
        const char* name;
        Builder build;
        u32 vector, slot, length;
    } rows[] = {
        {"IRET", emu::CBuiltinBios::BuildIret, 0x05, 0, 1},
        {"timer tick", emu::CBuiltinBios::BuildTimer, 0x08, 1, 27},
        {"keyboard interrupt", emu::CBuiltinBios::BuildKeyboard, 0x09, 2, 32},
        {"end of interrupt", emu::CBuiltinBios::BuildEndOfInterrupt, 0x0B, 3, 7},
        {"call, return far", emu::CBuiltinBios::BuildDefault, 0x13, 4, 6},
        {"call, IRET", emu::CBuiltinBios::BuildCallIret, 0x19, 5, 3},
        {"keyboard read", emu::CBuiltinBios::BuildKeyboardRead, 0x16, 6, 30},
        {"printer", emu::CBuiltinBios::BuildPrinter, 0x17, 7, 4},
        {"real-time clock", emu::CBuiltinBios::BuildRtc, 0x70, 8, 15},
        {"EMS entry", emu::CBuiltinBios::BuildEms, 0x67, 9, 19},
    };
    const u64 ram = 16ull << 20;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        constexpr u32 kAt = 0x30000;
        std::memset(m->Ram() + kAt, 0, 64);
        u64 position = kAt;
        r.build(m->bios, r.vector, &position);
        EXPECT_EQ(position, kAt + r.length);
        EXPECT_EQ(Bytes(m->Ram() + kAt, m->Ram() + kAt + 64),
                  Bytes(listing.begin() + r.slot * 64, listing.begin() + r.slot * 64 + 64));
        // One byte short of room: nothing written, the position kept.
        const u32 room = r.vector == 0x67 ? 20 : r.length;
        position = ram - room + 1;
        std::memset(m->Ram() + position, 0xAB, room - 1);
        const u64 before = position;
        r.build(m->bios, r.vector, &position);
        EXPECT_EQ(position, before);
        if (room > 1) {
            EXPECT_EQ(m->Get<u8>(before), 0xAB);
        }
    }
}

// An external firmware's handlers at 2000:0000 (INT 11h) and 3000:0000
// (INT 13h, an IRET). Layout 2: INT 13h installs nothing, INT 19h does,
// over the handler entries; the EMS entry goes to CFFC:0000.
TEST(BiosInstallation, AtInt19hAndAtInt13hUnlessLayoutTwo) {
    for (u32 layout : {2u, 0u}) {
        SCOPED_TRACE(layout);
        auto m = StartBiosMachine();
        ASSERT_TRUE(m);
        m->bios->SetFirmwareLayout(layout);
        m->Put<u32>(0x11 * 4, 0x20000000);
        m->Put<u32>(0x13 * 4, 0x30000000);
        m->Put<u8>(0x20000, 0xCF);
        m->Put<u8>(0x30000, 0xCF);
        m->Enter({0xB2, 0x80, 0xCD, 0x13, 0xFA, 0xF4});  // MOV DL,80h; INT 13h; CLI; HLT
        ASSERT_EQ(m->Run(), CBiosMachine::Stop::Halted);
        const Bytes stub11 = {0xF1, 0x11, 0xCF};
        if (layout == 2) {
            EXPECT_EQ(m->Get<u8>(0x20000), 0xCF);
            EXPECT_TRUE(m->bios->installPending);
            // INT 19h: the boot service finds no medium and halts at 7C00h.
            m->Enter({0xCD, 0x19});
            ASSERT_EQ(m->Run(), CBiosMachine::Stop::Halted);
            EXPECT_EQ(X86Rip, 0x7C01u);
        }
        EXPECT_FALSE(m->bios->installPending);
        EXPECT_EQ(Bytes(m->Ram() + 0x20000, m->Ram() + 0x20003), stub11);
        EXPECT_EQ(Entry(*m, 0x67), 0xCFFC0000u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->Ram()) + 0xCFFCA, 8), "EMMXXXX0");
        EXPECT_EQ(m->Get<u8>(0xCFFCA + 8), 0);
    }
}

// The emulator call of a vector whose hook is off does nothing, except
// for 40h, which reaches the disk service anyway.
TEST(BiosEmulatorCall, DisabledHooksAreNoOpsBut40h) {
    auto m = StartBiosMachine();
    ASSERT_TRUE(m);
    m->Put<u16>(0x410, 0x4321);
    const Bytes int11 = {0xB8, 0x34, 0x12, 0xF1, 0x11, 0xFA, 0xF4};  // MOV AX,1234h; F1 11; CLI; HLT
    m->Enter(int11);
    ASSERT_EQ(m->Run(), CBiosMachine::Stop::Halted);
    EXPECT_EQ(X86Gpr[kRegRax], 0x4321u);
    ASSERT_TRUE(m->bios->SetInterruptHook(0x11, false));
    m->Enter(int11);
    ASSERT_EQ(m->Run(), CBiosMachine::Stop::Halted);
    EXPECT_EQ(X86Gpr[kRegRax], 0x1234u);

    // Status of floppy 0 without a medium: AH 00h, CF 0.
    ASSERT_TRUE(m->bios->SetInterruptHook(0x40, false));
    m->Enter({0xB4, 0x01, 0xB2, 0x00, 0xF9, 0xF1, 0x40, 0xFA, 0xF4});  // MOV AH,01h; MOV DL,0; STC; F1 40
    ASSERT_EQ(m->Run(), CBiosMachine::Stop::Halted);
    EXPECT_EQ((X86Gpr[kRegRax] >> 8) & 0xFF, 0x00u);
    EXPECT_EQ(X86Rflags & 1, 0u);

    // Out of range or not provided.
    EXPECT_FALSE(m->bios->SetInterruptHook(256, true));
    EXPECT_FALSE(m->bios->InstallVector(256, true));
    EXPECT_FALSE(m->bios->InstallVector(0x30, true));
    EXPECT_TRUE(m->bios->SetInterruptHook(0x30, false));
    EXPECT_TRUE(m->bios->GetVector(0x30).hookEnabled);
    // Started: only a forced install writes, at the home place.
    m->bios->installPending = false;
    EXPECT_FALSE(m->bios->InstallVector(0x11, false));
    std::memset(m->Ram() + 0xFF84D, 0, 3);
    EXPECT_TRUE(m->bios->InstallVector(0x11, true));
    EXPECT_EQ(Bytes(m->Ram() + 0xFF84D, m->Ram() + 0xFF850), (Bytes{0xF1, 0x11, 0xCF}));
    EXPECT_TRUE(m->bios->installPending);
}

// ---- state ----------------------------------------------------------------------------

Bytes SaveOwn(emu::CEmuObject* object) {
    common::CMemoryStream stream;
    stream.Create(0);
    common::CStateArchive archive(&stream);
    EXPECT_TRUE(object->SaveState(&archive));
    return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

bool LoadOwn(emu::CEmuObject* object, const Bytes& bytes) {
    common::CMemoryStream stream;
    stream.Create(static_cast<i64>(bytes.size()));
    stream.Write(bytes.data(), static_cast<i64>(bytes.size()));
    stream.Seek(0);
    common::CStateArchive archive(&stream);
    return object->LoadState(&archive, nullptr);
}

// The fields of the section in their order, written by hand.
struct BiosFields {
    u8 version = 0;
    bool capn = true;
    u8 codp = 0x55, drcm = 0, pmod = 2, bpch = 0;
    bool rd40 = false, dmod = false;
    i32 pscd = 0;
    bool dkib = true;
    u8 dkab = 0x10, dcdb = 2;
    bool cpdm = false;
    u8 emm = 8;
    const char* renamed = nullptr;  // a field stored under a wrong name
};

Bytes WriteBios(emu::CBuiltinBios* bios, const BiosFields& f, const Bytes& ems) {
    common::CMemoryStream stream;
    stream.Create(0);
    common::CStateArchive a(&stream);
    EXPECT_TRUE(bios->emu::CDevice::SaveState(&a));
    auto name = [&](const char* tag) { return CNarrowString(f.renamed && !strcmp(f.renamed, tag) ? "XXXX" : tag); };
    a.WriteU8(f.version, name("VER"));
    a.WriteBool(f.capn, name("CAPN"));
    a.WriteU8(f.codp, name("CODP"));
    a.WriteU8(f.drcm, name("DRCM"));
    a.WriteU8(f.pmod, name("PMOD"));
    a.WriteU8(f.bpch, name("BPCH"));
    a.WriteBool(f.rd40, name("RD40"));
    a.WriteBool(f.dmod, name("DMOD"));
    a.WriteI32(f.pscd, name("PSCD"));
    a.WriteBool(f.dkib, name("DKIB"));
    a.WriteU8(f.dkab, name("DKAB"));
    a.WriteU8(f.dcdb, name("DCDB"));
    a.WriteBool(f.cpdm, name("CPDM"));
    a.WriteU8(f.emm, name("EMM"));
    Bytes out(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
    out.insert(out.end(), ems.begin(), ems.end());
    return out;
}

// The EMS section as the running device writes it.
Bytes EmsSection(emu::CBuiltinBios* bios) {
    const Bytes own = SaveOwn(bios);
    const Bytes head = WriteBios(bios, BiosFields{}, {});
    return Bytes(own.begin() + static_cast<long>(head.size()), own.end());
}

TEST(BiosState, SaveLoadSaveAndOneBadFieldEach) {
    auto m = StartBiosMachine();
    ASSERT_TRUE(m);
    X86DisketteRedirect = 0;
    const Bytes ems = EmsSection(m->bios);
    const Bytes good = WriteBios(m->bios, BiosFields{}, ems);
    ASSERT_TRUE(LoadOwn(m->bios, good));
    EXPECT_EQ(m->bios->GetPostCode(), 0x55);
    EXPECT_EQ(m->bios->firmwareLayout, 2u);
    EXPECT_EQ(m->bios->GetGuestKind(), 0x10u);
    EXPECT_EQ(SaveOwn(m->bios), good);

    struct Case {
        const char* name;
        void (*bad)(BiosFields&);
    };
    const Case cases[] = {
        {"version 1", [](BiosFields& f) { f.version = 1; }},
        {"DCDB 4", [](BiosFields& f) { f.dcdb = 4; }},
        {"EMM of another size", [](BiosFields& f) { f.emm = 4; }},
        {"RD40 unlike the CPU's HIFD", [](BiosFields& f) { f.rd40 = true; }},
        {"a field renamed", [](BiosFields& f) { f.renamed = "PSCD"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BiosFields f;
        c.bad(f);
        f.codp = 0x99;
        EXPECT_FALSE(LoadOwn(m->bios, WriteBios(m->bios, f, ems)));
        EXPECT_EQ(SaveOwn(m->bios), good);
    }
    // Without its EMS section.
    EXPECT_FALSE(LoadOwn(m->bios, WriteBios(m->bios, BiosFields{}, {})));
    EXPECT_EQ(SaveOwn(m->bios), good);
}

}  // namespace
