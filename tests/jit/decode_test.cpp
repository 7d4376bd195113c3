// The ModRM decoders, the immediate fetchers and the translators' dword
// fetch, on the accessor tests' processor: guest code in RAM, the decoder's
// code run through the debug JitEnter, the operand block compared with
// addresses and values worked out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/access/access_fixture.h"
#include "cpu/system/installers.h"
#include "jit/cache/code_buffer.h"
#include "jit/cache/enter.h"
#include "jit/decode/fetch.h"
#include "jit/decode/immediates.h"
#include "jit/decode/modrm.h"
#include "jit/decode/translation_state.h"
#include "jit/emit/address.h"
#include "jit/simd/simd.h"

using namespace jit;

namespace {

constexpr u32 kCode = 0x3000;

using Decoder = bool (*)(u8, u32*, X86SegmentRegister**, bool);

class DecodeTest : public AccessFixture {
protected:
    void SetUp() override {
        AccessFixture::SetUp();
        ASSERT_TRUE(buffer_.Open(256 * 1024));
        for (X86SegmentRegister* s : {&X86SegEs, &X86SegCs, &X86SegSs, &X86SegDs, &X86SegFs, &X86SegGs})
            X86InstallGenericAccessors(*s);
        X86DefaultDataSegment = &X86SegDs;
        X86DefaultStackSegment = &X86SegSs;
        X86CurrentByteRegisterTable = X86ByteRegisterTable;
        X86RexB = X86RexX = 0;
        g_jitTranslation = JitTranslationState{};
        g_jitTranslation.StartBlock(false);
    }
    void TearDown() override {
        g_jitEmitter = nullptr;
        AccessFixture::TearDown();
    }

    // Puts the bytes after the opcode at kCode and starts an instruction
    // there (its entry's length counts the fetched bytes).
    void Code(const std::vector<u8>& bytes, u32 at = kCode) {
        if (!bytes.empty()) std::memcpy(Ram() + at, bytes.data(), bytes.size());
        X86Rip = at;
        X86RestartPc = at;
        entry_ = CodeCacheEntry{};
        JitCurEntry = &entry_;
    }

    // Decodes at the current RIP into fresh code; runs the code when the
    // decoder succeeded. The decoder's result.
    bool Decode(Decoder d, u8 modrm, bool read, X86SegmentRegister** segment = nullptr, u32* cycles = nullptr) {
        Emitter e(buffer_, next_, buffer_.Size());
        g_jitEmitter = &e;
        const size_t before = e.Position();
        X86SegmentRegister* s = nullptr;
        const bool ok = d(modrm, cycles, segment ? segment : &s, read);
        emitted_ = e.Position() - before;
        e.Ret();
        EXPECT_TRUE(e.Finish());
        g_jitEmitter = nullptr;
        CodeBuffer::Serialize();
        last_ = buffer_.ExecBase() + next_;
        next_ = (e.Position() + 15) & ~size_t{15};
        if (ok) {
            EXPECT_TRUE(JitEnterDebug(last_));
        }
        return ok;
    }
    // Runs the last decoded code again.
    void Rerun() { EXPECT_TRUE(JitEnterDebug(last_)); }

    u64 Value() const {
        u64 v;
        std::memcpy(&v, X86Operand.value, 8);
        return v;
    }

    jit::CodeBuffer buffer_;
    size_t next_ = 0;
    size_t emitted_ = 0;
    const void* last_ = nullptr;
    CodeCacheEntry entry_{};
};

TEST_F(DecodeTest, SixteenBitForms) {
    struct Row {
        u8 modrm;
        std::vector<u8> bytes;
        u16 bx, bp, si, di;
        u32 offset;
        X86SegmentRegister* segment;
        u32 cycles;  // the three address-cycle bytes are 1, 10 and 100
    };
    X86EaCycles[0] = 1;
    X86EaCycles[1] = 10;
    X86EaCycles[2] = 100;
    const Row rows[] = {
        {0x42, {0x12}, 0, 0x100, 0x20, 0, 0x132, &X86SegSs, 101},        // [BP+SI+12h]
        {0x40, {0x05}, 0x1000, 0, 0x234, 0, 0x1239, &X86SegDs, 101},     // [BX+SI+5]
        {0x06, {0x34, 0x12}, 0x55, 0x66, 0, 0, 0x1234, &X86SegDs, 1},    // [disp16]
        {0x46, {0x00}, 0, 0x0F00, 0, 0, 0x0F00, &X86SegSs, 11},          // [BP+0]
        {0x87, {0xFE, 0xFF}, 3, 0, 0, 0, 0x0001, &X86SegDs, 11},         // [BX+FFFEh] wraps
        {0x44, {0x80}, 0, 0, 0x100, 0, 0x0080, &X86SegDs, 11},           // [SI-128]
        {0x85, {0x80, 0x00}, 0, 0, 0, 0xFFFF, 0x007F, &X86SegDs, 11},    // [DI+128] wraps
        {0x03, {}, 0x10, 0x20, 0x30, 0x40, 0x0060, &X86SegSs, 100},      // [BP+DI]
    };
    for (const Row& r : rows) {
        for (Decoder d : {Decoder(&JitDecodeModrm16Word), Decoder(&JitDecodeModrm16Byte)}) {
            Code(r.bytes);
            X86Gpr[kRegRbx] = 0xAAAA0000u | r.bx;
            X86Gpr[kRegRbp] = 0xBBBB0000u | r.bp;
            X86Gpr[kRegRsi] = 0xCCCC0000u | r.si;
            X86Gpr[kRegRdi] = 0xDDDD0000u | r.di;
            Put<u16>(r.offset, 0xBEEF);
            X86Operand.offset = 0xDEADBEEF;
            g_jitTranslation.JitStoredSegment = nullptr;
            X86SegmentRegister* segment = nullptr;
            u32 cycles = 0;
            ASSERT_TRUE(Decode(d, r.modrm, true, &segment, &cycles));
            EXPECT_EQ(X86Operand.offset, r.offset) << std::hex << int(r.modrm);
            EXPECT_EQ(X86Operand.segment, r.segment) << std::hex << int(r.modrm);
            EXPECT_EQ(segment, r.segment);
            EXPECT_EQ(cycles, r.cycles) << std::hex << int(r.modrm);
            EXPECT_EQ(JitCurEntry->Length, r.bytes.size());
            EXPECT_EQ(g_jitTranslation.X86CycleKind, 1);
            EXPECT_EQ(g_jitTranslation.X86RmOperandPtr, X86Operand.value);
            EXPECT_EQ(Value() & (d == &JitDecodeModrm16Word ? 0xFFFF : 0xFF), d == &JitDecodeModrm16Word ? 0xBEEFu : 0xEFu);
        }
    }
    // Register forms name the slot and emit nothing.
    Code({});
    ASSERT_TRUE(Decode(&JitDecodeModrm16Byte, 0xC7, true));
    EXPECT_EQ(emitted_, 0u);
    EXPECT_EQ(g_jitTranslation.X86CycleKind, 0);
    EXPECT_EQ(g_jitTranslation.X86RmOperandPtr, reinterpret_cast<u8*>(&X86Gpr[kRegRbx]) + 1);  // BH
    ASSERT_TRUE(Decode(&JitDecodeModrm16Word, 0xC7, true));
    EXPECT_EQ(g_jitTranslation.X86RmOperandPtr, &X86Gpr[kRegRdi]);
}

TEST_F(DecodeTest, ThirtyTwoBitForms) {
    struct Row {
        u8 modrm;
        std::vector<u8> bytes;
        u32 offset;
        X86SegmentRegister* segment;
    };
    X86Gpr[kRegRax] = 0xFFFFFFF0;
    X86Gpr[kRegRcx] = 0x3;
    X86Gpr[kRegRsp] = 0x8000;
    X86Gpr[kRegRbp] = 0x9000;
    X86Gpr[kRegRbx] = 0x100;
    const Row rows[] = {
        {0x44, {0xC8, 0x10}, 0x18, &X86SegDs},                         // [EAX+ECX*8+10h] wraps
        {0x44, {0x24, 0x04}, 0x8004, &X86SegSs},                       // [ESP+4]
        {0x85, {0x00, 0x00, 0x01, 0x00}, 0x19000, &X86SegSs},          // [EBP+10000h]
        {0x05, {0x78, 0x56, 0x34, 0x12}, 0x12345678, &X86SegDs},       // [disp32]
        {0x04, {0x8D, 0x00, 0x10, 0x00, 0x00}, 0x100C, &X86SegDs},     // [ECX*4+1000h]
        {0x43, {0x80}, 0x80, &X86SegDs},                               // [EBX-128]
        {0x83, {0x80, 0x00, 0x00, 0x00}, 0x180, &X86SegDs},            // [EBX+128]
    };
    for (const Row& r : rows) {
        Code(r.bytes);
        g_jitTranslation.JitStoredSegment = nullptr;
        ASSERT_TRUE(Decode(&JitDecodeModrm32Word, r.modrm, false));
        EXPECT_EQ(X86Operand.offset, r.offset) << std::hex << int(r.modrm);
        EXPECT_EQ(X86Operand.segment, r.segment) << std::hex << int(r.modrm);
        EXPECT_EQ(JitCurEntry->Length, r.bytes.size());
    }
}

// A live displacement: read from the code bytes at run time, one per
// block; a guest write to the bytes is seen by the next run.
TEST_F(DecodeTest, LiveDisplacements) {
    X86Gpr[kRegRbx] = 0x100;
    g_jitTranslation.StartBlock(true);
    g_jitTranslation.JitBlockBytesBefore = 7;
    Code({0x00, 0x10, 0x00, 0x00});
    ASSERT_TRUE(Decode(&JitDecodeModrm32Byte, 0x83, false));  // [EBX+disp32]
    EXPECT_EQ(X86Operand.offset, 0x1100u);
    EXPECT_EQ(g_jitTranslation.JitLiveDispOffset, 7);
    EXPECT_EQ(g_jitTranslation.JitLiveDispSize, 4);
    Put<u32>(kCode, 0x2000);
    Rerun();
    EXPECT_EQ(X86Operand.offset, 0x2100u);
    // A second one in the block is fixed in the code.
    Code({0x00, 0x30, 0x00, 0x00}, kCode + 0x10);
    ASSERT_TRUE(Decode(&JitDecodeModrm32Byte, 0x83, false));
    EXPECT_EQ(g_jitTranslation.JitLiveDispOffset, 7);
    Put<u32>(kCode + 0x10, 0x4000);
    Rerun();
    EXPECT_EQ(X86Operand.offset, 0x3100u);
    // 16-bit byte form: a disp8, sign-extended at run time.
    g_jitTranslation.StartBlock(true);
    Code({0x10});
    ASSERT_TRUE(Decode(&JitDecodeModrm16Byte, 0x47, false));  // [BX+disp8]
    EXPECT_EQ(g_jitTranslation.JitLiveDispSize, 1);
    EXPECT_EQ(g_jitTranslation.JitLiveDispOffset, 0);
    EXPECT_EQ(X86Operand.offset, 0x110u);
    Ram()[kCode] = 0xF0;
    Rerun();
    EXPECT_EQ(X86Operand.offset, 0xF0u);
    // Paging on: no operand goes live.
    EXPECT_TRUE(JitLiveOperandsAllowed());
    EnablePaging(Paging::Legacy);
    EXPECT_FALSE(JitLiveOperandsAllowed());
}

TEST_F(DecodeTest, AFaultingFetchEmitsNothing) {
    Code({0x00, 0x10});
    X86SegCs.UpperBound = kCode + 2;  // the disp32's last bytes lie beyond the limit
    EXPECT_FALSE(Decode(&JitDecodeModrm32Word, 0x85, true));
    EXPECT_EQ(emitted_, 0u);
    EXPECT_EQ(TopVector(), 13);
    ClearFaults();
}

class LongDecodeTest : public DecodeTest {
protected:
    void SetUp() override {
        DecodeTest::SetUp();
        EnterLongMode(1);
        for (X86SegmentRegister* s : {&X86SegEs, &X86SegCs, &X86SegSs, &X86SegDs, &X86SegFs, &X86SegGs})
            X86InstallGenericAccessors(*s);
    }
};

TEST_F(LongDecodeTest, SixtyFourBitForms) {
    struct Row {
        u8 rexB, rexX;
        u8 modrm;
        std::vector<u8> bytes;
        bool addr32;
        u64 linear;  // by hand; ~0: RIP-relative, checked below
        X86SegmentRegister* segment;
    };
    X86Gpr[kRegRax] = 0x00000001FFFFFFF0ull;
    X86Gpr[kRegRcx] = 0x2;
    X86Gpr[kRegRsp] = 0x7000;
    X86Gpr[12] = 0x10;
    const Row rows[] = {
        {0, 0, 0x44, {0xC8, 0x10}, false, 0x0000000200000010ull, &X86SegDs},      // [RAX+RCX*8+10h]
        {0, 0, 0x04, {0x25, 0x00, 0x50, 0x00, 0x00}, false, 0x5000, &X86SegDs},   // [disp32]
        {0, 8, 0x04, {0x25, 0x00, 0x50, 0x00, 0x00}, false, 0x5010, &X86SegDs},   // [R12*1+disp32]
        {0, 0, 0x44, {0x24, 0x08}, false, 0x7008, &X86SegSs},                     // [RSP+8]
        {8, 0, 0x44, {0x24, 0x08}, false, 0x18, &X86SegDs},                       // [R12+8]
        {0, 0, 0x40, {0x80}, false, 0x00000001FFFFFF70ull, &X86SegDs},            // [RAX-128]
        {0, 0, 0x80, {0x80, 0x00, 0x00, 0x00}, false, 0x0000000200000070ull, &X86SegDs},  // [RAX+128]
        {0, 0, 0x40, {0x20}, true, 0x10, &X86SegDs},                              // [EAX+20h] wraps
        {0, 0, 0x05, {0x10, 0x00, 0x00, 0x00}, false, ~0ull, &X86SegDs},          // [RIP+10h]
        {0, 0, 0x05, {0xF0, 0xFF, 0xFF, 0xFF}, true, ~0ull, &X86SegDs},           // [EIP-10h]
    };
    for (const Row& r : rows) {
        Code(r.bytes);
        X86RexB = r.rexB;
        X86RexX = r.rexX;
        g_jitTranslation.JitStoredSegment = nullptr;
        const Decoder d = r.addr32 ? Decoder(&JitDecodeModrm64Addr32Dword) : Decoder(&JitDecodeModrm64Qword);
        ASSERT_TRUE(Decode(d, r.modrm, false));
        u64 want = r.linear;
        if (want == ~0ull) {
            // RIP-relative from the end of the instruction.
            EXPECT_EQ(X86Rip, kCode + r.bytes.size());
            want = r.addr32 ? static_cast<u32>(kCode + r.bytes.size() - 0x10) : kCode + r.bytes.size() + 0x10;
        }
        EXPECT_EQ(X86Operand.linear, want) << std::hex << int(r.modrm) << " " << int(r.rexB) << int(r.rexX);
        EXPECT_EQ(X86Operand.segment, r.segment);
    }
    X86RexB = X86RexX = 0;
    // FS (an override) adds its base; DS adds none.
    X86SegFs.Base = 0x100000;
    X86DefaultDataSegment = &X86SegFs;
    Code({0x00, 0x00, 0x00, 0x00});
    ASSERT_TRUE(Decode(&JitDecodeModrm64Qword, 0x81, false));  // FS:[RCX+0]
    EXPECT_EQ(X86Operand.linear, 0x100002u);
    EXPECT_EQ(X86Operand.segment, &X86SegFs);
}

TEST_F(LongDecodeTest, ReadsAndRegisterTables) {
    Put<u64>(0x6000, 0x1122334455667788ull);
    X86Gpr[kRegRbx] = 0x6000;
    Code({});
    ASSERT_TRUE(Decode(&JitDecodeModrm64Qword, 0x03, true));  // [RBX]
    EXPECT_EQ(Value(), 0x1122334455667788ull);
    // ModRM C4 for a byte: AH without REX, SPL with one.
    ASSERT_TRUE(Decode(&JitDecodeModrm64Byte, 0xC4, false));
    EXPECT_EQ(g_jitTranslation.X86RmOperandPtr, reinterpret_cast<u8*>(&X86Gpr[kRegRax]) + 1);
    X86CurrentByteRegisterTable = X86ByteRegisterTableRex;
    ASSERT_TRUE(Decode(&JitDecodeModrm64Byte, 0xC4, false));
    EXPECT_EQ(g_jitTranslation.X86RmOperandPtr, reinterpret_cast<u8*>(&X86Gpr[kRegRsp]));
    X86RexB = 8;
    ASSERT_TRUE(Decode(&JitDecodeModrm64Dword, 0xC1, false));
    EXPECT_EQ(g_jitTranslation.X86RmOperandPtr, &X86Gpr[9]);
}

TEST_F(DecodeTest, ImmediateFetchers) {
    bool direct = false;
    // Live: the operand stays in the code bytes; one per block.
    g_jitTranslation.StartBlock(true);
    Code({0x78, 0x56, 0x34, 0x12, 0xAA, 0xBB, 0xCC, 0xDD});
    ASSERT_TRUE(JitFetchImm32Operand(false, &direct));
    EXPECT_FALSE(direct);
    EXPECT_EQ(g_jitTranslation.JitImmSource, Ram() + kCode);
    EXPECT_EQ(g_jitTranslation.JitLiveImmOffset, 0);
    EXPECT_EQ(g_jitTranslation.JitLiveImmSize, 4);
    // The second is stored by the code.
    Emitter e(buffer_, 0, buffer_.Size());
    g_jitEmitter = &e;
    ASSERT_TRUE(JitFetchImm32Operand(false, &direct));
    EXPECT_EQ(g_jitTranslation.JitImmSource, X86ImmediateBuffer);
    e.Ret();
    ASSERT_TRUE(e.Finish());
    CodeBuffer::Serialize();
    std::memset(X86ImmediateBuffer, 0, 8);
    ASSERT_TRUE(JitEnterDebug(buffer_.ExecBase()));
    u32 stored;
    std::memcpy(&stored, X86ImmediateBuffer, 4);
    EXPECT_EQ(stored, 0xDDCCBBAAu);
    g_jitEmitter = nullptr;
    // Direct: at translation time; sign-extending forms never go live.
    g_jitTranslation.StartBlock(true);
    Code({0x80, 0xFE});
    ASSERT_TRUE(JitFetchImm8Sx32Operand(true, &direct));
    EXPECT_TRUE(direct);
    std::memcpy(&stored, X86ImmediateBuffer, 4);
    EXPECT_EQ(stored, 0xFFFFFF80u);
    EXPECT_EQ(g_jitTranslation.JitLiveImmOffset, -1);
    ASSERT_TRUE(JitFetchImm8Sx16Operand(true, &direct));
    u16 word;
    std::memcpy(&word, X86ImmediateBuffer, 2);
    EXPECT_EQ(word, 0xFFFEu);
    // Code on a device page has no host address: the immediate is stored.
    LoggingDevice device;
    device.accept = 0x1FE;
    MapDevice(device, 0x20, 4);  // 0x8000-0x8FFF
    g_jitTranslation.StartBlock(true);
    X86Rip = 0x8010;
    ASSERT_TRUE(JitFetchImm16Operand(true, &direct));
    EXPECT_TRUE(direct);
    EXPECT_EQ(g_jitTranslation.JitLiveImmOffset, -1);
    std::memcpy(&word, X86ImmediateBuffer, 2);
    EXPECT_EQ(word, 0x1110u);  // unwritten device bytes read as their address
    // Paging on: no live immediate.
    EnablePaging(Paging::Legacy);
    g_jitTranslation.StartBlock(JitLiveOperandsAllowed());
    Code({0x12});
    ASSERT_TRUE(JitFetchImm8Operand(true, &direct));
    EXPECT_EQ(g_jitTranslation.JitLiveImmOffset, -1);
    EXPECT_EQ(X86ImmediateBuffer[0], 0x12);
}

TEST_F(DecodeTest, TheTranslatorsDwordFetch) {
    // The rule picks the last 8 bytes of each 4 KB page from 2 MB to 3 MB.
    struct Row {
        u64 start;
        bool selected;
    };
    const Row rows[] = {{0x00200FF8, true},  {0x00200FFF, true},  {0x002FFFF8, true},   {0x00201FFC, true},
                        {0x00200FF7, false}, {0x00201000, false}, {0x00300FF8, false},  {0x00100FF8, false},
                        {0x001FFFF8, false}, {0x01200FF8, false}, {0x100200FF8, false}};
    for (const Row& r : rows) EXPECT_EQ(JitAbsoluteDispFetchesHostAddress(r.start), r.selected) << std::hex << r.start;
    // It fetches like the uncached fetch: value, host address, RIP and length.
    Code({0x11, 0x22, 0x33, 0x44});
    u32 v = 0;
    const u8* host = nullptr;
    ASSERT_TRUE(PageFetchCodeDwordJit(v, host));
    EXPECT_EQ(v, 0x44332211u);
    EXPECT_EQ(host, Ram() + kCode);
    EXPECT_EQ(X86Rip, kCode + 4u);
    EXPECT_EQ(JitCurEntry->Length, 4);
    // A fault still counts the bytes.
    Code({});
    X86SegCs.UpperBound = kCode + 2;
    EXPECT_FALSE(PageFetchCodeDwordJit(v, host));
    EXPECT_EQ(JitCurEntry->Length, 4);
    EXPECT_EQ(X86Rip, kCode);
    ClearFaults();
}

// The step that drops one code byte: the next fetch reads the byte after
// it; a fetch beyond CS's limit raises #GP and costs one cycle more.
TEST_F(DecodeTest, SkippingACodeByteDropsItOrChargesItsFault) {
    u32 cycles = 5;
    Code({0x33});
    const u32 limit = X86SegCs.UpperBound;
    X86SegCs.UpperBound = kCode - 1;
    EXPECT_EQ(JitSkipCodeByteNoTranslate(0xC5, &cycles, 0), 0u);
    EXPECT_EQ(cycles, 6u);
    EXPECT_EQ(TopVector(), 13);
    ClearFaults();
    X86SegCs.UpperBound = limit;
    Code({0x11, 0x22});
    EXPECT_EQ(JitSkipCodeByteNoTranslate(0xC4, &cycles, 1), 0u);
    EXPECT_EQ(cycles, 6u);
    u8 next = 0;
    ASSERT_TRUE(PageFetchCodeByte(next));
    EXPECT_EQ(next, 0x22);
}

}  // namespace
