// The x87 escapes D8-DF: the ModRM dispatch over the form rows, the model
// gates, the operand paths, the store order (probe, host store, write) and
// the cycle charge. Every computing form runs its own encoding on the host
// unit with the guest state resident there; the environment and state
// images work on the guest FPU image (x87_images.cpp).
#include <array>

#include "cpu/access/access.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/interp/x87/host_x87.h"
#include "cpu/interp/frame/interp.h"
#include "cpu/interp/x87/x87.h"
#include "cpu/interp/x87/x87_forms.h"
#include "cpu/interp/x87/x87_images.h"
#include "cpu/paging/paging.h"

namespace {

constexpr auto kRegisterForms = [] {
    std::array<X87RegForm, 512> forms{};
    for (u32 code = 0; code < 512; ++code)
        forms[code] = X87RegisterForm(static_cast<u8>(0xD8 + (code >> 6)), static_cast<u8>(0xC0 + (code & 0x3F)));
    return forms;
}();

constexpr auto kMemoryForms = [] {
    std::array<X87MemForm, 64> forms{};
    for (u32 code = 0; code < 64; ++code)
        forms[code] = X87MemoryForm(static_cast<u8>(0xD8 + (code >> 3)), static_cast<u8>(code & 7));
    return forms;
}();

bool In64BitCode() { return X86LongSubMode > 0; }

void Charge(u32* cycles, u16 costClass) { *cycles += X86CycleTable[costClass * 2u + X86Operand.memOperandFlag]; }

// A failed instruction pays only when it was aborted with a fault pending:
// the no-operation class, or its own when the last write of a store failed.
bool Fail(u32* cycles, u16 costClass = kX87NopClass) {
    if (X86InstructionAborted && X86AnythingPending()) Charge(cycles, costClass);
    return false;
}

// Undefined encodings: no-operations on the 8086-class models, #NM later.
bool Undefined(u32* cycles) {
    if (CpuModelCode <= 0x1FFF) {
        Charge(cycles, kX87NopClass);
        return true;
    }
    X86RaiseDeviceNotAvailable();
    return Fail(cycles);
}

bool HasSse3() { return (X86FeatureWords.leaf1Ecx & 1u) != 0; }

bool RegisterForm(u8 escape, u8 modrm, u32* cycles) {
    const X87RegForm& form = kRegisterForms[(escape & 7u) << 6 | (modrm & 0x3Fu)];
    if (form.kind == X87RegKind::Undefined) return Undefined(cycles);
    if (form.gate != X87Gate::None && CpuModelCode <= X87GateBound(form.gate)) {
        // The P6 forms are undefined encodings before it; the 80387 forms
        // and FNSTSW AX raise #NM on the older models.
        if (form.gate == X87Gate::AboveP5) return Undefined(cycles);
        X86RaiseDeviceNotAvailable();
        return Fail(cycles);
    }
    // The forms that read or write RFLAGS leave the class the frame set.
    if (form.kind != X87RegKind::Fcmov && form.kind != X87RegKind::Fcomi) X86RecordFlagClass(kFlagClassNoFlags);
    switch (form.kind) {
        case X87RegKind::Host:
            X86LoadGuestFpuState();
            x87host::RegisterOpOf(escape, modrm)();
            break;
        case X87RegKind::Fcmov:
            X86LoadGuestFpuState();
            x87host::RunWithFlags(escape, modrm, X86Rflags);
            break;
        case X87RegKind::Fcomi: {
            X86LoadGuestFpuState();
            // ZF, PF and CF from the compare; SF, AF and bits 3, 5 clear;
            // bit 1 set; OF and everything above bit 7 kept.
            const u64 host = x87host::RunWithFlags(escape, modrm, X86Rflags);
            X86Rflags = (X86Rflags & ~0xFFull) | (host & 0x45) | 2;
            break;
        }
        case X87RegKind::FnstswAx:
            X86LoadGuestFpuState();
            X86Gpr[kRegRax] = (X86Gpr[kRegRax] & ~0xFFFFull) | x87host::StoreStatusWord();
            break;
        case X87RegKind::Fninit:
            X87Reinitialize();
            break;
        case X87RegKind::Fnop:
            X86LoadGuestFpuState();
            x87host::NoOperation();
            break;
        case X87RegKind::Undefined:
            break;
    }
    Charge(cycles, form.costClass);
    return true;
}

// ---- memory operands in X86Operand.value

bool ReadOperand(u32 width) {
    X86MemOperand& op = X86Operand;
    if (width == 80)
        return In64BitCode() ? MemReadTword64(op.linear, op.value) : MemReadTwordChecked(op.segment, op.offset, op.value);
    u64 v;
    const bool ok = In64BitCode() ? MemReadQword64(op.linear, &v) : MemReadQwordChecked(op.segment, op.offset, &v);
    if (ok) std::memcpy(op.value, &v, 8);
    return ok;
}

bool WriteOperand(u32 width) {
    X86MemOperand& op = X86Operand;
    const bool in64 = In64BitCode();
    switch (width) {
        case 16: {
            u16 v;
            std::memcpy(&v, op.value, 2);
            return in64 ? MemWriteWord64(op.linear, v) : MemWriteWordChecked(op.segment, op.offset, v);
        }
        case 32: {
            u32 v;
            std::memcpy(&v, op.value, 4);
            return in64 ? MemWriteDword64(op.linear, v) : MemWriteDwordChecked(op.segment, op.offset, v);
        }
        case 64: {
            if (!in64) return X86CallWriteSlot<64>(op.segment);
            u64 v;
            std::memcpy(&v, op.value, 8);
            return MemWriteQword64(op.linear, v);
        }
        default:
            return in64 ? MemWriteTword64(op.linear, op.value) : MemWriteTwordChecked(op.segment, op.offset, op.value);
    }
}

bool (*ImageBody(X87MemKind kind))() {
    switch (kind) {
        case X87MemKind::Fldenv: return X87Fldenv;
        case X87MemKind::Fnstenv: return X87Fnstenv;
        case X87MemKind::Frstor: return X87Frstor;
        default: return X87Fnsave;
    }
}

bool MemoryForm(u8 escape, u8 modrm, u32* cycles) {
    const u8 reg = (modrm >> 3) & 7;
    const X87MemForm& form = kMemoryForms[(escape & 7u) << 3 | reg];
    if (form.kind == X87MemKind::Fisttp && !HasSse3()) {
        X86RaiseInvalidOpcode();
        return Fail(cycles);
    }
    if (form.kind != X87MemKind::Reserved) X86RecordFlagClass(kFlagClassNoFlags);
    // The 16- and 32-bit values a form consumes come with the decode.
    const bool read = (form.kind == X87MemKind::Load && form.width <= 32) || form.kind == X87MemKind::Fldcw;
    const bool decoded =
        form.width == 16 ? X86DecodeRm<16>(modrm, cycles, read, 0) : X86DecodeRm<32>(modrm, cycles, read, 0);
    if (!decoded) return Fail(cycles);
    u8* buffer = X86Operand.value;
    switch (form.kind) {
        case X87MemKind::Reserved: return Undefined(cycles);
        case X87MemKind::Load:
            if (form.width > 32 && !ReadOperand(form.width)) return Fail(cycles);
            X86LoadGuestFpuState();
            x87host::MemoryOpOf(escape, reg)(buffer);
            break;
        case X87MemKind::Fldcw:
            // The host unit loads the word with every mask set.
            X87NoteLoadedControlWord();
            X86LoadGuestFpuState();
            x87host::MemoryOpOf(escape, reg)(buffer);
            break;
        case X87MemKind::Store:
        case X87MemKind::Fisttp:
            if (!X87ProbeStore(form.width / 8)) return Fail(cycles);
            X86LoadGuestFpuState();
            if (form.kind == X87MemKind::Fisttp) {
                x87host::Fisttp(form.width, buffer);
            } else {
                x87host::MemoryOpOf(escape, reg)(buffer);
            }
            if (form.costClass == kX87FnstcwClass) X87ControlWordReadback();
            if (!WriteOperand(form.width)) return Fail(cycles, form.costClass);
            break;
        case X87MemKind::Fldenv:
        case X87MemKind::Fnstenv:
        case X87MemKind::Frstor:
        case X87MemKind::Fnsave:
            if (!ImageBody(form.kind)()) return Fail(cycles);
            break;
    }
    Charge(cycles, form.costClass);
    return true;
}

}  // namespace

// Nothing is stored, so a fault comes before the host unit pops or sets a
// flag.
bool X87ProbeStore(u32 bytes) {
    if (X86DosModeFlag) return true;
    X86MemOperand& op = X86Operand;
    const u32 alignMask = bytes == 10 ? 1 : bytes - 1;
    u64 physical;
    if (In64BitCode()) {
        const u64 first = op.linear, last = op.linear + (bytes - 1);
        if (X86AlignmentCheckActive && (first & alignMask) != 0) return X86RaiseAlignmentCheck() && false;
        if (!PageTranslatePae(first, kTlbWrite, physical)) return false;
        return (first >> 12) == (last >> 12) || PageTranslatePae(last, kTlbWrite, physical);
    }
    X86SegmentRegister* s = op.segment;
    if (!(s->Attributes & kSegWritable)) return X86RaiseGeneralProtectionZero() && false;
    if (op.offset < s->LowerBound || static_cast<u64>(op.offset) + (bytes - 1) > s->UpperBound)
        return X86RaiseSegmentFault(s) && false;
    if (X86AlignmentCheckActive && (op.offset & alignMask) != 0) return X86RaiseAlignmentCheck() && false;
    const u32 first = static_cast<u32>(s->Base + op.offset);
    const u32 last = first + (bytes - 1);
    if (!PageTranslate(first, kTlbWrite, physical)) return false;
    return (first >> 12) == (last >> 12) || PageTranslate(last, kTlbWrite, physical);
}

bool X87ProbeStoreWord() noexcept { return X87ProbeStore(2); }
bool X87ProbeStoreDword() noexcept { return X87ProbeStore(4); }
bool X87ProbeStoreQword() noexcept { return X87ProbeStore(8); }
bool X87ProbeStoreTword() noexcept { return X87ProbeStore(10); }
void X87FisttpWord() noexcept { x87host::Fisttp(16, X86Operand.value); }
void X87FisttpDword() noexcept { x87host::Fisttp(32, X86Operand.value); }
void X87FisttpQword() noexcept { x87host::Fisttp(64, X86Operand.value); }

void X87Reinitialize() noexcept {
    X86SaveGuestFpuState();
    X87InitializeImage();
}

bool X87InterpretEscape(u8 opcode, u32* extraCycles) {
    u8 modrm;
    bool done;
    if (!X86FetchCodeByte(modrm)) {
        done = Fail(extraCycles);
    } else if (modrm >= 0xC0) {
        done = RegisterForm(opcode, modrm, extraCycles);
    } else {
        done = MemoryForm(opcode, modrm, extraCycles);
    }
    if constexpr (kX87PerInstruction) X86SaveGuestFpuState();
    return done;
}

void X87LoadBuiltinCycleClasses() {
    for (u32 index = 0x300; index < 0x400; ++index) X86CycleTable[2 * index] = X86CycleTable[2 * index + 1] = 1;
    for (const X87ClassCost& c : kX87ClassCosts)
        X86CycleTable[2u * c.costClass] = X86CycleTable[2u * c.costClass + 1] = c.cycles;
}
