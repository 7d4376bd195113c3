// The CPU's state sections byte for byte. Each expected section is built
// here from the record layout of the archive (markers, name records, type
// bytes, little-endian values) and the field list of each section.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cpu_fixture.h"
#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "framework/bus_clock.h"

namespace {

using Bytes = std::vector<u8>;

// Writes archive records by hand.
class Golden {
public:
    // Opens a section. The calls return the object, so a chain lists the records in archive order.
    // Nothing checks that Begin and End pair up, which lets tests build pieces that start or stop
    // inside a section.
    Golden& Begin(const char* name) { return Marker(0xF0, name); }
    Golden& End(const char* name) { return Marker(0xFF, name); }
    // In the integer types the low bits of the type byte are the size minus one: 0, 1, 3 and 7 for
    // 1, 2, 4 and 8 bytes. Signed types add 0x40.
    Golden& U8(const char* name, u8 v) { return Int(name, 0x00, v, 1); }
    Golden& U16(const char* name, u16 v) { return Int(name, 0x01, v, 2); }
    Golden& U32(const char* name, u32 v) { return Int(name, 0x03, v, 4); }
    Golden& U64(const char* name, u64 v) { return Int(name, 0x07, v, 8); }
    Golden& I8(const char* name, i8 v) { return Int(name, 0x40, static_cast<u8>(v), 1); }
    // Has the same type byte and size as I8, so the two differ only in the values they can carry.
    Golden& Bool(const char* name, bool v) { return Int(name, 0x40, v ? 1 : 0, 1); }
    // Goes through the unsigned type of the same width, which keeps the two's complement bits: -3
    // becomes 0xFFFFFFFD and is written FD FF FF FF.
    Golden& I32(const char* name, i32 v) { return Int(name, 0x43, static_cast<u32>(v), 4); }
    Golden& I64(const char* name, i64 v) { return Int(name, 0x47, static_cast<u64>(v), 8); }
    Golden& Block(const char* name, const Bytes& data) {
        Head(name, 0xC0);
        // The byte count is 32 bits wide and covers the data only, not the header.
        Le(data.size(), 4);
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    Golden& String(const char* name, const std::string& text) {
        Head(name, 0x80);
        // The length includes the closing zero: "TIMER" is written with length 6, then five
        // characters and a 0.
        Le(text.size() + 1, 4);
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
        return *this;
    }
    Bytes bytes;

private:
    // Appends the n low bytes, lowest first: 0x1234 with n = 2 gives 34 12.
    void Le(u64 v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<u8>(v >> (8 * i)));
    }
    // A narrow name record: descriptor 0x81, check byte, 16-bit length, text.
    void Name(const char* name) {
        const size_t n = std::strlen(name);
        bytes.push_back(0x81);
        // The check byte is the descriptor XORed with both length bytes. For "_CPU" the length is
        // 4, so the record reads 81 85 04 00 and then the four characters.
        bytes.push_back(static_cast<u8>(0x81 ^ (n & 0xFF) ^ (n >> 8)));
        Le(n, 2);
        bytes.insert(bytes.end(), name, name + n);
    }
    // Section markers are followed by the name record alone, with no type byte and no length of
    // the section.
    Golden& Marker(u8 marker, const char* name) {
        bytes.push_back(marker);
        Name(name);
        return *this;
    }
    // Start of each value record: 0xF8, the name, then the type byte. The caller must append the
    // payload right after it.
    void Head(const char* name, u8 type) {
        bytes.push_back(0xF8);
        Name(name);
        bytes.push_back(type);
    }
    // Example: U16("SEL", 0x10) writes F8, the name record 81 82 03 00 53 45 4C, the type 01 and
    // the value 10 00.
    Golden& Int(const char* name, u8 type, u64 v, int n) {
        Head(name, type);
        Le(v, n);
        return *this;
    }
};

// Little-endian byte images for block contents.
Bytes Le(u64 v, int n) {
    // Same byte order as the member of this name in Golden, but it returns the bytes, so that
    // block contents can be put together before their length is written.
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<u8>(v >> (8 * i)));
    return b;
}
// Joins the parts without padding. Gaps in a saved structure must therefore be given as explicit
// zeros.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The parentheses matter: braces would make a vector of the two elements n and 0.
Bytes Zeros(size_t n) { return Bytes(n, 0); }

// The bytes from the first occurrence of from to the end of the next to.
Bytes Slice(const Bytes& all, const Bytes& from, const Bytes& to) {
    // If the start is missing, both searches end at all.end() and the result is empty. If only the
    // end is missing, the rest of the data is returned. In either case the expectation has already
    // failed.
    auto a = std::search(all.begin(), all.end(), from.begin(), from.end());
    EXPECT_NE(a, all.end());
    // Searching from the start found above skips earlier copies of the end marker.
    auto b = std::search(a, all.end(), to.begin(), to.end());
    EXPECT_NE(b, all.end());
    // The closing marker is part of the result, so expected sections must contain it as well.
    return Bytes(a, b == all.end() ? all.end() : b + static_cast<long>(to.size()));
}
// The length inside the name record keeps names with a common beginning apart: the marker of
// "_X86" holds length 4 and cannot match that of "_X86REGS", which holds 8. Any marker other than
// 0xF0 is built as an end marker.
Bytes MarkerBytes(u8 marker, const char* name) {
    Golden g;
    if (marker == 0xF0) {
        g.Begin(name);
    } else {
        g.End(name);
    }
    return g.bytes;
}
Bytes Section(const Bytes& all, const char* name) {
    return Slice(all, MarkerBytes(0xF0, name), MarkerBytes(0xFF, name));
}

// Event owner for the CPU section. The archive identifies an event's owner by its name, so "TIMER"
// returns in the DVEVT0 record.
class COwner : public emu::CEmuObject {
public:
    COwner() { SetName("TIMER"); }
    // Exists to be registered with AddEvent; it does nothing and reports success.
    static bool Tick(void*, i32*, u64*, emu::CCpuInterface*) { return true; }
};

class SectionGoldenTest : public CpuFixture {
protected:
    void SetUp() override {
        CpuFixture::SetUp();
        // Set after the base set-up, so that nothing done there can replace the pointer.
        cpu.busClock = &clock;
    }
    // Saves the processor into a memory stream and returns a copy of the bytes up to the write
    // position. The copy is needed because the stream ends with this function.
    Bytes Save() {
        common::CMemoryStream stream;
        stream.Create(0x10000);
        common::CStateArchive archive(&stream);
        EXPECT_TRUE(cpu.SaveState(&archive));
        return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetPosition());
    }
    emu::CBusClock clock;
    COwner owner;
};

// Gives the fields distinct values where it can, so that a swapped or dropped record changes the
// bytes, then compares the complete section.
TEST_F(SectionGoldenTest, CpuSection) {
    CpuFrequency = 100000000;
    CpuBaseCycles = 0x1000;
    CpuScaledFrequency = 50000000;
    CpuRebaseCycles = 0x20;
    CpuRebaseScaledCycles = 0x30;
    // As a little-endian double, 1.0 is six zero bytes followed by F0 3F, which is the expected
    // CFREQ block.
    CpuScaleRatio = 1.0;
    CpuScaledFrequencyFlag = 1;
    CpuSliceTotal = 500;
    CpuCycleBudget = 200;
    CpuExtraCycles = 7;
    CpuAuxCycles = -3;
    X86MemoryMapView.addressMask = 0xFFFFFFFF;
    cpu.SetUserFlag(true);
    CpuLeaveBlockFlag.store(1);
    CpuInterruptAllowFlag = 0;
    CpuInterruptId = -1;
    X86EflagsMask = 0xFFFFFFFF002F7FD5;
    X86InstructionAborted = 0;
    CpuEventsStarted = 1;
    // Now = 0x1000 + 7 + (500 - 200); due 1000 cycles later.
    ASSERT_TRUE(cpu.AddEvent(1000, COwner::Tick, static_cast<emu::CEmuObject*>(&owner), "TickEvent", 0x55));
    // Set after AddEvent, so that the saved CBEVT is this value whatever the call did to the
    // horizon.
    cpu.EventHorizon = 300;
    CpuCodeCacheBiosFlag = 1;

    // The event record has 36 bytes. Its last two fields are the delay of 1000 and the user value
    // 0x55 from the AddEvent call; the owner and the event name are in string records of their
    // own.
    const Bytes record = Cat({Zeros(8), Le(10000, 8), Zeros(8), Le(1000, 4), Le(0x55, 8)});
    Golden g;
    g.Begin("_CPU")
        .U8("VER", 0)
        .I64("FREQ", 100000000)
        .U64("CYCL", 0x1000)
        .I64("FFREQ", 50000000)
        .U64("LCYCL", 0x20)
        .U64("LSCYCL", 0x30)
        .Block("CFREQ", {0, 0, 0, 0, 0, 0, 0xF0, 0x3F})
        .Bool("IFFREQ", true)
        .I32("MCYCL", 500)
        .I32("ECYCL", 200)
        .I32("SCYCL", 7)
        .I32("PCYCL", -3)
        .U64("AMSK", 0xFFFFFFFF)
        .Bool("NMI", true)
        .U32("CRID", 0x7730)
        .Bool("CHWI", true)
        .Bool("AHWI", false)
        .I32("HWID", -1)
        .U64("FMSK", 0xFFFFFFFF002F7FD5)
        .Bool("WFLT", false)
        .Bool("STEVT", true)
        .U32("CNEVT", 1)
        .String("DVEVT0", "TIMER")
        .String("NMEVT0", "TickEvent")
        .Block("DTEVT0", record)
        .I32("CBEVT", 300)
        .Bool("DICSH", true)
        .End("_CPU");
    EXPECT_EQ(Section(Save(), "_CPU"), g.bytes);
    // Returns the cycle counters to zero, so that these invented values do not stay behind after
    // the comparison.
    CpuBaseCycles = 0;
    CpuSliceTotal = CpuCycleBudget = CpuExtraCycles = CpuAuxCycles = 0;
}

// One row serves both directions: the test loads a segment register from it and builds the
// expected bytes from the same values.
struct SegmentValues {
    X86SegmentRegister* segment;
    const char* name;
    u64 base;
    u32 limit, attributes;
    u8 dpl;
    u16 gateSelector;
    u8 gateParamBytes;
    u32 lower, upper;
    // Rows may give fewer than eight bytes; the remaining ones are zero.
    u8 raw[8];
    u16 selector, kind, number;
    // These are 32 bits wide here but are saved as one signed byte each, so the 0xFFFFFFFF of FS
    // becomes FF.
    u32 accessorKind, pagingFlag;
};

TEST_F(SectionGoldenTest, RegisterSection) {
    X86Rip = 0x12345678;
    X86Rflags = 0x246;
    // In encoding order, A, C, D, B, SP, BP, SI, DI, then 8 to 15. The section lists the registers
    // in another order, so the values hint at the names: index 3 holds 0xB for B and index 4 holds
    // 0x5F for SP.
    const u64 general[16] = {0xA, 0xC, 0xD, 0xB, 0x5F, 0xBF, 0x51, 0xD1, 0x8, 0x9, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
    std::memcpy(X86Gpr, general, sizeof(general));
    X86Cr0 = 0x80000011;
    X86Cr2 = 0xFFFFFFFF00000002;
    X86Cr3 = 0x3000;
    X86Cr4 = 0x20;
    X86Cr8 = 0x8;
    X86Dr[0] = 0x10;
    X86Dr[1] = 0x11;
    X86Dr[2] = 0x12;
    X86Dr[3] = 0x13;
    X86Dr[6] = 0xFFFF0FF0;
    X86Dr[7] = 0x400;
    X86Tr6 = 0x6;
    X86Tr7 = 0x7;
    X86GdtrLimit = 0x27;
    X86GdtrBase = 0xFFFFF80000001000;
    X86IdtrLimit = 0xFFF;
    X86IdtrBase = 0x2000;
    // The order of the rows matters, because the section is built by index: 0 to 5 are the six
    // segments, 6 is LDTR and 7 is TR. The DS row has no zero field, so a field lost or moved
    // within the block shows there.
    const SegmentValues segments[] = {
        {&X86SegCs, "CS", 0xFFFF0000, 0xFFFF, 0x4047, 0, 0, 0, 0, 0xFFFF, {1, 2, 3, 4, 5, 6, 7, 8}, 0xF000, 1, 1, 0, 0},
        {&X86SegSs, "SS", 0x100000, 0xFFF, 0xC037, 0, 0, 0, 0x1000, 0xFFFFFFFF, {9}, 0x10, 2, 2, 1, 1},
        {&X86SegDs, "DS", 0x1122334455667788, 0x99AABBCC, 0x1C027, 3, 0xBEEF, 0x12, 0x01020304, 0xA0B0C0D0,
         {0xA}, 0x2B, 3, 3, 2, 1},
        {&X86SegEs, "ES", 0x400, 0xFFFF, 0x4027, 0, 0, 0, 0, 0xFFFF, {0xB}, 0x40, 4, 4, 1, 0},
        {&X86SegFs, "FS", 0, 0, 0, 0, 0, 0, 0, 0, {0}, 0, 0, 5, 0xFFFFFFFF, 0xFFFFFFFF},
        {&X86SegGs, "GS", 0x7FFDF000, 0xFFF, 0xC027, 3, 0, 0, 0, 0xFFF, {0xC}, 0x3B, 6, 6, 1, 1},
        {&X86Ldtr, "LDTR", 0x80000, 0xFF, 0x4185, 0, 0, 0, 0, 0xFF, {0xD}, 0x50, 0, 0, 1, 1},
        {&X86Tr, "TR", 0x90000, 0x67, 0x2C285, 0, 0, 0, 0, 0x67, {0xE}, 0x58, 0, 0, 1, 1},
    };
    for (const SegmentValues& v : segments) {
        X86SegmentRegister& s = *v.segment;
        s.Base = v.base;
        s.Limit = v.limit;
        s.Attributes = v.attributes;
        s.Dpl = v.dpl;
        s.GateSelector = v.gateSelector;
        s.GateParamBytes = v.gateParamBytes;
        s.LowerBound = v.lower;
        s.UpperBound = v.upper;
        std::memcpy(s.RawDescriptor, v.raw, 8);
        s.Selector = v.selector;
        s.PageCacheKind = v.kind;
        s.RegisterNumber = v.number;
        s.AccessorKind = v.accessorKind;
        s.PagingFlag = v.pagingFlag;
    }
    // Appends the expected subsection of one segment. The descriptor block is the 40-byte image of
    // the structure, while selector, kind, number and the two flags follow as separate records.
    const auto segment = [](Golden& g, const SegmentValues& v) {
        // The zeros are the gaps of the structure: one byte after the privilege level aligns the
        // gate selector to offset 18, and three after the parameter count align the lower bound to
        // offset 24.
        const Bytes desc = Cat({Le(v.base, 8), Le(v.limit, 4), Le(v.attributes, 4), {v.dpl, 0},
                                Le(v.gateSelector, 2), {v.gateParamBytes, 0, 0, 0}, Le(v.lower, 4),
                                Le(v.upper, 4), Bytes(v.raw, v.raw + 8)});
        g.Begin(v.name)
            .Block("DESC", desc)
            .U16("SEL", v.selector)
            .U16("IDX", v.kind)
            .U16("IDS", v.number)
            .I8("CMO", static_cast<i8>(v.accessorKind & 0xFF))
            .I8("CPG", static_cast<i8>(v.pagingFlag & 0xFF))
            .End(v.name);
    };
    Golden g;
    g.Begin("_X86REGS")
        .Block("IP", Le(0x12345678, 8))
        .Block("FL", Le(0x246, 8))
        .Block("A", Le(0xA, 8))
        .Block("B", Le(0xB, 8))
        .Block("C", Le(0xC, 8))
        .Block("D", Le(0xD, 8))
        .Block("SI", Le(0x51, 8))
        .Block("DI", Le(0xD1, 8))
        .Block("SP", Le(0x5F, 8))
        .Block("BP", Le(0xBF, 8))
        .Block("CR0", Le(0x80000011, 8))
        .Block("CR2", Le(0xFFFFFFFF00000002, 8))
        .Block("CR3", Le(0x3000, 8))
        .Block("CR4", Le(0x20, 8))
        .Block("CR8", Le(0x8, 8))
        .Block("DR0", Le(0x10, 8))
        .Block("DR1", Le(0x11, 8))
        .Block("DR2", Le(0x12, 8))
        .Block("DR3", Le(0x13, 8))
        .Block("DR6", Le(0xFFFF0FF0, 8))
        .Block("DR7", Le(0x400, 8))
        .Block("TR6", Le(0x6, 8))
        .Block("TR7", Le(0x7, 8))
        .Block("R64", Cat({Le(0x8, 8), Le(0x9, 8), Le(0x10, 8), Le(0x11, 8), Le(0x12, 8), Le(0x13, 8), Le(0x14, 8),
                           Le(0x15, 8)}));
    for (int i = 0; i < 6; ++i) segment(g, segments[i]);
    // A table register is saved as 16 bytes: the 16-bit limit, six zero bytes and the base at
    // offset 8.
    g.Block("GDTR", Cat({Le(0x27, 2), Zeros(6), Le(0xFFFFF80000001000, 8)}));
    // LDTR stands between GDTR and IDTR, and TR comes last, so these two cannot be part of the
    // loop.
    segment(g, segments[6]);
    g.Block("IDTR", Cat({Le(0xFFF, 2), Zeros(6), Le(0x2000, 8)}));
    segment(g, segments[7]);
    g.End("_X86REGS");
    EXPECT_EQ(Section(Save(), "_X86REGS"), g.bytes);
}

TEST_F(SectionGoldenTest, ExceptionVmxAndExtendedStateSections) {
    X86ExceptionQueue& q = X86PendingExceptionStack;
    // Fills all ten entries although the depth below is 2, because the section saves unused
    // entries too: entry 2 must come out as 22 and 0x200.
    for (u32 i = 0; i < 10; ++i) q.entries[i] = {i + 20, 0x100 * i};
    q.entries[0] = {13, 0x10};
    q.entries[1] = {14, 0x6};
    q.depth = 2;
    q.counter = 1;
    q.topVector = 14;
    q.topErrorCode = 6;
    X86VmxOperation = 1;
    X86VmxonPointer = 0x1122334455667000;
    X86CurrentVmcs = 0xFFFFFFFFFFFFFFFF;
    X86Xcr0 = 7;
    X86XinuseVector = 0x3;
    X86XmodifiedVector = 0x8000000000000001;
    // A single save serves the four sections compared below.
    const Bytes saved = Save();

    Golden exp;
    // The top vector and error code come first, then the depth as SWICN and the counter as SWIEN.
    exp.Begin("_X86EXP").I32("SWIDX", 14).I32("SWICD", 6).U32("SWICN", 2).I32("SWIEN", 1);
    exp.Block("SWID0", Cat({Le(13, 4), Le(0x10, 4)})).Block("SWID1", Cat({Le(14, 4), Le(0x6, 4)}));
    for (u32 i = 2; i < 10; ++i) exp.Block(("SWID" + std::to_string(i)).c_str(), Cat({Le(i + 20, 4), Le(0x100 * i, 4)}));
    exp.End("_X86EXP");
    EXPECT_EQ(Section(saved, "_X86EXP"), exp.bytes);

    Golden vmx;
    // 24 bytes. The operation flag, set to 1 above, must be saved as the byte 0xFF; seven zeros
    // then align the two pointers.
    vmx.Begin("_X86VMX")
        .Block("VMX", Cat({{0xFF}, Zeros(7), Le(0x1122334455667000, 8), Le(0xFFFFFFFFFFFFFFFF, 8)}))
        .End("_X86VMX");
    EXPECT_EQ(Section(saved, "_X86VMX"), vmx.bytes);

    Golden svm;
    // An empty section still has both its markers.
    svm.Begin("_X86SVM").End("_X86SVM");
    EXPECT_EQ(Section(saved, "_X86SVM"), svm.bytes);

    Golden xsv;
    xsv.Begin("_X86XSV").U64("EXCTR0", 7).U64("XINS", 3).U64("XMOD", 0x8000000000000001).End("_X86XSV");
    EXPECT_EQ(Section(saved, "_X86XSV"), xsv.bytes);
}

// The subsections in the middle are left out: the head is compared up to the opening of "_X86MSR",
// and the tail from the closing of "_X86EXP".
TEST_F(SectionGoldenTest, ProcessorSectionAroundItsSubsections) {
    X86CpuMode = 1;
    X86LongSubMode = -1;
    X86Cpl = 3;
    X86PagingOn = 1;
    X86RipMask = 0xFFFFFFFF;
    X86EaCycles[0] = 1;
    X86EaCycles[1] = 2;
    X86EaCycles[2] = 3;
    // Counting from 1 to 2048 makes each entry different and nonzero, and uses the high byte as
    // well.
    for (int i = 0; i < 2048; ++i) X86CycleTable[i] = static_cast<u16>(i + 1);
    for (int i = 0; i < 108; ++i) X86GuestFpuImage.fsave[i] = static_cast<u8>(i);
    // This filler must not reach the archive: the expected FPUS block has 40 zeros between the 108
    // image bytes and the instruction pointer.
    std::memset(X86GuestFpuImage.reserved, 0xAA, sizeof(X86GuestFpuImage.reserved));
    X86GuestFpuImage.lastInstructionPointer = 0x1122334455667788;
    for (int i = 0; i < 128; ++i) X86FpuExtraArea[i] = static_cast<u8>(0x80 + i);
    X86FpuTrapFlag = 1;
    X86WaitTrapFlag = 0;
    X86MmxActive = 1;
    // Only the first 1024 bytes belong to the saved block. The 0xCC behind them would show up if
    // the save read too far. The pattern wraps at 256, so index 37 gives 259, stored as 3.
    for (u32 i = 0; i < kVectorFileBytes; ++i) X86VectorFile[i] = static_cast<u8>(i < 1024 ? i * 7 : 0xCC);
    // Saved twice: inside the SSEX block at offset 1152, after 1024 vector bytes and 128 zeros,
    // and again as the 64-bit record SSEM.
    X86Mxcsr = 0x1FA0;
    X86TscAccumulator = 0x123456789;
    X86TscReference = 0x42;
    X86PaePaging = 1;
    for (int i = 0; i < 4; ++i) {
        // The entry keeps its low bit and the base does not, 0x1001 against 0x1000, so PDPT and
        // PDPA cannot be exchanged unnoticed.
        X86Pdpte[i] = 0x1001 + 0x1000 * static_cast<u64>(i);
        X86PdpteBase[i] = 0x1000 + 0x1000 * static_cast<u64>(i);
    }
    X86InterruptShadow = 1;
    X86InterruptHoldOff = 2;
    X86AlignmentCheckActive = 1;
    X86TrapPending = 0;
    X86DisketteRedirect = 1;
    X86ResetOnFailedDelivery = 1;
    X86HaltRepeatCount = -5;
    X86LongModeEntered = 1;
    X86BackwardRepMovsdSeen = 0;
    X86DosModeFlag = 1;
    X86MachineFlag2 = 0;
    X86MachineFlag3 = 1;
    X86OneElementMode = 1;

    Bytes ctab;
    for (int i = 0; i < 2048; ++i) {
        const Bytes e = Le(static_cast<u64>(i + 1), 2);
        ctab.insert(ctab.end(), e.begin(), e.end());
    }
    Bytes fsave;
    for (int i = 0; i < 108; ++i) fsave.push_back(static_cast<u8>(i));
    Bytes fpst;
    for (int i = 0; i < 128; ++i) fpst.push_back(static_cast<u8>(0x80 + i));
    Bytes vectors;
    for (int i = 0; i < 1024; ++i) vectors.push_back(static_cast<u8>(i * 7));
    Golden head;
    // Ends with an opened subsection on purpose, since Slice includes the marker it stops at.
    head.Begin("_X86")
        .U8("CMOD", 1)
        .I32("LMOD", -1)
        .U8("CPL", 3)
        .Bool("PGNM", true)
        .Block("SEGM", Le(0xFFFFFFFF, 8))
        .Block("TLBM", Zeros(4))
        .Block("ETAB", {1, 2, 3})
        .Block("CTAB", ctab)
        .Block("FPUS", Cat({fsave, Zeros(40), Le(0x1122334455667788, 8)}))
        .Block("FPST", fpst)
        .Bool("FAFPU", true)
        .Bool("FAWAI", false)
        .Bool("MMXA", true)
        .Block("SSEX", Cat({vectors, Zeros(128), Le(0x1FA0, 4), Zeros(60)}))
        .U64("SSEM", 0x1FA0)
        .U64("TSCV", 0x123456789)
        .U64("TSCL", 0x42)
        .Bool("PBIG", true)
        .Block("PDPT", Cat({Le(0x1001, 8), Le(0x2001, 8), Le(0x3001, 8), Le(0x4001, 8)}))
        .Block("PDPA", Cat({Le(0x1000, 8), Le(0x2000, 8), Le(0x3000, 8), Le(0x4000, 8)}))
        .Begin("_X86MSR");
    Golden tail;
    // Begins with the end marker of a subsection, for the same reason.
    tail.End("_X86EXP")
        .U8("HWIDL", 1)
        .I32("HWIPA", 2)
        .Bool("ALGNC", true)
        .Bool("TRCEF", false)
        .Bool("HIFD", true)
        .Bool("HRHK", true)
        .I32("HDHLE", -5)
        .Bool("6M4H", true)
        .Bool("FWRB0", false)
        .Bool("FWRB1", true)
        .Bool("FWRB2", false)
        .Bool("FWRB3", true)
        .Bool("FWRB4", true)
        .End("_X86");
    const Bytes saved = Save();
    EXPECT_EQ(Slice(saved, MarkerBytes(0xF0, "_X86"), MarkerBytes(0xF0, "_X86MSR")), head.bytes);
    EXPECT_EQ(Slice(saved, MarkerBytes(0xFF, "_X86EXP"), MarkerBytes(0xFF, "_X86")), tail.bytes);
    // The concrete processor closes with its own version and "CAPID".
    cpu.clockModelCode = 0x6380;
    Golden last;
    last.End("_X86").U8("VER", 0).U32("CAPID", 0x6380);
    const Bytes withClock = Save();
    // Comparing backwards checks that the stream ends with exactly these records, wherever they
    // start. The saved data must be at least as long as the expected tail, because equal takes no
    // end for its second range.
    EXPECT_TRUE(std::equal(last.bytes.rbegin(), last.bytes.rend(), withClock.rbegin()));
    // Both settings are put back, so that they do not outlast this test.
    cpu.clockModelCode = 0;
    X86ResetOnFailedDelivery = 0;
}

}  // namespace
