// The disassembler on any bytes: the first byte picks the code mode, the
// second the processor model, the next eight the general registers' low
// bytes and where the bytes lie before the hole (the CS limit, or a page
// that is not present in 64-bit code); the rest are the instruction bytes.
// The result must be -1 or a length of 1 to 15 with status 1 or 3, and the
// guest must see nothing: registers, RIP, RFLAGS, CR2, pending exceptions,
// the borrowed flags and RAM as before, no device read but peeks.
#include <cstring>
#include <memory>
#include <vector>

#include "tests/cpu/interp/guest_machine.h"
#include "tests/fuzz/harness.h"

namespace fuzz {

namespace {

constexpr u32 kCodeEnd16 = 0x8000;
constexpr u32 kHolePage64 = 0x300000;
constexpr u32 kDevicePage = 0xD0000;
constexpr u32 kStack = 0x7000;
// The models: before the 286, the 286, the 386, a 486, and the most
// featured of each vendor.
constexpr u32 kModels[] = {0x1000, 0x2000, 0x3100, 0x4800, 0x7730, 0x7F30};
// RAM compared around each call (the code, data and stack areas).
constexpr u32 kCheckedRam = 0x400000;

int g_deviceReads = 0;

bool CountingRead(void*, u32, u32, i8 size, void* buffer, bool peek) {
    if (!peek) ++g_deviceReads;
    std::memset(buffer, 0x5A, static_cast<size_t>(size));
    return true;
}

guest::CGuestMachine& Machine() {
    static std::unique_ptr<guest::CGuestMachine> machine = [] {
        auto m = guest::StartMachine();
        Check(m != nullptr, "the guest machine starts");
        Check(m->GetMemoryMap()->SetPageReadHandler(kDevicePage >> 10, 4, &g_deviceReads, CountingRead),
              "the counting device page is mapped");
        return m;
    }();
    return *machine;
}

}  // namespace

bool LoadInput(const u8* data, size_t size) {
    if (size < 11) return false;
    guest::CGuestMachine& m = Machine();
    // The entry states are built on the machine's own model.
    static const u32 ownModel = CpuModelCode;
    CpuModelCode = ownModel;
    const u32 mode = data[0] % 4;  // real, flat 32-bit, 64-bit, compatibility
    const guest::Mode gm = mode == 0 ? guest::Mode::Real : mode == 1 ? guest::Mode::Protected32 : guest::Mode::Long64;
    Check(m.Enter(gm, 0x1000, kStack), "the entry state loads");
    const u32 entry = guest::kPageTables + 0x3000 + 0x1000 * (kHolePage64 >> 21) + 8 * ((kHolePage64 >> 12) & 511);
    if (mode >= 2) {
        m.Put<u64>(entry, m.Get<u64>(entry) & ~1ull);
        PageWriteCr3(guest::kPageTables, false);
    }
    if (mode == 3) Check(X86LoadCodeSegmentProt(X86SegCs, guest::kCode32), "the 32-bit code segment loads");
    CpuModelCode = kModels[data[1] % (sizeof kModels / sizeof kModels[0])];
    // Registers anywhere: small, near the device page, or the top of memory.
    for (int r = 0; r < 16; ++r) {
        const u8 b = data[2 + (r & 7)];
        X86Gpr[r] = (b & 0xC0) == 0xC0 ? ~0ull - b : (b & 0xC0) == 0x80 ? kDevicePage + b : 0x100ull * b;
    }
    if (data[9] & 1) X86Gpr[kRegRsp] = kStack;
    const std::vector<u8> code(data + 11, data + size);
    // The bytes end at the hole, or lie a chosen distance before it.
    const u64 end = mode >= 2 ? kHolePage64 : kCodeEnd16;
    const u64 gap = data[10] & 0x1F;
    const u64 at = end - std::min<u64>(code.size() + gap, 0x1000);
    if (mode < 2) {
        X86SegCs.Limit = kCodeEnd16 - 1;
        X86SegCs.UpperBound = kCodeEnd16 - 1;
    }
    const u64 linear = (mode == 2 ? 0 : static_cast<u32>(X86SegCs.Base)) + at;
    std::vector<u8> placed(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(std::min<u64>(code.size(), end - at)));
    placed.resize(static_cast<size_t>(end - at), 0x90);
    m.Load(linear, placed);
    X86Rip = at;

    // The call and its invariants.
    common::CNarrowString texts[7];
    common::CStringBase* pointers[7];
    i32 status = -7;
    i32 widths[7] = {};
    i32* slots[8] = {&status};
    for (int i = 0; i < 7; ++i) {
        pointers[i] = &texts[i];
        slots[i + 1] = &widths[i];
    }
    u64 gpr[16];
    std::memcpy(gpr, X86Gpr, sizeof gpr);
    const u64 rip = X86Rip, rflags = X86Rflags, cr2 = X86Cr2;
    const u32 depth = X86PendingExceptionStack.depth;
    const i32 top = X86PendingExceptionStack.topVector;
    const u8 busy = X86DecoderBusy, aborted = X86InstructionAborted, abortRequest = X86HostAbortRequest;
    static std::vector<u8> snapshot(kCheckedRam);
    std::memcpy(snapshot.data(), m.Ram(), kCheckedRam);
    g_deviceReads = 0;

    const i32 length = m.cpu->Disassemble(pointers, slots);

    Check(length == -1 || (length >= 1 && length <= 15), "the result is -1 or a length of 1 to 15");
    Check(status == 1 || status == 3, "the status is 1 or 3");
    Check(length < 0 || (status & 1), "a shown instruction has the status bit 1");
    Check(std::memcmp(gpr, X86Gpr, sizeof gpr) == 0, "the registers are unchanged");
    Check(X86Rip == rip && X86Rflags == rflags, "RIP and RFLAGS are unchanged");
    Check(X86Cr2 == cr2, "CR2 is unchanged");
    Check(X86PendingExceptionStack.depth == depth && X86PendingExceptionStack.topVector == top,
          "no exception is left pending");
    Check(X86DecoderBusy == busy && X86InstructionAborted == aborted && X86HostAbortRequest == abortRequest,
          "the borrowed flags are given back");
    Check(std::memcmp(snapshot.data(), m.Ram(), kCheckedRam) == 0, "RAM is unchanged");
    Check(g_deviceReads == 0, "no device read but peeks");
    Check(m.cpu->decode.defaultDataSegment == &X86SegDs && m.cpu->decode.defaultStackSegment == &X86SegSs,
          "the default segments are given back");
    if (mode >= 2) m.Put<u64>(entry, m.Get<u64>(entry) | 1);
    CpuModelCode = ownModel;
    return true;
}

}  // namespace fuzz
