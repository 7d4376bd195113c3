/*
 * Checks that the processor state survives being written to bytes and read back, using a processor
 * joined to a bus clock and a console. A typical test sets X86 registers directly, saves them to a
 * byte vector, loads that vector or a patched copy, and saves again; equal bytes mean nothing was
 * lost or disturbed. Patches find their place by searching the stream for field names. Timed
 * events are also driven by hand through the cycle count. The last test turns to host memory and
 * asks Linux whether large pages may back the state block and big allocations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cpu/core/caches.h"
#include "cpu/core/code_cache.h"
#include "cpu/core/exceptions.h"
#include "cpu/core/x86_cpu.h"
#include "cpu_fixture.h"
#include "foundation/host_services.h"
#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "framework/bus_clock.h"
#include "framework/console.h"

namespace {

using Bytes = std::vector<u8>;

// Owner of the test events. Both callbacks count in fired, so a test can tell how often events ran
// without looking into the event list.
class COwner : public emu::CEmuObject {
public:
    COwner() { SetName("TIMER"); }
    // The context comes back as the CEmuObject pointer given to AddEvent, so it must be cast to
    // that base first and only then to COwner; a direct cast from void* would be wrong if the base
    // did not sit at offset 0. Returning true keeps the event running, which the repeated firings
    // below depend on.
    static bool Periodic(void* context, i32*, u64* user, emu::CCpuInterface*) {
        ++static_cast<COwner*>(static_cast<emu::CEmuObject*>(context))->fired;
        ++*user;
        return true;
    }
    static bool OneShot(void* context, i32*, u64*, emu::CCpuInterface*) {
        ++static_cast<COwner*>(static_cast<emu::CEmuObject*>(context))->fired;
        return false;
    }
    int fired = 0;
};

class StateTest : public CpuFixture {
protected:
    void SetUp() override {
        CpuFixture::SetUp();
        cpu.busClock = &clock;
        cpu.SetConsole(&console);
    }
    // The length is the stream position after saving, so it has to be taken before Seek(0) rewinds
    // the stream for reading. The result holds just the bytes written, not the 0x10000 the stream
    // was created with.
    Bytes Save() {
        common::CMemoryStream stream;
        stream.Create(0x10000);
        common::CStateArchive archive(&stream);
        EXPECT_TRUE(cpu.SaveState(&archive));
        Bytes out(static_cast<size_t>(stream.GetPosition()));
        stream.Seek(0);
        stream.Read(out.data(), static_cast<i64>(out.size()));
        return out;
    }
    // The stream is created with exactly the size of the given bytes, so a shortened state really
    // ends where it was cut.
    bool Load(const Bytes& bytes) {
        common::CMemoryStream stream;
        stream.Create(static_cast<i64>(bytes.size()));
        stream.Write(bytes.data(), static_cast<i64>(bytes.size()));
        stream.Seek(0);
        common::CStateArchive archive(&stream);
        return cpu.LoadState(&archive, nullptr);
    }
    emu::CBusClock clock;
    common::CConsole console;
    COwner owner;
};

// The value position of a field: after its name record and type byte.
size_t FieldValue(const Bytes& b, const char* name, int occurrence = 0) {
    const size_t n = std::strlen(name);
    // A name is stored as a length byte, a zero byte and its text, so the scan starts at 2 to look
    // back at both. Checking the length keeps "IDX" from matching the tail of "SWIDX", whose
    // length byte is 5. For "CPL" at i the value starts at i + 4: three letters and the type byte.
    // Section markers also put length and zero before their text, so a section of the same name
    // counts as an occurrence.
    for (size_t i = 2; i + n + 1 < b.size(); ++i) {
        if (b[i - 2] == n && b[i - 1] == 0 && std::memcmp(&b[i], name, n) == 0) {
            if (occurrence-- == 0) return i + n + 1;
        }
    }
    ADD_FAILURE() << "field " << name << " not found";
    return 0;
}

TEST_F(StateTest, EventsFireByPeriodAndCatchUp) {
    cpu.PrepareEvents();
    cpu.AddEvent(1000, COwner::Periodic, static_cast<emu::CEmuObject*>(&owner), "TickEvent", 0);
    // The run loop: run up to the horizon, then the due events.
    u64 total = 0;
    while (total < 10500) {
        // A step never passes the horizon, so events are run exactly when due, and the second
        // bound stops the loop at 10500. With a period of 1000 that gives ten firings, at 1000 to
        // 10000, then a last step of 500 that leaves 500 of the next period.
        const u64 step = std::min<u64>(static_cast<u64>(cpu.EventHorizon), 10500 - total);
        CpuBaseCycles += step;
        total += step;
        cpu.EventHorizon -= static_cast<i32>(step);
        if (cpu.EventHorizon <= 0) cpu.RunDueEvents();
    }
    EXPECT_EQ(owner.fired, 10);
    EXPECT_EQ(cpu.EventHorizon, 500);

    owner.fired = 0;
    CpuBaseCycles += 500 + 1500;  // due at 11000; now 2.5 periods past 10000... 12500
    cpu.RunDueEvents();
    // The events due at 11000 and 12000 are both caught up by one call; the next, at 13000, is
    // still ahead.
    EXPECT_EQ(owner.fired, 2);
    CpuBaseCycles = 0;
}

TEST_F(StateTest, TwoAndAHalfPeriodsOverdueFireThreeTimes) {
    cpu.PrepareEvents();
    cpu.AddEvent(1000, COwner::Periodic, static_cast<emu::CEmuObject*>(&owner), "TickEvent", 0);
    CpuBaseCycles = 3500;
    cpu.RunDueEvents();
    // One call fires for 1000, 2000 and 3000. The next due time is 4000, so 500 cycles remain: the
    // schedule stays on multiples of the period and does not restart from the late call.
    EXPECT_EQ(owner.fired, 3);
    EXPECT_EQ(cpu.EventHorizon, 500) << "next due half a period later";
}

TEST_F(StateTest, ThreeEventsRoundTripCpuSection) {
    cpu.PrepareEvents();
    cpu.AddEvent(1000, COwner::Periodic, static_cast<emu::CEmuObject*>(&owner), "TickEvent", 7);
    cpu.AddEvent(5000, COwner::OneShot, static_cast<emu::CEmuObject*>(&owner), "OnceEvent", 8);
    // A period of 0 is accepted here, while a loaded record with period 0 is refused further down.
    // The successful load below therefore also shows that such an event is not saved with a 0
    // period.
    cpu.AddEvent(0, COwner::Periodic, static_cast<emu::CEmuObject*>(&owner), "NowEvent", 9);
    CpuBaseCycles = 12345;
    const Bytes first = Save();
    ASSERT_TRUE(Load(first));
    EXPECT_EQ(cpu.GetEventCount(), 3);
    EXPECT_EQ(Save(), first);
    // The overdue events are saved with no time left.
    const size_t record = FieldValue(first, "DTEVT0") + 4;
    // Bytes 8 to 15 of the record are the time left. The first event was due at 1000 and the count
    // is 12345, so a plain difference would give -11345 and fill these bytes; the save must hold 0
    // instead.
    for (int i = 8; i < 16; ++i) EXPECT_EQ(first[record + i], 0) << i;
    CpuBaseCycles = 0;
}

TEST_F(StateTest, CraftedCpuRoundTripsIntoAFreshOne) {
    X86CpuMode = 1;
    X86PagingOn = 1;
    X86PaePaging = 1;
    X86Cr4 = 0x20;
    X86Pdpte[2] = 0x12345001;
    X86PdpteBase[2] = 0x12345000;
    X86RaiseGeneralProtection(0x30);
    // An expand-down segment allows the offsets above its limit: limit 0xFFF gives the range
    // 0x1000 to 0xFFFFFFFF, the top coming from the big attribute. The bounds are set by hand to
    // agree with the attributes and limit.
    X86SegSs.Attributes = kSegPresent | kSegData | kSegReadable | kSegWritable | kSegExpandDown | kSegBig;
    X86SegSs.Limit = 0xFFF;
    X86SegSs.LowerBound = 0x1000;
    X86SegSs.UpperBound = 0xFFFFFFFF;
    X86VmxOperation = 1;
    X86VmxonPointer = 0x5000;
    X86Xcr0 = 7;
    X86Mxcsr = 0x1FA0;
    const Bytes first = Save();
    {
        // The registers are reached without naming a processor object, so resetting this second
        // one also wipes the values set above. What the fixture's own processor saves afterwards
        // can then only match if the load brought everything back. The inner scope ends the second
        // processor before the comparison.
        emu::CX86Cpu fresh;
        fresh.busClock = &clock;
        fresh.SetConsole(&console);
        fresh.ResetProcessor();
        common::CMemoryStream stream;
        stream.Create(static_cast<i64>(first.size()));
        stream.Write(first.data(), static_cast<i64>(first.size()));
        stream.Seek(0);
        common::CStateArchive archive(&stream);
        ASSERT_TRUE(fresh.LoadState(&archive, nullptr));
    }
    EXPECT_EQ(Save(), first);
    EXPECT_EQ(X86VmxOperation, 1);
    EXPECT_EQ(X86Xcr0, 7u);
    EXPECT_EQ(X86PendingExceptionStack.topErrorCode, 0x30u);
    EXPECT_EQ(X86SegSs.LowerBound, 0x1000u);
}

TEST_F(StateTest, VmxAndExceptionSectionsAreLaidOutByteForByte) {
    X86CpuMode = 1;
    X86RaiseGeneralProtection(0x1234);
    X86VmxOperation = 1;
    X86VmxonPointer = 0x1122334455667788ull;
    X86CurrentVmcs = 0xFFFFFFFFFFFFFFFFull;
    const Bytes b = Save();
    const size_t vmx = FieldValue(b, "VMX") + 4;  // after the block length
    // VMX operation is stored as the flag byte 0xFF, not as the 1 held in the register, followed
    // by seven zero bytes. Then come the VMXON pointer and the current VMCS pointer, eight bytes
    // each, lowest byte first.
    const u8 expectedVmx[24] = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(&b[vmx], expectedVmx, 24));
    // A general protection fault is vector 13 with the given error code, and one pending exception
    // makes the count 1. These four are plain 32-bit values, so no block length is skipped, unlike
    // the SWID0 entry below, which repeats vector and code.
    const u8 swidx[4] = {13, 0, 0, 0}, swicd[4] = {0x34, 0x12, 0, 0}, swicn[4] = {1, 0, 0, 0}, swien[4] = {1, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(&b[FieldValue(b, "SWIDX")], swidx, 4));
    EXPECT_EQ(0, std::memcmp(&b[FieldValue(b, "SWICD")], swicd, 4));
    EXPECT_EQ(0, std::memcmp(&b[FieldValue(b, "SWICN")], swicn, 4));
    EXPECT_EQ(0, std::memcmp(&b[FieldValue(b, "SWIEN")], swien, 4));
    const u8 entry0[8] = {13, 0, 0, 0, 0x34, 0x12, 0, 0};
    EXPECT_EQ(0, std::memcmp(&b[FieldValue(b, "SWID0") + 4], entry0, 8));
    // "GDTR": limit, six zero bytes, base.
    const u8 gdtr[16] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(&b[FieldValue(b, "GDTR") + 4], gdtr, 16));
    // "IP" of the reset: 0xFFF0.
    const u8 ip[8] = {0xF0, 0xFF, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(&b[FieldValue(b, "IP") + 4], ip, 8));
}

TEST_F(StateTest, SaveInSmmIsRefused) {
    X86SmmActive = 1;
    common::CMemoryStream stream;
    stream.Create(0x1000);
    common::CStateArchive archive(&stream);
    // Calls SaveState directly because the Save helper expects success and would itself report the
    // refusal as a failure.
    EXPECT_FALSE(cpu.SaveState(&archive));
    X86SmmActive = 0;
}

// Moves the section called name (markers included) in front of the
// section called before.
Bytes MoveSectionBefore(const Bytes& b, const char* name, const char* before) {
    // A marker is the kind byte (0xF0 opens, 0xFF closes), 0x81, 0x81 XOR the length, the length,
    // a zero byte and the text. For "_MSP", of length 4, the third byte is 0x85.
    const auto marker = [](u8 kind, const char* text) {
        const u8 n = static_cast<u8>(std::strlen(text));
        Bytes m = {kind, 0x81, static_cast<u8>(0x81 ^ n), n, 0};
        m.insert(m.end(), text, text + n);
        return m;
    };
    const Bytes open = marker(0xF0, name), close = marker(0xFF, name), target = marker(0xF0, before);
    const auto from = std::search(b.begin(), b.end(), open.begin(), open.end());
    const auto to = std::search(from, b.end(), close.begin(), close.end()) + static_cast<long>(close.size());
    const auto at = std::search(b.begin(), b.end(), target.begin(), target.end());
    // The section to move must lie behind its target. The output is then the part before the
    // target, the moved section, the part between, and the rest, so the total length is unchanged
    // and only the order differs.
    EXPECT_TRUE(from != b.end() && at != b.end() && at < from);
    Bytes out(b.begin(), at);
    out.insert(out.end(), from, to);
    out.insert(out.end(), at, from);
    out.insert(out.end(), to, b.end());
    return out;
}

TEST_F(StateTest, MalformedStatesFailAndKeepTheCpu) {
    // The pending exception and the event are there so that the exception fields and DTEVT0 hold
    // real content to damage, and so that a failed load has something to lose.
    X86CpuMode = 1;
    X86RaiseGeneralProtection(0x8);
    cpu.AddEvent(1000, COwner::Periodic, static_cast<emu::CEmuObject*>(&owner), "TickEvent", 0);
    const Bytes good = Save();
    struct Case {
        const char* name;
        const char* field;
        int occurrence;
        size_t skip;  // block length bytes before the value
        Bytes value;
    };
    const double nan = std::nan("");
    Bytes nanBytes(8);
    std::memcpy(nanBytes.data(), &nan, 8);
    // Each row overwrites one value in a good state. A skip of 4 passes the block length, while a
    // skip of 0 on a block such as CTAB or MCC2 damages the length itself. CTAB has four bytes per
    // opcode with the divisor in the first two, so opcode A4 sits at 4 + 4 * 0xA4 = 660. The
    // occurrence picks among fields that share a name, counting from 0.
    const Case cases[] = {
        {"CMOD 3", "CMOD", 0, 0, {3}},
        {"LMOD 2", "LMOD", 0, 0, {2, 0, 0, 0}},
        {"CPL 7", "CPL", 0, 0, {7}},
        {"IDX of DS unlike its kind", "IDX", 2, 0, {5, 0}},
        {"IDS wrong", "IDS", 0, 0, {2, 0}},
        {"CMO outside -1..2", "CMO", 0, 0, {3}},
        {"SWICN 11", "SWICN", 0, 0, {11, 0, 0, 0}},
        {"SWIEN not 1", "SWIEN", 0, 0, {0, 0, 0, 0}},
        {"TLBM 1", "TLBM", 0, 4, {1, 0, 0, 0}},
        {"CTAB divisor of A4 is 0", "CTAB", 0, 4 + 4 * 0xA4, {0, 0}},
        {"CTAB divisor of 6F is 0", "CTAB", 0, 4 + 4 * 0x6F, {0, 0}},
        {"CTAB of 4094 bytes", "CTAB", 0, 0, {0xFE, 0x0F, 0, 0}},
        {"FREQ 0", "FREQ", 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"CFREQ 0", "CFREQ", 0, 4, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"CFREQ NaN", "CFREQ", 0, 4, nanBytes},
        {"VER 1", "VER", 3, 0, {1}},
        {"VMX flag 1", "VMX", 0, 4, {1}},
        {"XCR0 without x87", "EXCTR0", 0, 0, {6, 0, 0, 0, 0, 0, 0, 0}},
        {"CPG outside -1..1", "CPG", 2, 0, {2}},
        {"event period below 1", "DTEVT0", 0, 4 + 24, {0, 0, 0, 0}},
        {"MCC2 of 255 bytes", "MCC2", 0, 0, {0xFF, 0, 0, 0}},
        {"SSEM above the MXCSR mask", "SSEM", 0, 0, {0x80, 0x1F, 0x01, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        const size_t at = FieldValue(bad, c.field, c.occurrence) + c.skip;
        std::memcpy(&bad[at], c.value.data(), c.value.size());
        const int lines = console.GetLineCount();
        EXPECT_FALSE(Load(bad));
        EXPECT_GT(console.GetLineCount(), lines);
        // The registers still hold the good state at this point, so saving must give the same
        // bytes again. This also lets the next case start from the same processor.
        EXPECT_EQ(Save(), good);
    }
    {
        SCOPED_TRACE("_MSP before _BOS");
        const int lines = console.GetLineCount();
        EXPECT_FALSE(Load(MoveSectionBefore(good, "_MSP", "_BOS")));
        EXPECT_GT(console.GetLineCount(), lines);
        EXPECT_EQ(Save(), good);
    }
    // One cut lands well inside the state, the other takes away only its final byte, so the load
    // fails early in one run and at the very end in the other.
    for (size_t cut : {good.size() / 3, good.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(Load(Bytes(good.begin(), good.begin() + static_cast<long>(cut))));
        EXPECT_EQ(Save(), good);
    }
    // The undamaged state must load, which shows that the refusals above came from the damage and
    // not from the state as such.
    ASSERT_TRUE(Load(good));
    EXPECT_EQ(Save(), good);
}

// "SEGM" is written as it stands, but the RIP mask loaded is the one the
// loaded sub-mode gives: a 64-bit state saved with a 32-bit mask comes back
// with the full one, compatibility code with the 32-bit one.
TEST_F(StateTest, RipMaskFollowsTheLoadedSubMode) {
    const struct {
        i32 subMode;
        u64 saved, loaded;
    } rows[] = {{1, 0xFFFFFFFFull, ~0ull}, {-1, ~0ull, 0xFFFFFFFFull}, {0, 0x5A5A, 0xFFFFFFFFull}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.subMode);
        X86CpuMode = 1;
        X86LongSubMode = r.subMode;
        X86SegCs.PageCacheKind = 0;
        X86RipMask = r.saved;
        const Bytes bytes = Save();
        // Cleared between save and load so that the mask checked below cannot be left over from
        // before. In the last row 0x5A5A is neither of the two real masks, so copying the saved
        // value would show at once.
        X86RipMask = 0;
        ASSERT_TRUE(Load(bytes));
        EXPECT_EQ(X86LongSubMode, r.subMode);
        EXPECT_EQ(X86RipMask, r.loaded);
    }
}

TEST_F(StateTest, MxcsrComesFromSsemAndScratchBytesAreIgnored) {
    X86Mxcsr = 0x1FA0;
    Bytes bytes = Save();
    const size_t ssex = FieldValue(bytes, "SSEX") + 4;
    // Fills the scratch area and the copy of MXCSR at offset 1152 of SSEX with junk. After the
    // load MXCSR must be the 0x9FC0 from SSEM, not 0xCCCCCCCC, and the scratch bytes must read 0.
    // The second save then writes the new MXCSR at 1152 and zeros before it.
    for (size_t i = 1024; i < 1216; ++i) bytes[ssex + i] = 0xCC;
    const u8 ssem[8] = {0xC0, 0x9F, 0, 0, 0, 0, 0, 0};
    std::memcpy(&bytes[FieldValue(bytes, "SSEM")], ssem, 8);
    ASSERT_TRUE(Load(bytes));
    EXPECT_EQ(X86Mxcsr, 0x9FC0u);
    for (u32 i = 0; i < 2 * kVectorScratchBytes; ++i) EXPECT_EQ(X86GetVecScratch1()[i], 0) << i;
    const Bytes again = Save();
    const size_t at = FieldValue(again, "SSEX") + 4;
    EXPECT_EQ(again[at + 1152], 0xC0);
    EXPECT_EQ(again[at + 1153], 0x9F);
    for (size_t i = 1024; i < 1152; ++i) EXPECT_EQ(again[at + i], 0) << i;
}

TEST_F(StateTest, AGoodLoadEmptiesTheCachesReinstallsAndDropsCode) {
    X86CpuMode = 1;
    X86SegDs.AccessorKind = kAccessorsProtected;
    X86SegDs.PagingFlag = 1;
    const Bytes good = Save();
    ASSERT_TRUE(JitInitCodeCache(64, 1, 4096));
    JitAssignCodePage(0x100);
    ASSERT_NE(JitFindCodePage(0x100), nullptr);
    // These entries are filled with the current generations, so they would hit if the load left
    // them alone. They are made after the save and must be gone afterwards, because they describe
    // mappings of the state being replaced.
    X86FillLinearPage(X86LinearPageSlot(kTlbRead, 0x5000), 0x5000, nullptr, 0x5000, nullptr,
                      X86LinearPageCacheGeneration);
    X86FillOneEntry(X86StackReadCache, kPageKeyOffset, 0x400, nullptr, 0, nullptr, X86SegSs.Generation);
    X86SegmentPageAllocate(0x400)->dsRead.key = X86SegDs.Generation;
    X86LegacyTlb[kTlbRead][5] = {0x5000, 0x5000, X86LegacyTlbGeneration, 0};
    // Differs from the saved kind, so finding the protected accessors again proves that the load
    // installed them.
    X86SegDs.AccessorKind = kAccessorsReal;
    ASSERT_TRUE(Load(good));
    EXPECT_EQ(JitFindCodePage(0x100), nullptr);
    EXPECT_FALSE(X86LinearPageHit(X86LinearPageSlot(kTlbRead, 0x5000), 0x5000, 1, X86LinearPageCacheGeneration));
    EXPECT_FALSE(X86StackReadCache.valid);
    // Pool entry 0 is what a lookup gives when no record exists for the page.
    EXPECT_EQ(X86SegmentPageLookup(0x400), &SegmentPagePool[0]);
    EXPECT_FALSE(X86LegacyTlbHit(X86LegacyTlb[kTlbRead][5], 0x5000));
    EXPECT_EQ(X86SegDs.AccessorKind, kAccessorsProtected);
    EXPECT_EQ(X86SegDs.PagingFlag, 1u);
    EXPECT_NE(X86SegDs.ReadByte, nullptr);
    JitReleaseCodeCache();
}

// The host's word on the mapping that holds p: whether large pages may
// back it ("THPeligible"); -1 when the host does not say.
int LargePagesEligible(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long long lo = 0, hi = 0;
        // A mapping starts with a "lo-hi" line in hex, and the attribute lines after it belong to
        // it until the next such line. Requiring the dash before the first space keeps attribute
        // lines from being taken for a range. The upper bound is exclusive.
        if (std::sscanf(line.c_str(), "%llx-%llx ", &lo, &hi) == 2 && line.find(' ') > line.find('-')) {
            inside = at >= lo && at < hi;
        } else if (inside && line.rfind("THPeligible:", 0) == 0) {
            return std::atoi(line.c_str() + 12);
        }
    }
    return -1;
}

bool HostOffersLargePages() {
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(mode, text);
    // The kernel puts brackets around the mode in force. A missing file leaves the text empty and
    // so counts as no.
    return text.find("[always]") != std::string::npos || text.find("[madvise]") != std::string::npos;
}

TEST(LargePages, TheStateBlockAndBigHostBlocksAskForThem) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&g_x86) % (2u << 20), 0u);
    const u64 size = 8u << 20, small = 64u << 10;
    u8* big = static_cast<u8*>(common::AllocHostPages(size, false));
    u8* little = static_cast<u8*>(common::AllocHostPages(small, false));
    ASSERT_NE(big, nullptr);
    ASSERT_NE(little, nullptr);
    // Zero-filling part of a block backed by large pages keeps the rest.
    std::memset(big, 0xA5, size);
    // Starts 3 MiB and one 4 KiB page into the block and covers two pages, so both ends lie inside
    // a 2 MiB stretch. The offsets checked are the last byte before, the first and last inside,
    // and the first after.
    common::ZeroHostPages(big + (3u << 20) + 4096, 8192);
    for (u64 i : {u64(0), u64(3u << 20) + 4095, u64(3u << 20) + 4096, u64(3u << 20) + 12287, u64(3u << 20) + 12288,
                  size - 1})
        EXPECT_EQ(big[i], i >= (3u << 20) + 4096 && i < (3u << 20) + 12288 ? 0 : 0xA5) << i;
    // Only the questions to the host are skipped; alignment and zeroing were already checked. The
    // blocks are freed first because GTEST_SKIP returns from the test.
    if (!HostOffersLargePages() || LargePagesEligible(big) < 0) {
        common::FreeHostPages(big, size);
        common::FreeHostPages(little, small);
        GTEST_SKIP() << "the host offers no large pages or does not say which mappings may have them";
    }
    EXPECT_EQ(LargePagesEligible(&g_x86.JitLinkTable[kJitLinkSlots / 2]), 1);
    EXPECT_EQ(LargePagesEligible(big + size / 2), 1);
    EXPECT_EQ(LargePagesEligible(little), 0);
    common::FreeHostPages(big, size);
    common::FreeHostPages(little, small);
}

}  // namespace
