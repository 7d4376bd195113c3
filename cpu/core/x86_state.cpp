// The x86 sections of a saved state, written field by field. A load that
// fails anywhere (archive mismatch or a value out of range) prints an
// "[ERROR] ..." line and puts back the state saved just before it.
#include <cmath>
#include <cstring>

#include "cpu/core/caches.h"
#include "cpu/core/code_cache.h"
#include "cpu/core/exceptions.h"
#include "cpu/core/model_hooks.h"
#include "cpu/core/segments.h"
#include "cpu/core/x86_cpu.h"
#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"

namespace emu {

namespace {

using common::CNarrowString;
using common::CStateArchive;

// Stores the low bytes of v with the lowest first, whatever the byte order of the host, and drops
// bits above 8 x bytes. PutLe(p, 0x1234, 2) gives 34 12.
void PutLe(u8* p, u64 v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}
// The inverse of PutLe: starting at the last byte, each step shifts the value up and adds the next
// lower byte, so 34 12 becomes 0x12 and then 0x1234. Unread high bits are 0, so a narrow signed
// value needs its own sign extension.
u64 GetLe(const u8* p, int bytes) {
    u64 v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Stored as an 8-byte block under its name. ReadQ takes it back by ReadBlock, so the two must keep
// the same archive call and size.
bool WriteQ(CStateArchive& a, u64 value, const char* name) {
    u8 b[8];
    PutLe(b, value, 8);
    return a.WriteBlock(b, 8, CNarrowString(name));
}
// The target changes only once the block was read; a missing field leaves it as it was.
bool ReadQ(CStateArchive& a, u64& value, const char* name) {
    u8 b[8];
    if (!a.ReadBlock(b, 8, CNarrowString(name))) return false;
    value = GetLe(b, 8);
    return true;
}
// The buffer holds 64 bytes, so count may be 8 at most. "R64" uses all of it with R8 to R15, while
// the PDPT fields use 32 bytes.
bool WriteQs(CStateArchive& a, const u64* values, int count, const char* name) {
    u8 b[64];
    for (int i = 0; i < count; ++i) PutLe(b + 8 * i, values[i], 8);
    return a.WriteBlock(b, static_cast<u64>(count) * 8, CNarrowString(name));
}
// The same limit of 8 values as WriteQs. The block is read whole before the first value is stored,
// so a failed read changes none of them.
bool ReadQs(CStateArchive& a, u64* values, int count, const char* name) {
    u8 b[64];
    if (!a.ReadBlock(b, static_cast<u64>(count) * 8, CNarrowString(name))) return false;
    for (int i = 0; i < count; ++i) values[i] = GetLe(b + 8 * i, 8);
    return true;
}
// A descriptor table register takes 16 bytes: the limit in bytes 0-1, zeros in 2-7, the base in
// 8-15.
bool WriteTable(CStateArchive& a, u16 limit, u64 base, const char* name) {
    u8 b[16] = {};
    PutLe(b, limit, 2);
    PutLe(b + 8, base, 8);
    return a.WriteBlock(b, 16, CNarrowString(name));
}
// Takes the limit and the base from the offsets WriteTable uses; the six bytes between them are
// not looked at.
bool ReadTable(CStateArchive& a, u16& limit, u64& base, const char* name) {
    u8 b[16];
    if (!a.ReadBlock(b, 16, CNarrowString(name))) return false;
    limit = static_cast<u16>(GetLe(b, 2));
    base = GetLe(b + 8, 8);
    return true;
}

// Ties a field name in the archive to the global that holds the register, so that saving and
// loading walk one and the same table.
struct RegisterField {
    const char* name;
    u64* value;
};
// The order here is the order in the archive, for writing and for reading; moving, adding or
// removing a line changes the format of "_X86REGS". R8 to R15 are not listed because they follow
// as the single block "R64". The entry with a null name ends both loops.
const RegisterField* RegisterFields() {
    static const RegisterField fields[] = {
        {"IP", &X86Rip},         {"FL", &X86Rflags},      {"A", &X86Gpr[kRegRax]}, {"B", &X86Gpr[kRegRbx]},
        {"C", &X86Gpr[kRegRcx]}, {"D", &X86Gpr[kRegRdx]}, {"SI", &X86Gpr[kRegRsi]}, {"DI", &X86Gpr[kRegRdi]},
        {"SP", &X86Gpr[kRegRsp]}, {"BP", &X86Gpr[kRegRbp]}, {"CR0", &X86Cr0},   {"CR2", &X86Cr2},
        {"CR3", &X86Cr3},        {"CR4", &X86Cr4},        {"CR8", &X86Cr8},        {"DR0", &X86Dr[0]},
        {"DR1", &X86Dr[1]},      {"DR2", &X86Dr[2]},      {"DR3", &X86Dr[3]},      {"DR6", &X86Dr[6]},
        {"DR7", &X86Dr[7]},      {"TR6", &X86Tr6},        {"TR7", &X86Tr7},        {nullptr, nullptr}};
    return fields;
}

// One segment register with its section name and the RegisterNumber a load demands for it.
struct SegmentSection {
    const char* name;
    X86SegmentRegister* segment;
    u16 number;
};
// Entries 0-5 are handled in one loop. Entries 6 (LDTR) and 7 (TR) are reached by index, since
// they stand between and after the table registers, so their positions must not change.
constexpr int kSegmentSections = 8;
const SegmentSection* SegmentSections() {
    static const SegmentSection sections[] = {
        {"CS", &X86SegCs, kSegNumberCs}, {"SS", &X86SegSs, kSegNumberSs}, {"DS", &X86SegDs, kSegNumberDs},
        {"ES", &X86SegEs, kSegNumberEs}, {"FS", &X86SegFs, kSegNumberFs}, {"GS", &X86SegGs, kSegNumberGs},
        {"LDTR", &X86Ldtr, 0},          {"TR", &X86Tr, 0}};
    return sections;
}

// AccessorKind and PagingFlag can hold -1 in an unsigned field. Only the low byte is written, as a
// signed one: 0xFFFFFFFF goes out as -1, and the load widens it back to 0xFFFFFFFF. The descriptor
// image does not carry the selector, kind and number for the load, which sets them from their own
// fields.
bool SaveSegment(CStateArchive& a, const SegmentSection& s) {
    u8 image[kSegmentImageBytes];
    X86WriteSegmentImage(*s.segment, image);
    const i8 kind = static_cast<i8>(s.segment->AccessorKind & 0xFF);
    const i8 paging = static_cast<i8>(s.segment->PagingFlag & 0xFF);
    return a.BeginSection(s.name) && a.WriteBlock(image, kSegmentImageBytes, CNarrowString("DESC")) &&
           a.WriteU16(s.segment->Selector, CNarrowString("SEL")) &&
           a.WriteU16(s.segment->PageCacheKind, CNarrowString("IDX")) &&
           a.WriteU16(s.segment->RegisterNumber, CNarrowString("IDS")) && a.WriteI8(kind, CNarrowString("CMO")) &&
           a.WriteI8(paging, CNarrowString("CPG")) && a.EndSection(s.name);
}

// CPUID leaf 1 ECX bit 27 shows the guest whether CR4 bit 18 is set, so the two must agree after a
// load.
constexpr u64 kCr4Osxsave = 1u << 18;
constexpr u32 kLeaf1EcxOsxsave = 1u << 27;

// The opcodes whose column-0 cost divides the REP bodies.
constexpr u8 kDivisorOpcodes[] = {0x6C, 0x6D, 0x6E, 0x6F, 0xA4, 0xA5, 0xA6, 0xA7,
                                  0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

struct BoolField {
    const char* name;
    u8* value;
};

}  // namespace

// The refusal comes before the first write, so nothing reaches the archive. It stands here and not
// in SaveCoreSections, which lets the snapshot taken before a load work in system-management mode
// too.
bool CX86CpuCore::SaveState(common::CStateArchive* archive) {
    if (X86SmmActive) {
        PrintError("[ERROR] CPU state: not saved in system-management mode; save again after RSM");
        return false;
    }
    return SaveCoreSections(archive);
}

// Writes the sections in one fixed order which LoadState repeats field by field; a change to one
// needs the same change in the other. The first failed write ends it with false, and what was
// written until then stays in the archive.
bool CX86CpuCore::SaveCoreSections(common::CStateArchive* archive) {
    // The guest x87 state into its image before the image is written.
    X86SaveGuestFpuState();
    if (!CCpuDevice::SaveState(archive)) return false;
    CStateArchive& a = *archive;
    // The load accepts version 0 only, so a changed layout needs a new number on both sides.
    const u8 version = 0;
    if (!a.WriteU8(version, CNarrowString("VER")) || !a.BeginSection("_X86REGS")) return false;
    for (const RegisterField* f = RegisterFields(); f->name; ++f) {
        if (!WriteQ(a, *f->value, f->name)) return false;
    }
    if (!WriteQs(a, &X86Gpr[8], 8, "R64")) return false;
    const SegmentSection* segs = SegmentSections();
    for (int i = 0; i < 6; ++i) {
        if (!SaveSegment(a, segs[i])) return false;
    }
    // The order is GDTR, LDTR, IDTR, TR, with the two segment sections nested in "_X86REGS".
    if (!WriteTable(a, X86GdtrLimit, X86GdtrBase, "GDTR") || !SaveSegment(a, segs[6]) ||
        !WriteTable(a, X86IdtrLimit, X86IdtrBase, "IDTR") || !SaveSegment(a, segs[7]) || !a.EndSection("_X86REGS"))
        return false;

    // The first 108 bytes are the 32-bit FSAVE image: 28 bytes of environment and eight registers
    // of 10 bytes. The last instruction pointer sits at 148, and the bytes not filled here stay 0.
    u8 fpus[kFpuImageSavedBytes] = {};
    std::memcpy(fpus, X86GuestFpuImage.fsave, 108);
    PutLe(fpus + 148, X86GuestFpuImage.lastInstructionPointer, 8);
    // The vector registers lie at the front and a copy of MXCSR at 1152. The load takes MXCSR from
    // "SSEM" and does not read this copy.
    u8 ssex[1216] = {};
    std::memcpy(ssex, X86VectorFile, kVectorRegisterCount * kVectorRegisterBytes);
    PutLe(ssex + 1152, X86Mxcsr, 4);
    // 2048 entries of two bytes each, low byte first: entry 3 lies in bytes 6 and 7.
    u8 ctab[4096];
    for (int i = 0; i < 2048; ++i) PutLe(ctab + 2 * i, X86CycleTable[i], 2);
    u8 tlbm[4];
    PutLe(tlbm, X86PageTlbTagBits, 4);
    const bool paging = X86PagingOn, fpuTrap = X86FpuTrapFlag, waitTrap = X86WaitTrapFlag, mmx = X86MmxActive;
    const bool pae = X86PaePaging;
    const u64 mxcsr = X86Mxcsr;
    // "_X86" stays open to the end of the function, so the MSR, VMX, SVM, XSV and EXP sections lie
    // inside it and the interrupt and machine flags follow them. Each && stops at the first write
    // that fails.
    bool ok = a.BeginSection("_X86") && a.WriteU8(static_cast<u8>(X86CpuMode), CNarrowString("CMOD")) &&
              a.WriteI32(X86LongSubMode, CNarrowString("LMOD")) && a.WriteU8(X86Cpl, CNarrowString("CPL")) &&
              a.WriteBool(paging, CNarrowString("PGNM")) && WriteQ(a, X86RipMask, "SEGM") &&
              a.WriteBlock(tlbm, 4, CNarrowString("TLBM")) && a.WriteBlock(X86EaCycles, 3, CNarrowString("ETAB")) &&
              a.WriteBlock(ctab, 4096, CNarrowString("CTAB")) &&
              a.WriteBlock(fpus, kFpuImageSavedBytes, CNarrowString("FPUS")) &&
              a.WriteBlock(X86FpuExtraArea, 128, CNarrowString("FPST")) &&
              a.WriteBool(fpuTrap, CNarrowString("FAFPU")) && a.WriteBool(waitTrap, CNarrowString("FAWAI")) &&
              a.WriteBool(mmx, CNarrowString("MMXA")) && a.WriteBlock(ssex, 1216, CNarrowString("SSEX")) &&
              a.WriteU64(mxcsr, CNarrowString("SSEM")) && a.WriteU64(X86TscAccumulator, CNarrowString("TSCV")) &&
              a.WriteU64(X86TscReference, CNarrowString("TSCL")) && a.WriteBool(pae, CNarrowString("PBIG")) &&
              WriteQs(a, X86Pdpte, 4, "PDPT") && WriteQs(a, X86PdpteBase, 4, "PDPA");
    if (!ok) return false;
    if (!a.BeginSection("_X86MSR") || !SaveMsrs(archive) || !a.EndSection("_X86MSR")) return false;
    // The layout is the flag as 0 or 0xFF in byte 0, zeros in 1-7, the VMXON pointer at 8 and the
    // current VMCS at 16. The load checks both the flag value and the zeros.
    u8 vmx[24] = {};
    vmx[0] = X86VmxOperation ? 0xFF : 0;
    PutLe(vmx + 8, X86VmxonPointer, 8);
    PutLe(vmx + 16, X86CurrentVmcs, 8);
    if (!a.BeginSection("_X86VMX") || !a.WriteBlock(vmx, 24, CNarrowString("VMX")) || !a.EndSection("_X86VMX"))
        return false;
    // The section has no fields, but the load expects its begin and end markers at this place.
    if (!a.BeginSection("_X86SVM") || !a.EndSection("_X86SVM")) return false;
    if (!a.BeginSection("_X86XSV") || !a.WriteU64(X86Xcr0, CNarrowString("EXCTR0")) ||
        !a.WriteU64(X86XinuseVector, CNarrowString("XINS")) || !a.WriteU64(X86XmodifiedVector, CNarrowString("XMOD")) ||
        !a.EndSection("_X86XSV"))
        return false;
    const X86ExceptionQueue& q = X86PendingExceptionStack;
    if (!a.BeginSection("_X86EXP") || !a.WriteI32(q.topVector, CNarrowString("SWIDX")) ||
        !a.WriteI32(static_cast<i32>(q.topErrorCode), CNarrowString("SWICD")) ||
        !a.WriteU32(q.depth, CNarrowString("SWICN")) || !a.WriteI32(q.counter, CNarrowString("SWIEN")))
        return false;
    // Every slot is written, even those above the depth, so the section has the same fields
    // however many exceptions are pending. The vector is in bytes 0-3 and the error code in 4-7.
    for (u32 i = 0; i < kMaxPendingExceptions; ++i) {
        u8 entry[8];
        PutLe(entry, q.entries[i].vector, 4);
        PutLe(entry + 4, q.entries[i].errorCode, 4);
        CNarrowString name;
        name.Format("SWID%u", i);
        if (!a.WriteBlock(entry, 8, name)) return false;
    }
    if (!a.EndSection("_X86EXP")) return false;
    const bool alignment = X86AlignmentCheckActive, trap = X86TrapPending, diskette = X86DisketteRedirect;
    const bool resetHook = X86ResetOnFailedDelivery, longMode = X86LongModeEntered;
    // The position in this array is the number in the field name: X86DosModeFlag is "FWRB1". The
    // load assigns the flags back by the same positions.
    const bool fw[5] = {X86BackwardRepMovsdSeen != 0, X86DosModeFlag != 0, X86MachineFlag2 != 0,
                        X86MachineFlag3 != 0, X86OneElementMode != 0};
    ok = a.WriteU8(X86InterruptShadow, CNarrowString("HWIDL")) &&
         a.WriteI32(X86InterruptHoldOff, CNarrowString("HWIPA")) && a.WriteBool(alignment, CNarrowString("ALGNC")) &&
         a.WriteBool(trap, CNarrowString("TRCEF")) && a.WriteBool(diskette, CNarrowString("HIFD")) &&
         a.WriteBool(resetHook, CNarrowString("HRHK")) && a.WriteI32(X86HaltRepeatCount, CNarrowString("HDHLE")) &&
         a.WriteBool(longMode, CNarrowString("6M4H"));
    for (int i = 0; ok && i < 5; ++i) {
        CNarrowString name;
        name.Format("FWRB%d", i);
        ok = a.WriteBool(fw[i], name);
    }
    return ok && a.EndSection("_X86");
}

// Many globals are overwritten as their fields arrive, so a failure midway leaves old and new
// values mixed. CX86Cpu::LoadState covers this with a snapshot taken beforehand; a direct caller
// has to provide its own. The work runs in three stages: read and check the fields, compare the
// page-cache kinds, then rebuild what is derived from the state.
bool CX86CpuCore::LoadState(common::CStateArchive* archive, void* context) {
    CStateArchive& a = *archive;
    auto fail = [this](const char* what) {
        PrintError("[ERROR] CPU state: %s", what);
        return false;
    };
    // Whatever the host unit holds of the guest is dropped before the
    // image is replaced.
    X86SaveGuestFpuState();
    if (!CCpuDevice::LoadState(archive, context)) return false;
    // Starts at a value that is not accepted, so an unread version cannot pass for 0.
    u8 version = 1;
    if (!a.ReadU8(version, CNarrowString("VER")) || version != 0) return fail("x86 version missing or not 0");
    if (!a.ExpectBegin("_X86REGS")) return fail("\"_X86REGS\" not found");
    for (const RegisterField* f = RegisterFields(); f->name; ++f) {
        if (!ReadQ(a, *f->value, f->name)) return fail("register field missing");
        // The string direction is derived from the direction flag, bit 10 of the flags, and has no
        // field of its own. Without this step, string instructions would keep the direction from
        // before the load.
        if (f->value == &X86Rflags) X86DirectionStep = (X86Rflags & 0x400) ? -1 : 1;
    }
    if (!ReadQs(a, &X86Gpr[8], 8, "R64")) return fail("\"R64\" missing");
    const SegmentSection* segs = SegmentSections();
    // Reads one segment section into locals and checks them before the segment is touched, so a
    // refused section leaves its register unchanged. Segments loaded before it keep their new
    // values.
    auto loadSegment = [&](const SegmentSection& s) {
        u8 image[kSegmentImageBytes];
        u16 selector = 0, kind = 0, number = 0;
        i8 accessors = 0, paging = 0;
        if (!a.ExpectBegin(s.name) || !a.ReadBlock(image, kSegmentImageBytes, CNarrowString("DESC")) ||
            !a.ReadU16(selector, CNarrowString("SEL")) || !a.ReadU16(kind, CNarrowString("IDX")) ||
            !a.ReadU16(number, CNarrowString("IDS")) || !a.ReadI8(accessors, CNarrowString("CMO")) ||
            !a.ReadI8(paging, CNarrowString("CPG")) || !a.ExpectEnd(s.name))
            return fail("segment section malformed");
        // Catches a section whose content belongs to another register, for example one named "DS"
        // that carries the number of ES.
        if (number != s.number) return fail("segment register number wrong");
        if (accessors < -1 || accessors > 2) return fail("segment accessor kind out of range");
        if (paging < -1 || paging > 1) return fail("segment paging flag out of range");
        X86ReadSegmentImage(*s.segment, image);
        s.segment->Selector = selector;
        s.segment->PageCacheKind = kind;
        s.segment->RegisterNumber = number;
        // Sign extension through i32 brings -1 back as 0xFFFFFFFF; a direct widening from an
        // unsigned byte would give 0xFF.
        s.segment->AccessorKind = static_cast<u32>(static_cast<i32>(accessors));
        s.segment->PagingFlag = static_cast<u32>(static_cast<i32>(paging));
        return true;
    };
    for (int i = 0; i < 6; ++i) {
        if (!loadSegment(segs[i])) return false;
    }
    if (!ReadTable(a, X86GdtrLimit, X86GdtrBase, "GDTR") || !loadSegment(segs[6]) ||
        !ReadTable(a, X86IdtrLimit, X86IdtrBase, "IDTR") || !loadSegment(segs[7]) || !a.ExpectEnd("_X86REGS"))
        return fail("\"_X86REGS\" malformed");

    u8 mode = 0, cpl = 0;
    i32 longSubMode = 0;
    bool paging = false, fpuTrap = false, waitTrap = false, mmx = false, pae = false;
    // Fields that need a check or a conversion are read into locals. The RIP mask, the address
    // cycles, the extra FPU area, the time-stamp values and the PDPT values go straight to their
    // globals.
    u8 tlbm[4], ctab[4096], fpus[kFpuImageSavedBytes], ssex[1216];
    u64 mxcsr = 0;
    // Names, types and order must match the write chain in SaveCoreSections exactly.
    if (!a.ExpectBegin("_X86") || !a.ReadU8(mode, CNarrowString("CMOD")) ||
        !a.ReadI32(longSubMode, CNarrowString("LMOD")) || !a.ReadU8(cpl, CNarrowString("CPL")) ||
        !a.ReadBool(paging, CNarrowString("PGNM")) || !ReadQ(a, X86RipMask, "SEGM") ||
        !a.ReadBlock(tlbm, 4, CNarrowString("TLBM")) || !a.ReadBlock(X86EaCycles, 3, CNarrowString("ETAB")) ||
        !a.ReadBlock(ctab, 4096, CNarrowString("CTAB")) ||
        !a.ReadBlock(fpus, kFpuImageSavedBytes, CNarrowString("FPUS")) ||
        !a.ReadBlock(X86FpuExtraArea, 128, CNarrowString("FPST")) || !a.ReadBool(fpuTrap, CNarrowString("FAFPU")) ||
        !a.ReadBool(waitTrap, CNarrowString("FAWAI")) || !a.ReadBool(mmx, CNarrowString("MMXA")) ||
        !a.ReadBlock(ssex, 1216, CNarrowString("SSEX")) || !a.ReadU64(mxcsr, CNarrowString("SSEM")) ||
        !a.ReadU64(X86TscAccumulator, CNarrowString("TSCV")) || !a.ReadU64(X86TscReference, CNarrowString("TSCL")) ||
        !a.ReadBool(pae, CNarrowString("PBIG")) || !ReadQs(a, X86Pdpte, 4, "PDPT") ||
        !ReadQs(a, X86PdpteBase, 4, "PDPA"))
        return fail("\"_X86\" fields missing or malformed");
    if (mode > 2) return fail("CPU mode out of range");
    if (longSubMode < -1 || longSubMode > 1) return fail("64-bit sub-mode out of range");
    if (cpl > 3) return fail("CPL out of range");
    // Only 0 is accepted, and X86PageTlbTagBits is set to 0 below, so the tag bits start at the
    // same value after each successful load.
    if (GetLe(tlbm, 4) != 0) return fail("TLB tag bits not 0");
    // No guest can load MXCSR bits outside MXCSR_MASK (0xFFFF).
    if (mxcsr > 0xFFFF) return fail("MXCSR outside its mask");
    for (int i = 0; i < 2048; ++i) X86CycleTable[i] = static_cast<u16>(GetLe(ctab + 2 * i, 2));
    // The table has two entries per opcode here, and column 0 is the even one: opcode 0xA4 (164)
    // uses entry 328. A zero there would make a REP body divide by zero, so the whole state is
    // refused.
    for (u8 op : kDivisorOpcodes) {
        if (X86CycleTable[2 * op] == 0) return fail("cycle table divisor 0");
    }
    // The mode and sub-mode must be stored before X86FollowCodeMode, which sets up the RIP mask
    // from the loaded mode.
    X86CpuMode = mode;
    X86LongSubMode = longSubMode;
    // The saved RIP mask is the one the loaded mode gives.
    X86FollowCodeMode();
    X86Cpl = cpl;
    X86PagingOn = paging;
    X86PaePaging = pae;
    X86FpuTrapFlag = fpuTrap;
    X86WaitTrapFlag = waitTrap;
    X86MmxActive = mmx;
    X86PageTlbTagBits = 0;
    // Uses the offsets of the save: the FSAVE image at 0 and the last instruction pointer at 148.
    // The reserved part is cleared instead of taken from the archive.
    std::memcpy(X86GuestFpuImage.fsave, fpus, 108);
    std::memset(X86GuestFpuImage.reserved, 0, sizeof(X86GuestFpuImage.reserved));
    X86GuestFpuImage.lastInstructionPointer = GetLe(fpus + 148, 8);
    // As every image load: the control word keeps precision, rounding and
    // bit 12 with every exception masked, so no exception is pending and
    // the summary and busy bits of the status word clear.
    {
        // Bytes 0-1 are the control word and 4-5 the status word. A control word of 0xE372 becomes
        // 0x037F: the low byte is replaced by 0x7F and 0xE3 & 0x1F leaves 0x03. A status word of
        // 0x8081 becomes 0x0001: bits 15 and 7 go, while the exception flags in the low bits stay
        // as a record.
        u8* f = X86GuestFpuImage.fsave;
        f[0] = 0x7F;
        f[1] &= 0x1F;
        f[4] &= static_cast<u8>(~0x80);
        f[5] &= static_cast<u8>(~0x80);
    }
    std::memcpy(X86VectorFile, ssex, kVectorRegisterCount * kVectorRegisterBytes);
    // The two scratch buffers behind the registers are working space and not part of the saved
    // registers, so they start at 0.
    std::memset(X86VectorFile + kVectorRegisterCount * kVectorRegisterBytes, 0, 2 * kVectorScratchBytes);
    X86Mxcsr = static_cast<u32>(mxcsr);

    if (!a.ExpectBegin("_X86MSR")) return fail("\"_X86MSR\" not found");
    // The loaded model code's identity, before its MSR groups reset; OSXSAVE
    // follows the loaded CR4.
    X86InitModelIdentity(CpuModelCode);
    // The APIC bit follows the setting of this machine, since localApic_ is not read from the
    // archive. The filter runs before the OSXSAVE bit is added and before the MSR groups reset.
    X86ApplyFeatureFilter(localApic_ != 0);
    if (X86Cr4 & kCr4Osxsave) X86FeatureWords.leaf1Ecx |= kLeaf1EcxOsxsave;
    // LoadMsrs reads into groups that are already in their reset state, so this call has to come
    // first.
    ResetMsrs(0);
    if (!LoadMsrs(archive) || !a.ExpectEnd("_X86MSR")) return fail("\"_X86MSR\" malformed");
    u8 vmx[24];
    if (!a.ExpectBegin("_X86VMX")) return fail("\"_X86VMX\" not found");
    // VMX state goes to its reset values before the saved flag and pointers are put over them.
    X86ResetVmx();
    if (!a.ReadBlock(vmx, 24, CNarrowString("VMX")) || !a.ExpectEnd("_X86VMX")) return fail("\"_X86VMX\" malformed");
    if (vmx[0] != 0 && vmx[0] != 0xFF) return fail("VMX flag not 0 or 0xFF");
    for (int i = 1; i < 8; ++i) {
        if (vmx[i] != 0) return fail("VMX fill bytes not 0");
    }
    // The archive form 0xFF becomes 1 in the global; the save turns any nonzero flag back into
    // 0xFF.
    X86VmxOperation = vmx[0] ? 1 : 0;
    X86VmxonPointer = GetLe(vmx + 8, 8);
    X86CurrentVmcs = GetLe(vmx + 16, 8);
    if (!a.ExpectBegin("_X86SVM") || !a.ExpectEnd("_X86SVM")) return fail("\"_X86SVM\" malformed");
    if (!a.ExpectBegin("_X86XSV")) return fail("\"_X86XSV\" not found");
    X86ResetXcr0();
    u64 xcr0 = 0;
    if (!a.ReadU64(xcr0, CNarrowString("EXCTR0")) || !a.ReadU64(X86XinuseVector, CNarrowString("XINS")) ||
        !a.ReadU64(X86XmodifiedVector, CNarrowString("XMOD")) || !a.ExpectEnd("_X86XSV"))
        return fail("\"_X86XSV\" malformed");
    // The value is held in a local and must pass the rule XSETBV applies, so a load cannot bring
    // in an XCR0 that the guest could not have set itself.
    if (!X86Xcr0Acceptable(xcr0)) return fail("XCR0 value refused");
    X86Xcr0 = xcr0;

    X86ExceptionQueue& q = X86PendingExceptionStack;
    i32 top = 0, topCode = 0, counter = 0;
    u32 depth = 0;
    if (!a.ExpectBegin("_X86EXP") || !a.ReadI32(top, CNarrowString("SWIDX")) ||
        !a.ReadI32(topCode, CNarrowString("SWICD")) || !a.ReadU32(depth, CNarrowString("SWICN")) ||
        !a.ReadI32(counter, CNarrowString("SWIEN")))
        return fail("\"_X86EXP\" malformed");
    // The depth counts entries of a fixed array, so a larger value would lead code that uses it
    // past the end. It is checked before it reaches the queue.
    if (depth > kMaxPendingExceptions) return fail("pending exception count above 10");
    if (counter != 1) return fail("fault-delivery counter not 1");
    // Reads all slots and not just the first depth ones, because the save writes them all.
    for (u32 i = 0; i < kMaxPendingExceptions; ++i) {
        u8 entry[8];
        CNarrowString name;
        name.Format("SWID%u", i);
        if (!a.ReadBlock(entry, 8, name)) return fail("pending exception entry missing");
        q.entries[i] = {static_cast<u32>(GetLe(entry, 4)), static_cast<u32>(GetLe(entry + 4, 4))};
    }
    if (!a.ExpectEnd("_X86EXP")) return fail("\"_X86EXP\" malformed");
    // The head of the queue is set only after the closing marker was found; the entries themselves
    // were filled during the loop.
    q.topVector = top;
    q.topErrorCode = static_cast<u32>(topCode);
    q.depth = depth;
    q.counter = counter;

    bool alignment = false, trap = false, diskette = false, resetHook = false, longMode = false;
    bool fw[5] = {};
    // These fields lie directly in "_X86", behind the nested sections. The flags wait in locals
    // until the closing marker of "_X86" has been read.
    bool ok = a.ReadU8(X86InterruptShadow, CNarrowString("HWIDL")) &&
              a.ReadI32(X86InterruptHoldOff, CNarrowString("HWIPA")) &&
              a.ReadBool(alignment, CNarrowString("ALGNC")) && a.ReadBool(trap, CNarrowString("TRCEF")) &&
              a.ReadBool(diskette, CNarrowString("HIFD")) && a.ReadBool(resetHook, CNarrowString("HRHK")) &&
              a.ReadI32(X86HaltRepeatCount, CNarrowString("HDHLE")) && a.ReadBool(longMode, CNarrowString("6M4H"));
    for (int i = 0; ok && i < 5; ++i) {
        CNarrowString name;
        name.Format("FWRB%d", i);
        ok = a.ReadBool(fw[i], name);
    }
    if (!ok || !a.ExpectEnd("_X86")) return fail("\"_X86\" tail malformed");
    X86AlignmentCheckActive = alignment;
    X86TrapPending = trap;
    X86DisketteRedirect = diskette;
    X86ResetOnFailedDelivery = resetHook;
    X86LongModeEntered = longMode;
    // The order is that of the fw array in SaveCoreSections; swapping two lines would exchange the
    // flags without an error.
    X86BackwardRepMovsdSeen = fw[0];
    X86DosModeFlag = fw[1];
    X86MachineFlag2 = fw[2];
    X86MachineFlag3 = fw[3];
    X86OneElementMode = fw[4];

    // The page-cache kinds must be those the loaded fields give.
    for (int i = 0; i < kSegmentSections; ++i) {
        const X86SegmentRegister& s = *segs[i].segment;
        // A kind of 0 passes without comparison; any other must equal the derived one. The check
        // waits until here because the mode, paging and segment fields must all be loaded first.
        if (s.PageCacheKind != 0 && s.PageCacheKind != X86DerivePageCacheKind(s))
            return fail("page-cache kind unlike the one the segment gives");
    }

    // Caches start empty, accessors are installed again, code is dropped.
    translateCounters_[0] = translateCounters_[1] = 0;
    // Cached translations belong to the memory mapping before the load. If they were kept, the
    // first accesses could go to pages that the loaded CR3 and paging flags do not map.
    X86ResetLinearPageCaches();
    PageResetTlbs();
    for (int i = 0; i < kSegmentSections; ++i) {
        // The loaded paging flag is held over the call and written back, so it stands whatever the
        // reinstallation does to that field.
        const u32 paging = segs[i].segment->PagingFlag;
        X86ReinstallSegmentAccessors(*segs[i].segment);
        segs[i].segment->PagingFlag = paging;
    }
    // The sections written here have no field for the halt state, so the processor goes on as
    // running.
    X86Halted = 0;
    // Code translated from the old memory and mode must not run under the loaded state.
    InvalidateAllCode();
    return true;
}

// Adds its own version and "CAPID" behind the core sections. If the core refuses, as in
// system-management mode, && keeps these two from being written.
bool CX86Cpu::SaveState(common::CStateArchive* archive) {
    const u8 version = 0;
    return CX86CpuCore::SaveState(archive) && archive->WriteU8(version, CNarrowString("VER")) &&
           archive->WriteU32(clockModelCode, CNarrowString("CAPID"));
}

// Makes a load all or nothing: it snapshots the current core state in memory, runs the core load,
// and on any failure loads the snapshot back.
bool CX86Cpu::LoadState(common::CStateArchive* archive, void* context) {
    // The remembered HLT position belongs to the state before the load. It is cleared even when
    // the load then fails, and the next slice finds it again if the guest still waits.
    haltWait_ = false;
    // Snapshot first: a load that fails anywhere puts this back.
    common::CMemoryStream snapshot;
    snapshot.Create(0x10000);
    const u32 savedClock = clockModelCode;
    bool haveSnapshot = false;
    {
        // The inner block ends this archive before a second one is opened on the same stream for
        // reading.
        CStateArchive out(&snapshot);
        // SaveCoreSections is used because SaveState refuses in system-management mode, which
        // would leave no snapshot to go back to.
        haveSnapshot = SaveCoreSections(&out) && out.WriteU8(0, CNarrowString("VER"));
    }
    u8 version = 1;
    u32 clock = 0;
    // The clock code is read into a local and taken over only when every earlier step has
    // succeeded.
    if (CX86CpuCore::LoadState(archive, context) && archive->ReadU8(version, CNarrowString("VER")) &&
        version == 0 && archive->ReadU32(clock, CNarrowString("CAPID"))) {
        clockModelCode = clock;
        return true;
    }
    PrintError("[ERROR] CPU state: not loaded; the CPU keeps its state");
    if (haveSnapshot) {
        // The stream stands at its end after the snapshot was written, so reading has to start
        // again from 0. The restore is a full core load, which also empties the caches and drops
        // the translated code for the state put back.
        snapshot.Seek(0);
        CStateArchive in(&snapshot);
        CX86CpuCore::LoadState(&in, context);
    }
    // "CAPID" is outside the core sections, so the snapshot does not hold it and it is put back by
    // hand.
    clockModelCode = savedClock;
    return false;
}

}  // namespace emu
