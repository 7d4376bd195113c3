// The memory operands of the translated SIMD forms against the interpreter
// (the fixture of jit/simd_diff.h): loads from a page not present leave the
// destination, stores that run into one write nothing, the alignment rules
// at CPL 3 with alignment checking on, the guarded dword reads at the edges
// of flat RAM and of a 64 KB segment, and constant addresses read through
// what DS and paging are when the code runs.
#include "cpu/access/read_forms.h"
#include "cpu/paging/paging.h"
#include "jit/simd_diff.h"

using namespace simd_diff;

namespace {

Bytes Le32(u32 v) {
    return {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)};
}

// What the handlers add to eSI: #PF, #GP, #AC and #SS each their own; any
// other vector 1 (the halting handler).
constexpr u32 kPf = 0x10000, kGp = 0x10, kAc = 0x100, kSs = 0x1000;

// Word `index` of the exception frame at eSP (no privilege change): 0 the
// error code, 1 the return address; 8-byte words in 64-bit code.
u64 FrameWord(guest::CGuestMachine& m, Mode mode, u32 index) {
    const u64 sp = X86Gpr[kRegRsp];
    return mode == Mode::Long64 ? m.Get<u64>(sp + 8 * index) : m.Get<u32>(static_cast<u32>(sp) + 4 * index);
}

class SimdMemory : public SimdFaults {
protected:
    void TearDown() override {
        X86DosModeFlag = 0;
        SimdFaults::TearDown();
    }
    void UseRam(u64 bytes) {
        machine.reset();
        machine = guest::StartMachine(bytes, 1);
        ASSERT_NE(machine, nullptr);
    }
    u8* Xmm(u32 n) { return X86VectorFile + n * kVectorRegisterBytes; }
    u32 XmmDword(u32 n, u32 k) {
        u32 v;
        std::memcpy(&v, Xmm(n) + 4 * k, 4);
        return v;
    }
};

TEST_F(SimdMemory, AFaultingLoadLeavesTheXmmDestination) {
    // [eDI] (kData + 80h) on a page not present: #PF with CR2 at the
    // operand, a supervisor read (error code 0), the instruction's address
    // in the frame, XMM3 as it was.
    const struct {
        const char* name;
        Bytes bytes;
        bool translated;
    } rows[] = {
        {"MOVUPS xmm3,[mem]", Op({}, 0x10, ModrmMem(3)), true},
        {"MOVSD xmm3,[mem]", Op({0xF2}, 0x10, ModrmMem(3)), true},
        {"MOVSS xmm3,[mem]", Op({0xF3}, 0x10, ModrmMem(3)), true},
        {"MOVAPS xmm3,[mem]", Op({}, 0x28, ModrmMem(3)), true},
        {"MOVDQU xmm3,[mem]", Op({0xF3}, 0x6F, ModrmMem(3)), true},
        {"MOVD xmm3,[mem]", Op({0x66}, 0x6E, ModrmMem(3)), true},
        // The floating-point forms with a memory source are the
        // interpreter's.
        {"ADDPS xmm3,[mem]", Op({}, 0x58, ModrmMem(3)), false},
        {"ANDPS xmm3,[mem]", Op({}, 0x54, ModrmMem(3)), true},
        {"XORPD xmm3,[mem]", Op({0x66}, 0x57, ModrmMem(3)), true},
        {"PADDD xmm3,[mem]", Op({0x66}, 0xFE, ModrmMem(3)), true},
        {"PSHUFD xmm3,[mem],1Bh", Cat({Op({0x66}, 0x70, ModrmMem(3)), {0x1B}}), true},
    };
    const u32 operand = kData + 0x80;
    for (const auto& r : rows) {
        for (Mode m : {Mode::Paged32, Mode::Long64}) {
            u8 before[16];
            u32 top = 0;
            Loop(m, r.bytes, 3, &top);
            const u32 count = FaultOnChains(
                r.name, m, r.bytes,
                [&] {
                    PageNotPresent(operand);
                    CountVector(14, 1, kPf);
                    std::memcpy(before, Xmm(3), 16);
                },
                [&] {
                    EXPECT_EQ(std::memcmp(Xmm(3), before, 16), 0);
                    EXPECT_EQ(X86Cr2, operand);
                    EXPECT_EQ(FrameWord(*machine, m, 0), 0u);
                    EXPECT_EQ(FrameWord(*machine, m, 1), top);
                },
                r.translated);
            EXPECT_EQ(count, kPf) << r.name << " in " << guest::ModeName(m);
        }
    }
}

TEST_F(SimdMemory, AStoreRunningIntoAPageNotPresentWritesNothing) {
    // 16 bytes at 3FF8h and 8 at 3FFCh, the page at 4000h not present: #PF,
    // a supervisor write (error code 2), and the bytes below 4000h keep
    // their pattern. CR2: the interpreter translates the access's last byte
    // before the middle ones outside 64-bit code (the last byte's address),
    // the first byte of the page in 64-bit code.
    const auto at = [](u8 reg, u32 disp) {
        return Cat({{static_cast<u8>(0x87 | (reg << 3))}, Le32(disp)});  // [eDI + disp32]
    };
    const u32 edi = kData + 0x80;
    const struct {
        const char* name;
        Bytes bytes;
        u32 last;  // the access's last byte
    } rows[] = {
        {"MOVUPS [3FF8h],xmm1", Cat({{0x0F, 0x11}, at(1, 0x3FF8 - edi)}), 0x4007},
        {"MOVUPD [3FF8h],xmm2", Cat({{0x66, 0x0F, 0x11}, at(2, 0x3FF8 - edi)}), 0x4007},
        {"MOVDQU [3FF8h],xmm3", Cat({{0xF3, 0x0F, 0x7F}, at(3, 0x3FF8 - edi)}), 0x4007},
        {"MOVSD [3FFCh],xmm4", Cat({{0xF2, 0x0F, 0x11}, at(4, 0x3FFC - edi)}), 0x4003},
        {"MOVQ [3FFCh],xmm5", Cat({{0x66, 0x0F, 0xD6}, at(5, 0x3FFC - edi)}), 0x4003},
        {"MOVQ [3FFCh],mm6", Cat({{0x0F, 0x7F}, at(6, 0x3FFC - edi)}), 0x4003},
        {"MOVSS [3FFEh],xmm7", Cat({{0xF3, 0x0F, 0x11}, at(7, 0x3FFE - edi)}), 0x4001},
    };
    const auto pattern = [](u32 k) { return static_cast<u8>(0xA5 ^ (k * 0x1D)); };
    for (const auto& r : rows) {
        for (Mode m : {Mode::Paged32, Mode::Long64}) {
            const u32 count = FaultOnChains(
                r.name, m, r.bytes,
                [&] {
                    PageNotPresent(0x4000);
                    CountVector(14, 1, kPf);
                    for (u32 k = 0; k < 16; ++k) machine->Put<u8>(0x3FF0 + k, pattern(k));
                },
                [&] {
                    for (u32 k = 0; k < 16; ++k) EXPECT_EQ(machine->Get<u8>(0x3FF0 + k), pattern(k)) << k;
                    EXPECT_EQ(X86Cr2, m == Mode::Long64 ? 0x4000u : r.last);
                    EXPECT_EQ(FrameWord(*machine, m, 0), 2u);
                });
            EXPECT_EQ(count, kPf) << r.name << " in " << guest::ModeName(m);
        }
    }
}

TEST_F(SimdMemory, AFaultAfterTheChainLoopedCostsTheSameOnEveryRunOfTheChain) {
    // [eBX] from 3FF0h, one operand width further each pass, the page at
    // 4000h not present: the pass that reaches 4000h faults inside a chain
    // that has looped, interpreted, translated and again on the chains of
    // that run (whose fault gave back the cycles of the blocks behind the
    // read once already). The halting handler stops with CR2 = 4000h and
    // eCX counting the passes left.
    const struct {
        const char* name;
        Bytes bytes;
        u32 width;
    } rows[] = {
        {"MOV EAX,[EBX]", {0x8B, 0x03}, 4},
        {"ADD EBX,4; MOV EAX,[EBX-4]", {0x83, 0xC3, 0x04, 0x8B, 0x43, 0xFC}, 0},
        {"MOVSS xmm1,[EBX]", {0xF3, 0x0F, 0x10, 0x0B}, 4},
        {"MOVD xmm1,[EBX]", {0x66, 0x0F, 0x6E, 0x0B}, 4},
        {"MOVSD xmm1,[EBX]", {0xF2, 0x0F, 0x10, 0x0B}, 8},
        {"MOVUPS xmm1,[EBX]", {0x0F, 0x10, 0x0B}, 16},
    };
    const u64 saved = entryGpr[kRegRbx];
    for (const auto& r : rows) {
        const u32 width = r.width != 0 ? r.width : 4;
        const Bytes step = {0x83, 0xC3, static_cast<u8>(width)};  // ADD EBX,width
        const Bytes body = r.width != 0 ? Cat({r.bytes, step}) : r.bytes;
        for (Mode m : {Mode::Paged32, Mode::Long64}) {
            entryGpr[kRegRbx] = 0x3FF0;
            onStart = [this] {
                InstallHaltingHandler();
                PageNotPresent(0x4000);
            };
            seed = ++runs * 0x5EED;
            CompareSimd(r.name, m, Loop(m, body, 8));
            EXPECT_EQ(X86Cr2, 0x4000u) << r.name;
            EXPECT_EQ(X86Gpr[kRegRcx] & 0xFFFFFFFF, 8 - 0x10 / width) << r.name;
            EXPECT_EQ(X86Gpr[kRegRsi] - (entryGpr[kRegRsi] & 0xFFFFFFFF), 1u) << r.name;
            onStart = nullptr;
        }
    }
    entryGpr[kRegRbx] = saved;
}

// ---- CPL 3: a launcher at CPL 0 sets CR0.AM (or not), loads the task
// register and IRETs to the loop at CPL 3 with EFLAGS.AC set; #GP, #AC and
// #PF go to CPL-0 handlers on the task's stack that count and return past
// the instruction; the loop ends with INT 80h, whose handler halts.

constexpr u16 kUserCode = 0x33, kUserData = 0x3B, kTssSelector = 0x40;
constexpr u32 kTss = 0x6800, kKernelStack = 0x9000, kStopper = 0x5300;
constexpr u32 kUserEntry = kCode + 0x60;

class SimdUserMemory : public SimdMemory {
protected:
    Bytes Program(const Bytes& body, bool am, u32* top) {
        Bytes code = Cat({{0xBC}, Le32(kKernelStack)});
        if (am) code = Cat({code, {0x0F, 0x20, 0xC0, 0x0D, 0x00, 0x00, 0x04, 0x00, 0x0F, 0x22, 0xC0}});
        code = Cat({code,
                    {0x66, 0xB8, static_cast<u8>(kTssSelector), 0x00, 0x0F, 0x00, 0xD8,      // MOV AX,40h; LTR AX
                     0x66, 0xB8, static_cast<u8>(kUserData), 0x00, 0x8E, 0xD8, 0x8E, 0xC0,  // DS, ES
                     0x6A, static_cast<u8>(kUserData), 0x68},
                    Le32(kStack), {0x68}, Le32(0x40002), {0x6A, static_cast<u8>(kUserCode), 0x68}, Le32(kUserEntry),
                    {0xCF}});
        EXPECT_LE(code.size(), kUserEntry - kCode);
        code.resize(kUserEntry - kCode, 0x90);
        u32 loopTop = 0;
        const Bytes loop = Loop(Mode::Protected32, body, 3, &loopTop, {0xCD, 0x80});
        *top = loopTop + (kUserEntry - kCode);
        return Cat({code, loop});
    }

    // The descriptors, the task state, the gate of INT 80h and the
    // counting handlers that skip `length` bytes.
    void World(u8 length) {
        guest::CGuestMachine& m = *machine;
        m.Put<u64>(guest::kGdt + kUserCode - 3, guest::Descriptor(0, 0xFFFFF, 0xFB, 0xC));
        m.Put<u64>(guest::kGdt + kUserData - 3, guest::Descriptor(0, 0xFFFFF, 0xF3, 0xC));
        m.Put<u64>(guest::kGdt + kTssSelector, guest::Descriptor(kTss, 0x67, 0x89, 0));
        X86GdtrLimit = kTssSelector + 7;
        std::memset(m.Ram() + kTss, 0, 0x68);
        m.Put<u32>(kTss + 4, kKernelStack);
        m.Put<u32>(kTss + 8, guest::kData32);
        m.Put<u16>(kTss + 0x66, 0x68);
        m.Put<u64>(kIdt + 8 * 0x80, (kStopper & 0xFFFF) | static_cast<u64>(guest::kCode32) << 16 |
                                        static_cast<u64>(0xEE) << 40 | static_cast<u64>(kStopper >> 16) << 48);
        X86IdtrLimit = 8 * 0x81 - 1;
        m.Put<u16>(kStopper, 0xF4FA);  // CLI; HLT
        CountVector(13, 1, kGp, length);
        CountVector(14, 2, kPf, length);
        CountVector(17, 3, kAc, length);
    }
};

TEST_F(SimdUserMemory, AlignedFormsRaiseGeneralProtectionAndTheOthersAlignmentChecks) {
    // [eDI + d] with eDI = kData + 80h. The aligned and non-temporal forms
    // off a 16-byte line: #GP(0), with CR0.AM and EFLAGS.AC as well. With
    // both at CPL 3 an access of n bytes off an n-byte line: #AC; with AM
    // clear nothing.
    const struct {
        const char* name;
        Bytes bytes;
        u32 withAm, withoutAm;
    } rows[] = {
        {"MOVAPS xmm1,[mem+1]", {0x0F, 0x28, 0x4F, 0x01}, kGp, kGp},
        {"MOVAPS [mem+8],xmm1", {0x0F, 0x29, 0x4F, 0x08}, kGp, kGp},
        {"MOVAPD xmm1,[mem+4]", {0x66, 0x0F, 0x28, 0x4F, 0x04}, kGp, kGp},
        {"MOVAPD [mem+1],xmm1", {0x66, 0x0F, 0x29, 0x4F, 0x01}, kGp, kGp},
        {"MOVNTPS [mem+1],xmm1", {0x0F, 0x2B, 0x4F, 0x01}, kGp, kGp},
        {"MOVNTPD [mem+2],xmm1", {0x66, 0x0F, 0x2B, 0x4F, 0x02}, kGp, kGp},
        {"MOVDQA xmm1,[mem+1]", {0x66, 0x0F, 0x6F, 0x4F, 0x01}, kGp, kGp},
        {"MOVDQA [mem+8],xmm1", {0x66, 0x0F, 0x7F, 0x4F, 0x08}, kGp, kGp},
        {"MOVNTDQ [mem+1],xmm1", {0x66, 0x0F, 0xE7, 0x4F, 0x01}, kGp, kGp},
        {"MOVAPS xmm1,[mem+10h]", {0x0F, 0x28, 0x4F, 0x10}, 0, 0},
        {"MOVDQA [mem+10h],xmm1", {0x66, 0x0F, 0x7F, 0x4F, 0x10}, 0, 0},
        {"MOVUPS xmm1,[mem+1]", {0x0F, 0x10, 0x4F, 0x01}, kAc, 0},
        {"MOVUPS [mem+8],xmm1", {0x0F, 0x11, 0x4F, 0x08}, kAc, 0},
        {"MOVUPS xmm1,[mem+10h]", {0x0F, 0x10, 0x4F, 0x10}, 0, 0},
        {"MOVDQU xmm1,[mem+1]", {0xF3, 0x0F, 0x6F, 0x4F, 0x01}, kAc, 0},
        {"MOVDQU [mem+4],xmm1", {0xF3, 0x0F, 0x7F, 0x4F, 0x04}, kAc, 0},
        {"MOVSD xmm1,[mem+4]", {0xF2, 0x0F, 0x10, 0x4F, 0x04}, kAc, 0},
        {"MOVSD xmm1,[mem+8]", {0xF2, 0x0F, 0x10, 0x4F, 0x08}, 0, 0},
        {"MOVSS xmm1,[mem+2]", {0xF3, 0x0F, 0x10, 0x4F, 0x02}, kAc, 0},
        {"MOVSS xmm1,[mem+4]", {0xF3, 0x0F, 0x10, 0x4F, 0x04}, 0, 0},
        {"MOVSS [mem+1],xmm1", {0xF3, 0x0F, 0x11, 0x4F, 0x01}, kAc, 0},
        {"MOVD xmm1,[mem+1]", {0x66, 0x0F, 0x6E, 0x4F, 0x01}, kAc, 0},
        {"MOVD xmm1,[mem+0Ch]", {0x66, 0x0F, 0x6E, 0x4F, 0x0C}, 0, 0},
        {"MOVD [mem+3],xmm1", {0x66, 0x0F, 0x7E, 0x4F, 0x03}, kAc, 0},
        {"MOVD mm1,[mem+2]", {0x0F, 0x6E, 0x4F, 0x02}, kAc, 0},
        {"MOVQ xmm1,[mem+4]", {0xF3, 0x0F, 0x7E, 0x4F, 0x04}, kAc, 0},
        {"MOVQ mm1,[mem+4]", {0x0F, 0x6F, 0x4F, 0x04}, kAc, 0},
        {"MOVQ [mem+1],mm1", {0x0F, 0x7F, 0x4F, 0x01}, kAc, 0},
    };
    for (const auto& r : rows) {
        for (bool am : {true, false}) {
            for (Mode m : {Mode::Protected32, Mode::Paged32}) {
                // AM clear in one mode.
                if (!am && m == Mode::Paged32) continue;
                const std::string name = std::string(r.name) + (am ? ", AM and AC" : ", AC only");
                onStart = [this, &r] { World(static_cast<u8>(r.bytes.size())); };
                seed = ++runs * 0x5EED;
                u32 top = 0;
                const Bytes code = Program(r.bytes, am, &top);
                CompareSimd(name, m, code, top);
                EXPECT_EQ(X86Cpl, 0);
                EXPECT_EQ(X86Rip, kStopper + 1) << name;
                EXPECT_EQ(X86Gpr[kRegRsi] - (entryGpr[kRegRsi] & 0xFFFFFFFF), 3 * (am ? r.withAm : r.withoutAm))
                    << name << " in " << guest::ModeName(m);
                onStart = nullptr;
            }
        }
    }
}

// ---- guarded dword reads

std::vector<u32> g_spied;

// A read-dword slot that records each offset and reads through the flat
// 64 MB reader.
bool Spy() {
    g_spied.push_back(X86Operand.offset);
    return MemReadDwordUnpagedFlatRam64M();
}

TEST_F(SimdMemory, FlatDwordReadsServeTheLastWholeDwordOfRamAndCallTheSlotPastIt) {
    // 64 MB of RAM, paging off: MOVSS and MOVD at 3FFFFFCh read the last
    // dword of RAM, at 3FFFFFDh three bytes of it and what lies past RAM;
    // a slot replaced after the code was built sees every read.
    UseRam(64ull << 20);
    if (HasFatalFailure()) return;
    const auto abs = [](Bytes op, u8 reg, u32 at) {
        op.push_back(static_cast<u8>(0x05 | (reg << 3)));
        return Cat({op, Le32(at)});
    };
    // MOV EDX,[200000h] first: the reader is installed by a read there.
    const Bytes body = Cat({{0x8B, 0x15, 0x00, 0x00, 0x20, 0x00}, abs({0xF3, 0x0F, 0x10}, 1, 0x3FFFFFC),
                            abs({0x66, 0x0F, 0x6E}, 2, 0x3FFFFFD), abs({0xF3, 0x0F, 0x10}, 3, 0x3FFFFFD),
                            abs({0x66, 0x0F, 0x6E}, 4, 0x3FFFFFC)});
    const auto put = [this] {
        for (u32 k = 0; k < 16; ++k) machine->Put<u8>(0x3FFFFF0 + k, static_cast<u8>(0x3D * k + 0x29));
    };
    onStart = put;
    seed = ++runs * 0x5EED;
    u32 top = 0;
    const Bytes code = Loop(Mode::Protected32, body, 3, &top);
    CompareSimd("flat edges", Mode::Protected32, code, top);
    EXPECT_EQ(X86SegDs.ReadDword, &MemReadDwordUnpagedFlatRam64M);
    const u32 last = machine->Get<u32>(0x3FFFFFC);
    for (u32 n : {1u, 4u}) {
        EXPECT_EQ(XmmDword(n, 0), last) << n;
        for (u32 k = 1; k < 4; ++k) EXPECT_EQ(XmmDword(n, k), 0u) << n;
    }
    const u32 past = last >> 8;
    for (u32 n : {2u, 3u}) {
        EXPECT_EQ(XmmDword(n, 0) & 0xFFFFFF, past) << n;
        for (u32 k = 1; k < 4; ++k) EXPECT_EQ(XmmDword(n, k), 0u) << n;
    }
    // Interpreted, translated, then on those chains with the spy in the
    // slot.
    Outcome a = Run(Mode::Protected32, code, false);
    const VectorState va = Snapshot();
    Run(Mode::Protected32, code, true);
    onStart = [&] {
        put();
        X86SegDs.ReadDword = &Spy;
    };
    g_spied.clear();
    Outcome c = Run(Mode::Protected32, code, true, 0x0801, 100000, true);
    const VectorState vc = Snapshot();
    EXPECT_TRUE(IsHead(top));
    EXPECT_EQ(Diff(a, c), "");
    EXPECT_EQ(VectorDiff(va, vc), "");
    std::vector<u32> expected;
    for (int pass = 0; pass < 3; ++pass) expected.insert(expected.end(), {0x200000, 0x3FFFFFC, 0x3FFFFFD, 0x3FFFFFD, 0x3FFFFFC});
    EXPECT_EQ(g_spied, expected);
    onStart = nullptr;
}

TEST_F(SimdMemory, SixteenBitReadsFaultAt0xFFFDThroughTheSlot) {
    // Real mode in DOS mode: MOVSS and MOVD xmm,[BX] (or [BP+0], through
    // SS) with the pointer one higher each pass from FFFAh: FFFCh reads the
    // segment's last dword, FFFDh raises #GP (DS) or #SS (SS), which halts.
    const struct {
        const char* name;
        Bytes body;
        int pointer;
        u32 fault;
    } rows[] = {
        {"[BX] through DS", {0xF3, 0x0F, 0x10, 0x0F, 0x66, 0x0F, 0x6E, 0x17, 0x43}, kRegRbx, kGp},
        {"[BP+0] through SS", {0xF3, 0x0F, 0x10, 0x4E, 0x00, 0x66, 0x0F, 0x6E, 0x56, 0x00, 0x45}, kRegRbp, kSs},
    };
    for (const auto& r : rows) {
        for (bool dos : {true, false}) {
            const std::string name = std::string(r.name) + (dos ? ", DOS mode" : "");
            const u64 saved = entryGpr[r.pointer];
            entryGpr[r.pointer] = 0xFFFA;
            onStart = [this, dos] {
                for (u32 k = 0; k < 16; ++k) machine->Put<u8>(0xFFF0 + k, static_cast<u8>(0x5B * k + 0x11));
                X86DosModeFlag = dos ? 1 : 0;
                CountVector(12, 1, kSs);
                CountVector(13, 2, kGp);
            };
            seed = ++runs * 0x5EED;
            u32 top = 0;
            const Bytes code = Loop(Mode::Real, r.body, 6, &top);
            CompareSimd(name, Mode::Real, code, top);
            if (dos) {
                EXPECT_EQ(r.pointer == kRegRbx ? X86SegDs.ReadDword : X86SegSs.ReadDword, &MemReadDwordSegFast16)
                    << name;
            }
            EXPECT_EQ(X86Gpr[kRegRsi] - (entryGpr[kRegRsi] & 0xFFFFFFFF), r.fault) << name;
            EXPECT_EQ(X86Gpr[r.pointer] & 0xFFFF, 0xFFFDu) << name;
            const u32 lastDword = machine->Get<u32>(0xFFFC);
            EXPECT_EQ(XmmDword(1, 0), lastDword) << name;
            EXPECT_EQ(XmmDword(2, 0), lastDword) << name;
            entryGpr[r.pointer] = saved;
            onStart = nullptr;
        }
    }
}

// ---- constant addresses read where DS and paging point when the code runs

TEST_F(SimdMemory, ConstantAddressesFollowADsReloadAndPaging) {
    // MOVSS xmm1,[3000h] and MOVD xmm1,[3000h] (67: 32-bit addressing in
    // real mode) added into XMM2 each pass; in the last pass DS is loaded
    // with 8 (base 80h) first: two passes read 3000h, the last 3080h.
    const Bytes reload = {0xB8, 0x08, 0x00, 0x8E, 0xD8};  // MOV AX,0008h; MOV DS,AX
    const Bytes cmp = {0x83, 0xF9, 0x01, 0x75, static_cast<u8>(reload.size())};
    const Bytes paddd = {0x66, 0x0F, 0xFE, 0xD1};  // PADDD xmm2,xmm1
    const auto zeroXmm2 = [this] { std::memset(Xmm(2), 0, 16); };
    for (const Bytes& load : {Bytes{0xF3, 0x67, 0x0F, 0x10, 0x0D, 0x00, 0x30, 0x00, 0x00},
                              Bytes{0x66, 0x67, 0x0F, 0x6E, 0x0D, 0x00, 0x30, 0x00, 0x00}}) {
        const std::string name = load[0] == 0xF3 ? "MOVSS after a DS reload" : "MOVD after a DS reload";
        onStart = zeroXmm2;
        seed = ++runs * 0x5EED;
        CompareSimd(name, Mode::Real, Loop(Mode::Real, Cat({cmp, reload, load, paddd})), 0, false);
        EXPECT_EQ(XmmDword(1, 0), machine->Get<u32>(kData + 0x80)) << name;
        EXPECT_EQ(XmmDword(2, 0), 2 * machine->Get<u32>(kData) + machine->Get<u32>(kData + 0x80)) << name;
        for (u32 k = 1; k < 4; ++k) EXPECT_EQ(XmmDword(1, k), 0u) << name;
        for (u32 k = 1; k < 4; ++k) EXPECT_EQ(XmmDword(2, k), 0u) << name;
    }
    // 32-bit paged code: paging off, then on again, pass by pass (MOV
    // EAX,CR0; XOR EAX,80000000h; MOV CR0,EAX), then the load from
    // [kData + 10h] added into XMM2. Paged, linear kData maps to 6000h: two
    // passes read 3010h, two 6010h.
    const Bytes toggle = {0x0F, 0x20, 0xC0, 0x35, 0x00, 0x00, 0x00, 0x80, 0x0F, 0x22, 0xC0};
    for (const Bytes& op : {Bytes{0xF3, 0x0F, 0x10, 0x0D}, Bytes{0x66, 0x0F, 0x6E, 0x0D}}) {
        const std::string name = op[0] == 0xF3 ? "MOVSS with paging toggled" : "MOVD with paging toggled";
        onStart = [this, zeroXmm2] {
            zeroXmm2();
            const u32 entry = guest::kPageTables + 0x1000 + 4 * (kData >> 12);
            machine->Put<u32>(entry, 0x6000 | 7);
            PageWriteCr3(guest::kPageTables, false);
            for (u32 k = 0; k < 0x20; ++k) machine->Put<u8>(0x6000 + k, static_cast<u8>(0xC5 * k + 3));
        };
        seed = ++runs * 0x5EED;
        CompareSimd(name, Mode::Paged32, Loop(Mode::Paged32, Cat({toggle, op, Le32(kData + 0x10), paddd}), 4), 0,
                    false);
        EXPECT_EQ(XmmDword(1, 0), machine->Get<u32>(0x6010)) << name;
        EXPECT_EQ(XmmDword(2, 0), 2 * machine->Get<u32>(kData + 0x10) + 2 * machine->Get<u32>(0x6010)) << name;
        for (u32 k = 1; k < 4; ++k) EXPECT_EQ(XmmDword(2, k), 0u) << name;
    }
    onStart = nullptr;
}

}  // namespace
