// The disassembler's entry: the output frame, the borrowed processor state
// and its return, and the prefix loop ahead of the one-byte map.
#include <cstring>

#include "cpu/core/exceptions.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/interp/frame/interp.h"
#include "disasm/disasm.h"

namespace emu {

namespace {

// Gives back what a disassembly borrows, on every way out (an exception
// thrown by a string operation included).
class CBorrowGuard {
public:
    explicit CBorrowGuard(DasmDecodeState& d) : decode_(d) {
        rip_ = X86Rip;
        busy_ = X86DecoderBusy;
        aborted_ = X86InstructionAborted;
        abortRequest_ = X86HostAbortRequest;
        rsp_ = X86Gpr[kRegRsp];
        X86DecoderBusy = 1;
    }
    void SuppressFaults() {
        X86SuppressFaults(false);
        suppressed_ = true;
    }
    ~CBorrowGuard() {
        X86Rip = rip_;
        X86Gpr[kRegRsp] = rsp_;
        if (suppressed_) X86RestoreFaults(false);
        decode_.defaultDataSegment = &X86SegDs;
        decode_.defaultStackSegment = &X86SegSs;
        X86InstructionAborted = aborted_;
        X86HostAbortRequest = abortRequest_;
        X86DecoderBusy = busy_;
    }
    CBorrowGuard(const CBorrowGuard&) = delete;
    CBorrowGuard& operator=(const CBorrowGuard&) = delete;

private:
    DasmDecodeState& decode_;
    u64 rip_;
    u64 rsp_;
    u8 busy_;
    u8 aborted_;
    u8 abortRequest_;
    bool suppressed_ = false;
};

// The low digits hex digits of value, upper case, with leading zeros.
void PutHex(char* out, u32 value, int digits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = kHex[value & 15];
        value >>= 4;
    }
}

const char* SizeText(i32 code) { return code == 0 ? "16" : code < 0 ? "32" : "64"; }

}  // namespace

i32 CX86CpuDebug::Disassemble(common::CStringBase* texts[7], i32* widths[8]) {
    if (X86DecoderBusy) return 0;
    for (int i = 0; i < 7; ++i) {
        if (!texts || !texts[i]) return 0;
    }
    for (int i = 0; i < 8; ++i) {
        if (!widths || !widths[i]) return 0;
    }
    DasmText& addressText = *texts[0];
    DasmText& bytesText = *texts[1];
    DasmText& insn = *texts[2];
    DasmText& flagsText = *texts[3];
    DasmText& trace = *texts[4];
    DasmText& modeText = *texts[5];
    DasmText& extraText = *texts[6];

    CBorrowGuard guard(decode);
    bytesText.Clear();
    extraText.Clear();
    insn.Clear();
    trace.Clear();
    *widths[7] = 0;
    if (!started) {
        addressText.Clear();
        flagsText.Clear();
        modeText.Clear();
        for (int i = 0; i < 7; ++i) *widths[i] = 0;
        return 0;
    }

    const bool code64 = X86LongSubMode > 0;
    const bool big = (X86SegCs.Attributes & kSegBig) != 0;
    // "%.8X %.8X", "%.4X:%.8X" or "%.4X:%.4X", put together without a format.
    char address[18];
    if (code64) {
        PutHex(address, static_cast<u32>(X86Rip >> 32), 8);
        address[8] = ' ';
        PutHex(address + 9, static_cast<u32>(X86Rip), 8);
        address[17] = 0;
        *widths[1] = 17;
    } else {
        PutHex(address, static_cast<u32>(X86SegCs.Selector), 4);
        address[4] = ':';
        const int digits = big ? 8 : 4;
        PutHex(address + 5, static_cast<u32>(X86Rip), digits);
        address[5 + digits] = 0;
        *widths[1] = big ? 13 : 9;
    }
    addressText.Assign(address);

    static constexpr struct {
        u32 bit;
        char letter;
    } kFlags[10] = {{14, 'N'}, {11, 'O'}, {10, 'D'}, {9, 'I'}, {8, 'T'},
                    {7, 'S'},  {6, 'Z'},  {4, 'A'},  {2, 'P'}, {0, 'C'}};
    char flags[12];
    for (int i = 0; i < 10; ++i) {
        const bool set = (X86Rflags >> kFlags[i].bit) & 1;
        flags[i] = set && (i != 0 || CpuModelCode > 0x1FFF) ? kFlags[i].letter : '-';
    }
    flags[10] = ' ';
    flags[11] = 0;
    flagsText.Assign(flags);
    *widths[4] = 11;
    *widths[3] = 36;
    *widths[2] = 2;
    *widths[5] = 0;
    u32 status = 1;
    fetchedBytesText.Clear();
    guard.SuppressFaults();

    DasmDecodeState& d = decode;
    d = DasmDecodeState{};
    if (code64) {
        d.stackSize = 1;
        d.operandSize = -1;
        d.addressSize = 1;
        d.sizeBase = kSizeCode32;
    } else {
        d.stackSize = (X86SegSs.Attributes & kSegBig) ? -1 : 0;
        d.operandSize = big ? -1 : 0;
        d.addressSize = big ? -1 : 0;
        d.sizeBase = big ? kSizeCode32 : kSizeCode16;
    }
    const char modeLetter = X86CpuMode == 0 ? 'R' : X86LongSubMode != 0 ? 'L' : X86CpuMode == 1 ? 'P' : 'V';
    // "R16:16", "P32:32p" and the like, put together without a format.
    char mode[8];
    const char* op = SizeText(d.operandSize);
    const char* ad = SizeText(d.addressSize);
    mode[0] = modeLetter;
    mode[1] = op[0];
    mode[2] = op[1];
    mode[3] = ':';
    mode[4] = ad[0];
    mode[5] = ad[1];
    mode[6] = X86PagingOn ? 'p' : 0;
    mode[7] = 0;
    modeText.Assign(mode);
    *widths[6] = 7;
    d.defaultDataSegment = &X86SegDs;
    d.defaultStackSegment = &X86SegSs;
    byteRegisterNames = DasmByteNames(false);
    segmentOverrideName.Clear();

    u32 cycles = 1;
    bool ok = DasmPrefixesAndOpcode(cycles, insn, trace, status);
    if (!ok) {
        if (trace.IsEmpty()) trace.Assign("*(todo)");
        status |= 2;
    } else if (trace.IsEmpty() && !insn.IsEmpty()) {
        trace.Assign("(todo)");
    }
    const i32 length = d.fetchedCount;
    bytesText.Append("  ");
    extraText.Clear();
    lastTraceText.AssignString(trace);
    lastCycles = cycles;
    trace.Clear();
    *widths[0] = static_cast<i32>(status);
    return ok ? length : -1;
}

bool CX86CpuDebug::DasmPrefixesAndOpcode(u32& cycles, DasmText& insn, DasmText& trace, u32& status) {
    DasmDecodeState& d = decode;
    const bool code64 = X86LongSubMode > 0;
    bool sizeByPrefix = false, addressByPrefix = false;
    for (;;) {
        u8 op;
        if (!DasmFetchByteHex(&op)) {
            insn.Assign("???");
            return false;
        }
        const bool legacyPrefix = op == 0x26 || op == 0x2E || op == 0x36 || op == 0x3E || op == 0x64 ||
                                  op == 0x65 || op == 0x66 || op == 0x67 || op == 0xF0 || op == 0xF2 || op == 0xF3;
        const bool rex = code64 && (op & 0xF0) == 0x40;
        if (!legacyPrefix && !rex) return DasmOpcode(op, cycles, insn, trace, status);
        if ((op == 0x64 || op == 0x65 || op == 0x66 || op == 0x67) && CpuModelCode <= 0x2FFF) {
            insn.Format("%s (386+)", op == 0x64 ? "FS:" : op == 0x65 ? "GS:" : op == 0x66 ? "OPSIZE:" : "ADDRMODE:");
            trace.Assign("#UD (386+)");
            return false;
        }
        // A REX prefix counts only directly before the opcode: any prefix
        // after it, another REX included, drops it.
        if (d.rexInForce) {
            d.rexR = d.rexX = d.rexB = 0;
            d.prefixFlags &= ~0x20u;
            d.rexInForce = false;
            byteRegisterNames = DasmByteNames(false);
            if (d.prefixFlags & 0x01) {
                d.operandSize = 0;
                d.operandSizeOverride = -1;
                sizeByPrefix = true;
                d.sizeBase = kSizeCode16;
            } else {
                d.operandSize = -1;
                d.operandSizeOverride = 0;
                sizeByPrefix = false;
                d.sizeBase = kSizeCode32;
            }
        }
        if (rex) {
            d.rexInForce = true;
            byteRegisterNames = DasmByteNames(true);
            d.prefixFlags |= 0x20;
            d.rexR = (op & 4) ? 8 : 0;
            d.rexX = (op & 2) ? 8 : 0;
            d.rexB = (op & 1) ? 8 : 0;
            if (op & 8) {
                d.operandSizeOverride = 1;
                d.operandSize = 1;
                sizeByPrefix = true;
                d.sizeBase = kSizeCode64;
            }
            continue;
        }
        auto segment = [&](const char* name, X86SegmentRegister* seg, bool fsGs) {
            // In 64-bit code ES, CS, SS and DS leave an FS or GS override.
            if (code64 && d.fsGsOverride && !fsGs) return;
            d.fsGsOverride = fsGs;
            segmentOverrideName.Assign(name);
            d.defaultDataSegment = seg;
            d.defaultStackSegment = seg;
        };
        switch (op) {
        case 0x26: segment("ES", &X86SegEs, false); break;
        case 0x2E: segment("CS", &X86SegCs, false); break;
        case 0x36: segment("SS", &X86SegSs, false); break;
        case 0x3E: segment("DS", &X86SegDs, false); break;
        case 0x64: segment("FS", &X86SegFs, true); break;
        case 0x65: segment("GS", &X86SegGs, true); break;
        case 0x66:
            d.prefixFlags |= 0x01;
            if (!sizeByPrefix) {
                if (d.sizeBase == kSizeCode16) {
                    d.operandSize = -1;
                    d.sizeBase = kSizeCode32;
                } else {
                    d.operandSize = 0;
                    d.sizeBase = kSizeCode16;
                }
                d.operandSizeOverride = -1;
                sizeByPrefix = true;
            }
            break;
        case 0x67:
            d.prefixFlags |= 0x02;
            if (!addressByPrefix) {
                if (code64) {
                    d.addressSize = -d.addressSize;
                } else {
                    d.addressSize = d.addressSize == 0 ? -1 : 0;
                }
                addressByPrefix = true;
            }
            break;
        case 0xF0: d.prefixFlags |= 0x10; break;
        case 0xF2:
            d.prefixFlags |= 0x04;
            d.repeatKind = 1;
            break;
        default:
            d.prefixFlags |= 0x08;
            d.repeatKind = -1;
            break;
        }
    }
}

}  // namespace emu
