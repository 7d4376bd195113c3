// The debugger's register listing.
#include "cpu/core/listing.h"

#include "cpu/core/x86_cpu.h"
#include "foundation/lists.h"

namespace {

u32 Low(u64 v) { return static_cast<u32>(v); }
// The formatter's %llX takes unsigned long long, which u64 is not on this host.
unsigned long long Ull(u64 v) { return v; }
u32 Word(u64 v) { return static_cast<u32>(v & 0xFFFF); }

void Add(common::CStringListBase* list, const common::CNarrowString& line) { list->Add(line); }

}  // namespace

// Each table entry owns one column of the text, so a set flag replaces the dash at its own index.
// With X86Rflags 0x246, bits 9, 6 and 2 give I, Z and P: "---I--Z-P-".
common::CNarrowString X86FlagsText() {
    static const struct {
        char letter;
        u32 bit;
    } flags[10] = {{'N', 14}, {'O', 11}, {'D', 10}, {'I', 9}, {'T', 8},
                   {'S', 7},  {'Z', 6},  {'A', 4},  {'P', 2}, {'C', 0}};
    char text[11] = "----------";
    for (int i = 0; i < 10; ++i) {
        // This limit is lower than the 0x2FFF that ListRegisters uses for 16-bit registers, so
        // codes 0x2000 to 0x2FFF can show N beside a 16-bit FLAGS value.
        if (i == 0 && CpuModelCode <= 0x1FFF) continue;
        if (X86Rflags & (1ull << flags[i].bit)) text[i] = flags[i].letter;
    }
    return common::CNarrowString(text);
}

// Fills the fields as for a plain segment, then names the type by the first attribute bit that
// matches. Gates overwrite some of those fields, so the plain values must be set before the chain.
X86SegmentDescription X86DescribeSegment(const X86SegmentRegister& s) {
    X86SegmentDescription d;
    d.selector = s.Selector;
    d.base = static_cast<u32>(s.Base);
    d.limit = s.Limit;
    d.size = (s.Attributes & kSegBig) ? 32 : 16;
    const u32 a = s.Attributes;
    // X86DecodeDescriptor leaves a gate's target offset in LowerBound and its target in
    // GateSelector. The offset is handed out through limit; a task gate has none and gets 0.
    auto gate = [&](const char* name, bool withOffset) {
        d.typeName = name;
        d.isGate = true;
        d.selector = s.GateSelector;
        d.limit = withOffset ? s.LowerBound : 0;
        d.base = 0;
    };
    if (a & kSegCode) {
        d.typeName = "CODE";
    } else if ((a & kSegData) && (a & kSegExpandDown)) {
        d.typeName = "STACK";
    } else if (a & kSegData) {
        d.typeName = "DATA";
    } else if (a & kSegTss) {
        d.typeName = "TSS";
    } else if (a & kSegLdt) {
        d.typeName = "LDT";
    } else if (a & kSegCallGate) {
        gate("CallGate", true);
    } else if (a & kSegTaskGate) {
        gate("TaskGate", false);
    } else if (a & kSegInterruptGate) {
        gate("InterruptGate", true);
    } else if (a & kSegTrapGate) {
        gate("TrapGate", true);
    } else {
        // No known type bit is set; selector, base, limit and size still hold the plain values.
        d.typeName = "UNKN";
        d.found = false;
    }
    return d;
}

namespace emu {

// Builds each line in one reused buffer and hands it to the list. The short, 16-bit and 64-bit
// forms return early; only the full form for other code reaches the segment rows at the end. Every
// path returns true.
bool CX86CpuDebug::ListRegisters(common::CStringListBase* list, bool full, int) {
    X86SaveGuestFpuState();
    using common::CNarrowString;
    CNarrowString line;
    const CNarrowString flags = X86FlagsText();
    const char* caption = GetCaption().GetNarrowText();
    const u64* r = X86Gpr;
    if (!full) {
        line.Format("%s, Frequency=%d", GetName().GetNarrowText(), Low(GetFrequency()));
        Add(list, line);
        if (CpuModelCode <= 0x2FFF) {
            line.Format("    IP=%.4Xh, FLAGS=%.4Xh %s", Word(X86Rip), Word(X86Rflags), flags.GetNarrowText());
            Add(list, line);
            line.Format("    AX=%.4Xh, BX=%.4Xh, CX=%.4Xh, DX=%.4Xh", Word(r[kRegRax]), Word(r[kRegRbx]),
                        Word(r[kRegRcx]), Word(r[kRegRdx]));
            Add(list, line);
            line.Format("    SP=%.4Xh, BP=%.4Xh, SI=%.4Xh, DI=%.4Xh", Word(r[kRegRsp]), Word(r[kRegRbp]),
                        Word(r[kRegRsi]), Word(r[kRegRdi]));
        } else {
            line.Format("    EIP=%.8Xh, EFLAGS=%.8Xh %s", Low(X86Rip), Low(X86Rflags), flags.GetNarrowText());
            Add(list, line);
            line.Format("    EAX=%.8Xh, EBX=%.8Xh, ECX=%.8Xh, EDX=%.8Xh", Low(r[kRegRax]), Low(r[kRegRbx]),
                        Low(r[kRegRcx]), Low(r[kRegRdx]));
            Add(list, line);
            line.Format("    ESP=%.8Xh, EBP=%.8Xh, ESI=%.8Xh, EDI=%.8Xh", Low(r[kRegRsp]), Low(r[kRegRbp]),
                        Low(r[kRegRsi]), Low(r[kRegRdi]));
        }
        // Both short forms leave their last line, the stack and index registers, to be added here.
        Add(list, line);
        return true;
    }
    line.Format("~%s Registers", caption);
    Add(list, line);
    if (CpuModelCode <= 0x2FFF) {
        const char* names[4][2] = {{"AX", "SP"}, {"BX", "BP"}, {"CX", "SI"}, {"DX", "DI"}};
        const int regs[4][2] = {{kRegRax, kRegRsp}, {kRegRbx, kRegRbp}, {kRegRcx, kRegRsi}, {kRegRdx, kRegRdi}};
        for (int i = 0; i < 4; ++i) {
            line.Format("%s=%.4X  %s=%.4X", names[i][0], Word(r[regs[i][0]]), names[i][1], Word(r[regs[i][1]]));
            Add(list, line);
        }
        line.Format("CS:IP = %.4X:%.4X", static_cast<u32>(X86SegCs.Selector), Word(X86Rip));
        Add(list, line);
        line.Format("FLAGS = %.4X", Word(X86Rflags));
        Add(list, line);
        Add(list, flags);
        line.Format("~%s Segments", caption);
        Add(list, line);
        // Pairs each segment with the offset register shown beside it; CS has -1 because IP is not
        // in the general register array.
        const struct {
            const char* format;
            const X86SegmentRegister* segment;
            int reg;
        } rows[4] = {{"CS=%.4X (IP=%.4X)", &X86SegCs, -1},
                     {"SS=%.4X (SP=%.4X)", &X86SegSs, kRegRsp},
                     {"DS=%.4X (SI=%.4X)", &X86SegDs, kRegRsi},
                     {"ES=%.4X (DI=%.4X)", &X86SegEs, kRegRdi}};
        for (const auto& row : rows) {
            line.Format(row.format, static_cast<u32>(row.segment->Selector),
                        row.reg < 0 ? Word(X86Rip) : Word(r[row.reg]));
            Add(list, line);
        }
        return true;
    }
    // X86LongSubMode is 1 in 64-bit code and -1 in other code under long mode, so compatibility
    // code takes the 32-bit layout.
    const bool longCode = X86LongSubMode > 0;
    // Index into kModes: 4 is added for a big code segment or 8 for 64-bit code, never both. SMM
    // forces the fourth column, since OR with 3 gives 3 for any mode. Mode 1 with a big CS gives 1
    // + 4 = 5, PROT32; SMM in 64-bit code gives 3 + 8 = 11, the last entry.
    int modeIndex = static_cast<int>(X86CpuMode & 3) | (X86SmmActive ? 3 : 0);
    if (longCode) {
        const char* left[8] = {"RAX", "RBX", "RCX", "RDX", "RSP", "RBP", "RSI", "RDI"};
        const int regs[8] = {kRegRax, kRegRbx, kRegRcx, kRegRdx, kRegRsp, kRegRbp, kRegRsi, kRegRdi};
        const char* right[8] = {"R8 ", "R9 ", "R10", "R11", "R12", "R13", "R14", "R15"};
        for (int i = 0; i < 8; ++i) {
            line.Format("%s=%.16llX  %s=%.16llX", left[i], Ull(r[regs[i]]), right[i], Ull(r[8 + i]));
            Add(list, line);
        }
        // The 13 digits are a minimum, so an address in the upper half prints all 16.
        line.Format("CS:RIP = %.4X:%.13llX", static_cast<u32>(X86SegCs.Selector), Ull(X86Rip));
        Add(list, line);
        line.Format("RFLAGS = %.16llX   CPL=%.1d", Ull(X86Rflags), static_cast<u32>(X86Cpl));
        Add(list, line);
        modeIndex += 8;
    } else {
        const char* names[4][2] = {{"EAX", "ESP"}, {"EBX", "EBP"}, {"ECX", "ESI"}, {"EDX", "EDI"}};
        const int regs[4][2] = {{kRegRax, kRegRsp}, {kRegRbx, kRegRbp}, {kRegRcx, kRegRsi}, {kRegRdx, kRegRdi}};
        for (int i = 0; i < 4; ++i) {
            line.Format("%s=%.8X  %s=%.8X", names[i][0], Low(r[regs[i][0]]), names[i][1], Low(r[regs[i][1]]));
            Add(list, line);
        }
        line.Format("CS:EIP = %.4X:%.8X", static_cast<u32>(X86SegCs.Selector), Low(X86Rip));
        Add(list, line);
        line.Format("EFLAGS = %.8X   CPL=%.1d", Low(X86Rflags), static_cast<u32>(X86Cpl));
        Add(list, line);
        if (X86SegCs.Attributes & kSegBig) modeIndex += 4;
    }
    static const char* const kModes[12] = {"  REAL", "PROT16", "  VM86", "   SMM", "  REAL", "PROT32",
                                           "  VM86", "   SMM", "64-BIT", "64-BIT", "64-BIT", "   SMM"};
    const char* paging = "";
    // CR4 bit 5 is PAE. With it set, any nonzero X86LongSubMode counts as LONG, the -1 of
    // compatibility code included.
    if (X86PagingOn) paging = !(X86Cr4 & 0x20) ? ", PAGING" : (X86LongSubMode == 0 ? ", PAE" : ", LONG");
    line.Format("%s %s%s%s", flags.GetNarrowText(), X86SmmActive ? "SMM " : " ", kModes[modeIndex], paging);
    Add(list, line);
    line.Format("~%s Segments", caption);
    Add(list, line);
    // 64-bit code uses no segment base but those of FS and GS, so only these two are printed,
    // without limits.
    if (longCode) {
        line.Format("CS=%.4X DS=%.4X FS=%.4X (%.16llX)", static_cast<u32>(X86SegCs.Selector),
                    static_cast<u32>(X86SegDs.Selector), static_cast<u32>(X86SegFs.Selector), Ull(X86SegFs.Base));
        Add(list, line);
        line.Format("SS=%.4X ES=%.4X GS=%.4X (%.16llX)", static_cast<u32>(X86SegSs.Selector),
                    static_cast<u32>(X86SegEs.Selector), static_cast<u32>(X86SegGs.Selector), Ull(X86SegGs.Base));
        Add(list, line);
        return true;
    }
    const struct {
        const char* name;
        const X86SegmentRegister* segment;
    } rows[6] = {{"CS", &X86SegCs}, {"SS", &X86SegSs}, {"DS", &X86SegDs},
                 {"ES", &X86SegEs}, {"FS", &X86SegFs}, {"GS", &X86SegGs}};
    // A big code segment with selector 8, base 0 and limit FFFFFFFF gives "CS=0008 (CODE32)", then
    // "   00000000:FFFFFFFF".
    for (const auto& row : rows) {
        const X86SegmentDescription d = X86DescribeSegment(*row.segment);
        line.Format("%s=%.4X (%s%d)", row.name, static_cast<u32>(d.selector), d.typeName, static_cast<u32>(d.size));
        Add(list, line);
        line.Format("   %.8X:%.8X", d.base, d.limit);
        Add(list, line);
    }
    return true;
}

}  // namespace emu
