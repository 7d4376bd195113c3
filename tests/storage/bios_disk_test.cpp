// INT 13h and INT 40h of the built-in BIOS on the real processor: drive
// parameters, reads over a track end on a floppy and over heads and
// cylinders on a hard disk, the sectors CHS addresses reach on two
// geometries, the LBA extensions, writes reaching the image, a buffer that
// would wrap past ES:FFFF, declined requests, and the floppy shortcut
// taking INT 13h as INT 40h.
#include <gtest/gtest.h>

#include "bios_fixture.h"

namespace {

using namespace bios_test;
using storage_files::PatternAt;
using storage_files::TempFolder;

constexpr u32 k144 = 1474560;

u8 Ah() { return static_cast<u8>(X86Gpr[kRegRax] >> 8); }
u8 Al() { return static_cast<u8>(X86Gpr[kRegRax]); }
bool Cf() { return (X86Rflags & 1) != 0; }

// MOV AX,a; MOV BX,b; MOV CX,c; MOV DX,d; F1 v; CLI; HLT with ES = es.
Bytes Call(u8 vector, u16 ax, u16 bx, u16 cx, u16 dx, u16 es = 0) {
    return {0xB8, static_cast<u8>(es), static_cast<u8>(es >> 8), 0x8E, 0xC0,  // MOV AX,es; MOV ES,AX
            0xB8, static_cast<u8>(ax), static_cast<u8>(ax >> 8),  0xBB, static_cast<u8>(bx), static_cast<u8>(bx >> 8),
            0xB9, static_cast<u8>(cx), static_cast<u8>(cx >> 8),  0xBA, static_cast<u8>(dx), static_cast<u8>(dx >> 8),
            0xF1, vector,                                         0xFA, 0xF4};
}
// The same with DS:SI loaded first.
Bytes CallAt(u8 vector, u16 ax, u16 bx, u16 cx, u16 dx, u16 ds, u16 si) {
    Bytes code = {0xB8, static_cast<u8>(ds), static_cast<u8>(ds >> 8), 0x8E, 0xD8,  // MOV AX,ds; MOV DS,AX
                  0xBE, static_cast<u8>(si), static_cast<u8>(si >> 8)};           // MOV SI,si
    const Bytes call = Call(vector, ax, bx, cx, dx);
    code.insert(code.end(), call.begin(), call.end());
    return code;
}

class BiosDiskTest : public ::testing::Test {
protected:
    void Build(Media media) {
        m = StartBiosMachine(std::move(media));
        ASSERT_TRUE(m);
    }
    bool SameAsImage(u32 at, u64 offset, u32 bytes) {
        for (u32 i = 0; i < bytes; ++i)
            if (m->Get<u8>(at + i) != PatternAt(offset + i)) return false;
        return true;
    }
    // The medium's bytes as its slot's stream holds them after write-back.
    static Bytes Medium(emu::CDiskDrive* drive) {
        EXPECT_TRUE(drive->WriteBack());
        Bytes bytes(drive->imageSize);
        EXPECT_EQ(drive->driveSlot->stream.ReadAt(bytes.data(), 0, static_cast<i64>(bytes.size())),
                  static_cast<i64>(bytes.size()));
        return bytes;
    }
    TempFolder files;
    std::unique_ptr<CBiosMachine> m;
};

TEST_F(BiosDiskTest, ParametersOfA144Floppy) {
    Build({files.Image("a.img", k144)});
    // INT 1Eh at 0000:0600, a table whose byte 4 the service rewrites.
    m->Put<u32>(0x1E * 4, 0x00000600);
    m->Put<u8>(0x604, 0x55);
    ASSERT_TRUE(m->RunCode(Call(0x13, 0x0800, 0xFFFF, 0xFFFF, 0x0000)));
    EXPECT_EQ(Ah(), 0x00);
    EXPECT_FALSE(Cf());
    EXPECT_EQ(X86Gpr[kRegRbx] & 0xFF, 0x04u);
    EXPECT_EQ(X86Gpr[kRegRcx] & 0xFFFF, 0x4F12u);
    EXPECT_EQ(X86Gpr[kRegRdx] & 0xFFFF, 0x0102u);
    EXPECT_EQ(X86SegEs.Selector, 0x0000);
    EXPECT_EQ(X86Gpr[kRegRdi] & 0xFFFF, 0x0600u);
    EXPECT_EQ(m->Get<u8>(0x604), 0x11);
}

TEST_F(BiosDiskTest, FunctionsByDriveKind) {
    Build({files.Image("a.img", k144), "", files.Image("c.img", 10653696)});
    const struct {
        const char* name;
        u16 ax, cx, dx;
        u8 ah;
        bool cf;
        u16 cxAfter, dxAfter;
    } rows[] = {
        // 306 x 4 x 17 = 20,808 sectors = 5148h.
        {"disk type of the hard disk", 0x1500, 0, 0x0080, 0x03, false, 0x0000, 0x5148},
        {"disk type of a floppy", 0x1500, 0, 0x0000, 0x01, false, 0, 0x0000},
        {"parameters of the hard disk", 0x0800, 0, 0x0080, 0x00, false, 0x3151, 0x0302},
        {"seek inside the disk", 0x0C00, 0x3111, 0x0380, 0x00, false, 0x3111, 0x0380},
        {"seek to cylinder 306", 0x0C00, 0x3251, 0x0080, 0x01, true, 0x3251, 0x0080},
        {"seek to cylinder 305", 0x0C00, 0x3151, 0x0080, 0x00, false, 0x3151, 0x0080},
        {"seek to sector 0", 0x0C00, 0x0000, 0x0080, 0x01, true, 0, 0x0080},
        {"seek on a floppy", 0x0C00, 0x0001, 0x0000, 0x01, true, 0x0001, 0x0000},
        {"test ready", 0x1000, 0, 0x0080, 0x00, false, 0, 0x0080},
        {"status of the empty floppy 1", 0x0100, 0, 0x0001, 0x00, false, 0, 0x0001},
        {"read from the empty floppy 1", 0x0201, 0x0001, 0x0001, 0x01, true, 0x0001, 0x0001},
        {"function 06h", 0x0600, 0, 0x0080, 0x01, true, 0, 0x0080},
        {"recalibrate a floppy", 0x1100, 0, 0x0000, 0x01, true, 0, 0x0000},
        {"recalibrate a hard disk", 0x1100, 0, 0x0080, 0x00, false, 0, 0x0080},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        X86Rflags = 0x2;
        ASSERT_TRUE(m->RunCode(Call(0x13, r.ax, 0, r.cx, r.dx)));
        EXPECT_EQ(Ah(), r.ah);
        EXPECT_EQ(Cf(), r.cf);
        EXPECT_EQ(X86Gpr[kRegRcx] & 0xFFFF, r.cxAfter);
        EXPECT_EQ(X86Gpr[kRegRdx] & 0xFFFF, r.dxAfter);
    }
}

// A floppy read stops at the track end with the sectors done in AL; a
// hard disk goes on to the next head and past the last head to the next
// cylinder.
TEST_F(BiosDiskTest, ReadsAcrossTracks) {
    Build({files.Image("a.img", k144), "", files.Image("c.img", 8192)});
    const struct {
        const char* name;
        u16 ax, cx, dx;
        u8 ah, al;
        bool cf;
        u64 firstOffset;
        u32 sectorsRead;
    } rows[] = {
        {"floppy, sectors 17-19 of 18", 0x0203, 0x0011, 0x0000, 0x01, 2, true, 16 * 512, 2},
        {"floppy, head 1 sector 1", 0x0201, 0x0001, 0x0100, 0x00, 1, false, 18 * 512, 1},
        // 2 x 2 x 4: C0 H0 S3 onwards is LBA 2.
        {"disk, over the head", 0x0205, 0x0003, 0x0080, 0x00, 5, false, 2 * 512, 5},
        {"disk, over the cylinder", 0x0202, 0x0004, 0x0180, 0x00, 2, false, 7 * 512, 2},
        {"disk, past the end", 0x0203, 0x0104, 0x0180, 0x01, 1, true, 15 * 512, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::memset(m->Ram() + 0x20000, 0, 0x1000);
        ASSERT_TRUE(m->RunCode(Call(0x13, r.ax, 0x0000, r.cx, r.dx, 0x2000)));
        EXPECT_EQ(Ah(), r.ah);
        EXPECT_EQ(Al(), r.al);
        EXPECT_EQ(Cf(), r.cf);
        EXPECT_TRUE(SameAsImage(0x20000, r.firstOffset, r.sectorsRead * 512));
        EXPECT_EQ(m->Get<u8>(0x20000 + r.sectorsRead * 512), 0);
        // BX stays where the buffer starts.
        EXPECT_EQ(X86Gpr[kRegRbx] & 0xFFFF, 0u);
    }
}

// The sector a CHS address reaches, as LBA = (cylinder x heads + head) x
// sectors per track + sector - 1: on 3 x 16 x 63 (drive 81h) across the
// head and cylinder ends and at LBA 2048 (C2 H0 S33, where a partition
// aligned to 1 MB starts); on 306 x 4 x 17 (drive 80h) with cylinders
// above 255 in CL's bits 6-7. ES:BX = 2000:0100.
TEST_F(BiosDiskTest, ChsAddressesReachTheirSectors) {
    Build({"", "", files.Image("c.img", 10653696), files.Image("d.img", 1548288)});
    const struct {
        const char* name;
        u16 ax, cx, dx;
        u8 ah, al;
        u64 firstSector;
    } rows[] = {
        {"C0 H0 S1", 0x0201, 0x0001, 0x0081, 0x00, 1, 0},
        {"C0 H0 S62 over the head", 0x0203, 0x003E, 0x0081, 0x00, 3, 61},
        {"C0 H15 S63 over the cylinder", 0x0202, 0x003F, 0x0F81, 0x00, 2, 1007},
        {"C1 H5 S10", 0x0201, 0x010A, 0x0581, 0x00, 1, 1332},
        {"C2 H0 S33", 0x0204, 0x0221, 0x0081, 0x00, 4, 2048},
        {"C2 H15 S62 up to the last sector", 0x0202, 0x023E, 0x0F81, 0x00, 2, 3022},
        {"C2 H15 S63 past the end", 0x0202, 0x023F, 0x0F81, 0x01, 1, 3023},
        {"C0 H16 beyond the heads", 0x0201, 0x0001, 0x1081, 0x01, 0, 0},
        {"sector 0", 0x0201, 0x0000, 0x0081, 0x01, 0, 0},
        {"C256 H1 S1", 0x0201, 0x0041, 0x0180, 0x00, 1, 17425},
        {"C305 H3 S16 up to the last sector", 0x0202, 0x3150, 0x0380, 0x00, 2, 20806},
        {"C255 H3 S17 over the cylinder to C256", 0x0202, 0xFF11, 0x0380, 0x00, 2, 17407},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::memset(m->Ram() + 0x20000, 0, 0x2000);
        ASSERT_TRUE(m->RunCode(Call(0x13, r.ax, 0x0100, r.cx, r.dx, 0x2000)));
        EXPECT_EQ(Ah(), r.ah);
        EXPECT_EQ(Al(), r.al);
        EXPECT_EQ(Cf(), r.ah != 0);
        EXPECT_TRUE(SameAsImage(0x20100, r.firstSector * 512, r.al * 512u));
        EXPECT_EQ(m->Get<u8>(0x20100 + r.al * 512u), 0);
        EXPECT_EQ(m->Get<u8>(0x200FF), 0);
        EXPECT_EQ(X86Gpr[kRegRbx] & 0xFFFF, 0x0100u);
    }
}

// The extensions on 3 x 16 x 63 (3,024 sectors, drive 81h): presence with
// the 55AAh key, reads and writes through the packet at 0000:0800 whose
// count becomes the blocks done, and the parameter table at 0000:0600.
TEST_F(BiosDiskTest, LbaExtensions) {
    Build({files.Image("a.img", k144), "", "", files.Image("d.img", 1548288)});
    const struct {
        const char* name;
        u16 ax, bx, dx;
        u8 ah;
        u16 bxAfter, cxAfter;
    } presence[] = {
        {"hard disk", 0x4100, 0x55AA, 0x0081, 0x21, 0xAA55, 0x0001},
        {"without the key", 0x4100, 0x1234, 0x0081, 0x01, 0x1234, 0xFFFF},
        {"floppy", 0x4100, 0x55AA, 0x0000, 0x01, 0x55AA, 0xFFFF},
    };
    for (const auto& r : presence) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(m->RunCode(Call(0x13, r.ax, r.bx, 0xFFFF, r.dx)));
        EXPECT_EQ(Ah(), r.ah);
        EXPECT_EQ(Cf(), r.ah == 0x01);
        EXPECT_EQ(X86Gpr[kRegRbx] & 0xFFFF, r.bxAfter);
        EXPECT_EQ(X86Gpr[kRegRcx] & 0xFFFF, r.cxAfter);
    }

    const struct {
        const char* name;
        u8 size;
        u16 count;
        u16 offset;
        u64 lba;
        u8 ah;
        u16 done;
    } reads[] = {
        {"LBA 2048, 3 blocks", 0x10, 3, 0x0000, 2048, 0x00, 3},
        {"over the end", 0x10, 4, 0x0200, 3022, 0x01, 2},
        {"LBA 3024", 0x10, 1, 0x0000, 3024, 0x01, 0},
        {"LBA above 4G sectors", 0x10, 1, 0x0000, 1ull << 32, 0x01, 0},
        {"a packet of 18h", 0x18, 1, 0x0000, 7, 0x00, 1},
        {"a packet of 0Fh", 0x0F, 1, 0x0000, 7, 0x01, 0},
        {"128 blocks", 0x10, 128, 0x0000, 0, 0x01, 0},
        {"past 2000:FFFF", 0x10, 2, 0xFE00, 0, 0x09, 0},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.name);
        std::memset(m->Ram() + 0x20000, 0, 0x10000);
        m->Put<u8>(0x800, r.size);
        m->Put<u8>(0x801, 0);
        m->Put<u16>(0x802, r.count);
        m->Put<u32>(0x804, 0x20000000u | r.offset);
        m->Put<u32>(0x808, static_cast<u32>(r.lba));
        m->Put<u32>(0x80C, static_cast<u32>(r.lba >> 32));
        ASSERT_TRUE(m->RunCode(CallAt(0x13, 0x4200, 0, 0, 0x0081, 0x0000, 0x0800)));
        EXPECT_EQ(Ah(), r.ah);
        EXPECT_EQ(Cf(), r.ah != 0);
        EXPECT_EQ(m->Get<u16>(0x802), r.size < 0x10 ? r.count : r.done);
        EXPECT_TRUE(SameAsImage(0x20000 + r.offset, r.lba * 512, r.done * 512u));
        EXPECT_EQ(m->Get<u8>(0x20000 + r.offset + r.done * 512u), 0);
    }

    // 43h: two blocks at LBA 1007 (the end of cylinder 0) from 2000:0000.
    for (u32 i = 0; i < 1024; ++i) m->Put<u8>(0x20000 + i, static_cast<u8>(i * 5));
    m->Put<u8>(0x800, 0x10);
    m->Put<u16>(0x802, 2);
    m->Put<u32>(0x804, 0x20000000);
    m->Put<u32>(0x808, 1007);
    m->Put<u32>(0x80C, 0);
    ASSERT_TRUE(m->RunCode(CallAt(0x13, 0x4300, 0, 0, 0x0081, 0x0000, 0x0800)));
    EXPECT_EQ(Ah(), 0x00);
    const Bytes disk = Medium(m->disks->GetDrive(1));
    for (u32 i = 0; i < 1024; ++i) ASSERT_EQ(disk[1007 * 512 + i], static_cast<u8>(i * 5)) << i;
    EXPECT_EQ(disk[1006 * 512 + 511], PatternAt(1006 * 512 + 511));
    EXPECT_EQ(disk[1009 * 512], PatternAt(1009 * 512));

    // 48h: 1Ah bytes, or 1Eh with no parameter table pointer; below 1Ah
    // an error and nothing written.
    const struct {
        u16 room;
        u8 ah;
        u16 size;
    } tables[] = {{0x1E, 0x00, 0x1E}, {0x1A, 0x00, 0x1A}, {0x42, 0x00, 0x1E}, {0x19, 0x01, 0x19}};
    for (const auto& r : tables) {
        SCOPED_TRACE(r.room);
        std::memset(m->Ram() + 0x600, 0xCC, 0x40);
        m->Put<u16>(0x600, r.room);
        ASSERT_TRUE(m->RunCode(CallAt(0x13, 0x4800, 0, 0, 0x0081, 0x0000, 0x0600)));
        EXPECT_EQ(Ah(), r.ah);
        EXPECT_EQ(m->Get<u16>(0x600), r.size);
        if (r.ah != 0) {
            EXPECT_EQ(m->Get<u16>(0x602), 0xCCCC);
            continue;
        }
        EXPECT_EQ(m->Get<u16>(0x602), 0x0002);
        EXPECT_EQ(m->Get<u32>(0x604), 3u);
        EXPECT_EQ(m->Get<u32>(0x608), 16u);
        EXPECT_EQ(m->Get<u32>(0x60C), 63u);
        EXPECT_EQ(m->Get<u32>(0x610), 3024u);
        EXPECT_EQ(m->Get<u32>(0x614), 0u);
        EXPECT_EQ(m->Get<u16>(0x618), 512);
        EXPECT_EQ(m->Get<u32>(0x61A), r.size == 0x1E ? 0xFFFFFFFFu : 0xCCCCCCCCu);
        EXPECT_EQ(m->Get<u8>(0x600 + r.size), 0xCC);
    }
    // The floppy has no extensions.
    ASSERT_TRUE(m->RunCode(CallAt(0x13, 0x4200, 0, 0, 0x0000, 0x0000, 0x0800)));
    EXPECT_EQ(Ah(), 0x01);
    EXPECT_TRUE(Cf());
}

// Two sectors from ES:FE00 would run past ES:FFFF: AH 09h, CF 1, nothing
// read or written, and the guest memory at ES:0000 untouched.
TEST_F(BiosDiskTest, BufferWrapStopsBeforeMovingAnything) {
    Build({files.Image("a.img", k144)});
    for (u16 ax : {0x0202, 0x0302}) {
        SCOPED_TRACE(ax);
        std::memset(m->Ram() + 0x20000, 0x77, 0x10000);
        ASSERT_TRUE(m->RunCode(Call(0x13, ax, 0xFE00, 0x0001, 0x0000, 0x2000)));
        EXPECT_EQ(Ah(), 0x09);
        EXPECT_EQ(Al(), 0);
        EXPECT_TRUE(Cf());
        EXPECT_EQ(m->Get<u8>(0x2FE00), 0x77);
        EXPECT_EQ(m->Get<u8>(0x20000), 0x77);
    }
    EXPECT_EQ(Medium(m->floppies->GetDrive(0))[0], PatternAt(0));
    // Exactly up to ES:FFFF is fine.
    ASSERT_TRUE(m->RunCode(Call(0x13, 0x0201, 0xFE00, 0x0001, 0x0000, 0x2000)));
    EXPECT_EQ(Ah(), 0x00);
    EXPECT_TRUE(SameAsImage(0x2FE00, 0, 512));
}

TEST_F(BiosDiskTest, WritesReachTheImage) {
    Build({files.Image("a.img", k144), "", files.Image("c.img", 8192)});
    for (u32 i = 0; i < 1024; ++i) m->Put<u8>(0x20000 + i, static_cast<u8>(i * 3));
    // Floppy C0 H1 S2 = LBA 19; disk C0 H1 S4 and C1 H0 S1 = LBA 7, 8.
    ASSERT_TRUE(m->RunCode(Call(0x13, 0x0301, 0x0000, 0x0002, 0x0100, 0x2000)));
    EXPECT_EQ(Ah(), 0x00);
    ASSERT_TRUE(m->RunCode(Call(0x13, 0x0302, 0x0000, 0x0004, 0x0180, 0x2000)));
    EXPECT_EQ(Ah(), 0x00);
    EXPECT_EQ(Al(), 2);
    const Bytes floppy = Medium(m->floppies->GetDrive(0)), disk = Medium(m->disks->GetDrive(0));
    for (u32 i = 0; i < 512; ++i) ASSERT_EQ(floppy[19 * 512 + i], static_cast<u8>(i * 3)) << i;
    for (u32 i = 0; i < 1024; ++i) ASSERT_EQ(disk[7 * 512 + i], static_cast<u8>(i * 3)) << i;
    EXPECT_EQ(floppy[20 * 512], PatternAt(20 * 512));
    EXPECT_EQ(disk[6 * 512], PatternAt(6 * 512));
    // Verify moves nothing.
    std::memset(m->Ram() + 0x20000, 0, 512);
    ASSERT_TRUE(m->RunCode(Call(0x13, 0x0401, 0x0000, 0x0001, 0x0080, 0x2000)));
    EXPECT_EQ(Ah(), 0x00);
    EXPECT_EQ(m->Get<u8>(0x20000), 0);
}

// Hard-disk requests are declined untouched with disk mode 2 or the INT 13h
// hook off; a floppy beyond the list is declined with AH 01h, CF 1. No
// dword lands in the guest's fixed-disk table.
TEST_F(BiosDiskTest, DeclinedRequestsAndNoTableWrite) {
    Build({files.Image("a.img", k144), "", files.Image("c.img", 8192)});
    m->Put<u32>(0x41 * 4, 0x00000700);
    m->Put<u32>(0x700, 0xA5A5A5A5);
    ASSERT_TRUE(m->RunCode(Call(0x13, 0x0800, 0, 0, 0x0080)));
    EXPECT_EQ(Ah(), 0x00);
    EXPECT_EQ(m->Get<u32>(0x700), 0xA5A5A5A5u);

    m->bios->diskMode = 2;
    ASSERT_TRUE(m->RunCode(Call(0x13, 0x0800, 0x1111, 0x2222, 0x0080)));
    EXPECT_EQ(X86Gpr[kRegRax] & 0xFFFF, 0x0800u);
    EXPECT_EQ(X86Gpr[kRegRcx] & 0xFFFF, 0x2222u);
    m->bios->diskMode = 0;
    m->bios->SetInterruptHook(0x13, false);
    m->bios->SetInterruptHook(0x40, true);
    ASSERT_TRUE(m->RunCode(Call(0x40, 0x0800, 0x1111, 0x2222, 0x0080)));
    EXPECT_EQ(X86Gpr[kRegRcx] & 0xFFFF, 0x2222u);
    ASSERT_TRUE(m->RunCode(Call(0x40, 0x0800, 0x1111, 0x2222, 0x0002)));
    EXPECT_EQ(Ah(), 0x01);
    EXPECT_TRUE(Cf());
    EXPECT_EQ(X86Gpr[kRegRcx] & 0xFFFF, 0x2222u);
}

// With the redirection on, a real-mode INT 13h for floppy 0 arrives as
// INT 40h and the shortcut serves it before the vector table: the guest's
// INT 40h handler (MOV AL,EEh; IRET at 3000:0000) does not run. Drive 2 is
// declined and reaches INT 13h's handler; without the shortcut the INT 40h
// handler runs.
TEST_F(BiosDiskTest, FloppyShortcutServesInt13hAsInt40h) {
    Build({files.Image("a.img", k144)});
    m->bios->SetAllHooks(false);
    for (u32 v : {0x13u, 0x40u}) m->Put<u32>(v * 4, 0x30000000 | (v == 0x13 ? 0x10 : 0));
    const Bytes handler = {0xB0, 0xEE, 0xCF};
    m->Load(0x30000, handler);
    m->Load(0x30010, {0xB0, 0xDD, 0xCF});
    // INT 13h in place of F1.
    auto intCall = [](u16 ax, u16 dx) {
        Bytes code = Call(0x13, ax, 0, 0, dx);
        code[code.size() - 4] = 0xCD;
        return code;
    };
    const struct {
        const char* name;
        bool shortcut;
        u16 dx;
        u8 al;
    } rows[] = {
        {"floppy 0 by the shortcut", true, 0x0000, 0x00},
        {"floppy 2 is not redirected", true, 0x0002, 0xDD},
        {"shortcut off", false, 0x0000, 0xEE},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        X86DisketteRedirect = 1;
        m->bios->floppyRedirect = r.shortcut;
        m->Enter(intCall(0x0800, r.dx));
        X86DisketteRedirect = 1;
        ASSERT_EQ(m->Run(), CBiosMachine::Stop::Halted);
        EXPECT_EQ(Al(), r.al);
        if (r.al == 0) {
            EXPECT_EQ(X86Gpr[kRegRcx] & 0xFFFF, 0x4F12u);
        }
    }
    X86DisketteRedirect = 0;
}

}  // namespace
