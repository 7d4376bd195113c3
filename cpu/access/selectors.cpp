#include "cpu/access/selectors.h"

#include "cpu/access/access.h"
#include "cpu/paging/paging.h"

namespace {

// A data slot of the operand's segment (the SS slots of SS).
template <X86AccessorFn X86SegmentRegister::*Slot, X86AccessorFn Generic>
bool SelectOperandSlot() {
    X86Operand.segment->*Slot = Generic;
    return Generic();
}

template <X86AccessorFn X86SegmentRegister::*Slot, X86AccessorFn Generic>
bool SelectStackSlot() {
    X86SegSs.*Slot = Generic;
    return Generic();
}

// A read half and the write half that consumes its target, together.
template <X86AccessorFn X86SegmentRegister::*ReadSlot, X86AccessorFn Read, X86AccessorFn X86SegmentRegister::*WriteSlot,
          X86AccessorFn Write>
bool SelectRmw() {
    X86SegmentRegister* segment = X86Operand.segment;
    segment->*ReadSlot = Read;
    segment->*WriteSlot = Write;
    return Read();
}

template <typename Fn, Fn X86CpuState::*Pointer, Fn Generic, typename... Args>
bool SelectStackPointer(emu::CX86CpuCore* cpu, u32 offset, Args... args) {
    g_x86.*Pointer = Generic;
    return Generic(cpu, offset, args...);
}

}  // namespace

bool MemReadByteSelectReal() { return SelectOperandSlot<&X86SegmentRegister::ReadByte, MemReadByteOperand>(); }
bool MemReadByteSelectProt() { return SelectOperandSlot<&X86SegmentRegister::ReadByte, MemReadByteOperand>(); }
bool MemReadByteSelectV86() { return SelectOperandSlot<&X86SegmentRegister::ReadByte, MemReadByteOperand>(); }
bool MemReadWordSelectReal() { return SelectOperandSlot<&X86SegmentRegister::ReadWord, MemReadWordOperand>(); }
bool MemReadWordSelectProt() { return SelectOperandSlot<&X86SegmentRegister::ReadWord, MemReadWordOperand>(); }
bool MemReadWordSelectV86() { return SelectOperandSlot<&X86SegmentRegister::ReadWord, MemReadWordOperand>(); }
bool MemReadDwordSelectReal() { return SelectOperandSlot<&X86SegmentRegister::ReadDword, MemReadDwordOperand>(); }
bool MemReadDwordSelectProt() { return SelectOperandSlot<&X86SegmentRegister::ReadDword, MemReadDwordOperand>(); }
bool MemReadDwordSelectV86() { return SelectOperandSlot<&X86SegmentRegister::ReadDword, MemReadDwordOperand>(); }
bool MemReadQwordSelectReal() { return SelectOperandSlot<&X86SegmentRegister::ReadQword, MemReadQwordOperand>(); }
bool MemReadQwordSelectProt() { return SelectOperandSlot<&X86SegmentRegister::ReadQword, MemReadQwordOperand>(); }
bool MemReadQwordSelectV86() { return SelectOperandSlot<&X86SegmentRegister::ReadQword, MemReadQwordOperand>(); }
bool MemWriteByteSelectReal() { return SelectOperandSlot<&X86SegmentRegister::WriteByte, MemWriteByteOperand>(); }
bool MemWriteByteSelectProt() { return SelectOperandSlot<&X86SegmentRegister::WriteByte, MemWriteByteOperand>(); }
bool MemWriteByteSelectV86() { return SelectOperandSlot<&X86SegmentRegister::WriteByte, MemWriteByteOperand>(); }
bool MemWriteWordSelectReal() { return SelectOperandSlot<&X86SegmentRegister::WriteWord, MemWriteWordOperand>(); }
bool MemWriteWordSelectProt() { return SelectOperandSlot<&X86SegmentRegister::WriteWord, MemWriteWordOperand>(); }
bool MemWriteWordSelectV86() { return SelectOperandSlot<&X86SegmentRegister::WriteWord, MemWriteWordOperand>(); }
bool MemWriteDwordSelectReal() { return SelectOperandSlot<&X86SegmentRegister::WriteDword, MemWriteDwordOperand>(); }
bool MemWriteDwordSelectProt() { return SelectOperandSlot<&X86SegmentRegister::WriteDword, MemWriteDwordOperand>(); }
bool MemWriteDwordSelectV86() { return SelectOperandSlot<&X86SegmentRegister::WriteDword, MemWriteDwordOperand>(); }
bool MemWriteQwordSelectReal() { return SelectOperandSlot<&X86SegmentRegister::WriteQword, MemWriteQwordOperand>(); }
bool MemWriteQwordSelectProt() { return SelectOperandSlot<&X86SegmentRegister::WriteQword, MemWriteQwordOperand>(); }
bool MemWriteQwordSelectV86() { return SelectOperandSlot<&X86SegmentRegister::WriteQword, MemWriteQwordOperand>(); }
bool MemRmwReadByteSelectReal() {
    return SelectRmw<&X86SegmentRegister::RmwReadByte, MemRmwReadByteOperand, &X86SegmentRegister::RmwWriteByte,
                     MemRmwWriteByteOperand>();
}
bool MemRmwReadByteSelectProt() {
    return SelectRmw<&X86SegmentRegister::RmwReadByte, MemRmwReadByteOperand, &X86SegmentRegister::RmwWriteByte,
                     MemRmwWriteByteOperand>();
}
bool MemRmwReadByteSelectV86() {
    return SelectRmw<&X86SegmentRegister::RmwReadByte, MemRmwReadByteOperand, &X86SegmentRegister::RmwWriteByte,
                     MemRmwWriteByteOperand>();
}
bool MemRmwReadWordSelectReal() {
    return SelectRmw<&X86SegmentRegister::RmwReadWord, MemRmwReadWordOperand, &X86SegmentRegister::RmwWriteWord,
                     MemRmwWriteWordOperand>();
}
bool MemRmwReadWordSelectProt() {
    return SelectRmw<&X86SegmentRegister::RmwReadWord, MemRmwReadWordOperand, &X86SegmentRegister::RmwWriteWord,
                     MemRmwWriteWordOperand>();
}
bool MemRmwReadWordSelectV86() {
    return SelectRmw<&X86SegmentRegister::RmwReadWord, MemRmwReadWordOperand, &X86SegmentRegister::RmwWriteWord,
                     MemRmwWriteWordOperand>();
}
bool MemRmwReadDwordSelectReal() {
    return SelectRmw<&X86SegmentRegister::RmwReadDword, MemRmwReadDwordOperand, &X86SegmentRegister::RmwWriteDword,
                     MemRmwWriteDwordOperand>();
}
bool MemRmwReadDwordSelectProt() {
    return SelectRmw<&X86SegmentRegister::RmwReadDword, MemRmwReadDwordOperand, &X86SegmentRegister::RmwWriteDword,
                     MemRmwWriteDwordOperand>();
}
bool MemRmwReadDwordSelectV86() {
    return SelectRmw<&X86SegmentRegister::RmwReadDword, MemRmwReadDwordOperand, &X86SegmentRegister::RmwWriteDword,
                     MemRmwWriteDwordOperand>();
}
bool MemPopWordSelectReal() { return SelectStackSlot<&X86SegmentRegister::PopWord, MemPopWord>(); }
bool MemPopWordSelectProt() { return SelectStackSlot<&X86SegmentRegister::PopWord, MemPopWord>(); }
bool MemPopWordSelectV86() { return SelectStackSlot<&X86SegmentRegister::PopWord, MemPopWord>(); }
bool MemPopDwordSelectReal() { return SelectStackSlot<&X86SegmentRegister::PopDword, MemPopDword>(); }
bool MemPopDwordSelectProt() { return SelectStackSlot<&X86SegmentRegister::PopDword, MemPopDword>(); }
bool MemPopDwordSelectV86() { return SelectStackSlot<&X86SegmentRegister::PopDword, MemPopDword>(); }
bool MemPushWordSelectReal() { return SelectStackSlot<&X86SegmentRegister::PushWord, MemPushWord>(); }
bool MemPushWordSelectProt() { return SelectStackSlot<&X86SegmentRegister::PushWord, MemPushWord>(); }
bool MemPushWordSelectV86() { return SelectStackSlot<&X86SegmentRegister::PushWord, MemPushWord>(); }
bool MemPushDwordSelectReal() { return SelectStackSlot<&X86SegmentRegister::PushDword, MemPushDword>(); }
bool MemPushDwordSelectProt() { return SelectStackSlot<&X86SegmentRegister::PushDword, MemPushDword>(); }
bool MemPushDwordSelectV86() { return SelectStackSlot<&X86SegmentRegister::PushDword, MemPushDword>(); }
bool MemReadStackWordSelectReal(emu::CX86CpuCore* cpu, u32 offset, u16* out) {
    return SelectStackPointer<X86StackReadWordFn, &X86CpuState::X86StackReadWordAt, MemReadStackWordChecked>(
        cpu, offset, out);
}
bool MemReadStackWordSelectProt(emu::CX86CpuCore* cpu, u32 offset, u16* out) {
    return SelectStackPointer<X86StackReadWordFn, &X86CpuState::X86StackReadWordAt, MemReadStackWordChecked>(
        cpu, offset, out);
}
bool MemReadStackWordSelectV86(emu::CX86CpuCore* cpu, u32 offset, u16* out) {
    return SelectStackPointer<X86StackReadWordFn, &X86CpuState::X86StackReadWordAt, MemReadStackWordChecked>(
        cpu, offset, out);
}
bool MemWriteStackWordSelectReal(emu::CX86CpuCore* cpu, u32 offset, u16 value) {
    return SelectStackPointer<X86StackWriteWordFn, &X86CpuState::X86StackWriteWordAt, MemWriteStackWordChecked>(
        cpu, offset, value);
}
bool MemWriteStackWordSelectProt(emu::CX86CpuCore* cpu, u32 offset, u16 value) {
    return SelectStackPointer<X86StackWriteWordFn, &X86CpuState::X86StackWriteWordAt, MemWriteStackWordChecked>(
        cpu, offset, value);
}
bool MemWriteStackWordSelectV86(emu::CX86CpuCore* cpu, u32 offset, u16 value) {
    return SelectStackPointer<X86StackWriteWordFn, &X86CpuState::X86StackWriteWordAt, MemWriteStackWordChecked>(
        cpu, offset, value);
}
bool MemReadStackDwordSelectReal(emu::CX86CpuCore* cpu, u32 offset, u32* out) {
    return SelectStackPointer<X86StackReadDwordFn, &X86CpuState::X86StackReadDwordAt, MemReadStackDwordChecked>(
        cpu, offset, out);
}
bool MemReadStackDwordSelectProt(emu::CX86CpuCore* cpu, u32 offset, u32* out) {
    return SelectStackPointer<X86StackReadDwordFn, &X86CpuState::X86StackReadDwordAt, MemReadStackDwordChecked>(
        cpu, offset, out);
}
bool MemReadStackDwordSelectV86(emu::CX86CpuCore* cpu, u32 offset, u32* out) {
    return SelectStackPointer<X86StackReadDwordFn, &X86CpuState::X86StackReadDwordAt, MemReadStackDwordChecked>(
        cpu, offset, out);
}
bool MemWriteStackDwordSelectReal(emu::CX86CpuCore* cpu, u32 offset, u32 value) {
    return SelectStackPointer<X86StackWriteDwordFn, &X86CpuState::X86StackWriteDwordAt, MemWriteStackDwordChecked>(
        cpu, offset, value);
}
bool MemWriteStackDwordSelectProt(emu::CX86CpuCore* cpu, u32 offset, u32 value) {
    return SelectStackPointer<X86StackWriteDwordFn, &X86CpuState::X86StackWriteDwordAt, MemWriteStackDwordChecked>(
        cpu, offset, value);
}
bool MemWriteStackDwordSelectV86(emu::CX86CpuCore* cpu, u32 offset, u32 value) {
    return SelectStackPointer<X86StackWriteDwordFn, &X86CpuState::X86StackWriteDwordAt, MemWriteStackDwordChecked>(
        cpu, offset, value);
}
bool MemReadStackQwordSelectReal(emu::CX86CpuCore* cpu, u32 offset, u64* out) {
    return SelectStackPointer<X86StackReadQwordFn, &X86CpuState::X86StackReadQwordAt, MemReadStackQwordChecked>(
        cpu, offset, out);
}
bool MemReadStackQwordSelectProt(emu::CX86CpuCore* cpu, u32 offset, u64* out) {
    return SelectStackPointer<X86StackReadQwordFn, &X86CpuState::X86StackReadQwordAt, MemReadStackQwordChecked>(
        cpu, offset, out);
}
bool MemReadStackQwordSelectV86(emu::CX86CpuCore* cpu, u32 offset, u64* out) {
    return SelectStackPointer<X86StackReadQwordFn, &X86CpuState::X86StackReadQwordAt, MemReadStackQwordChecked>(
        cpu, offset, out);
}
bool MemWriteStackQwordSelectReal(emu::CX86CpuCore* cpu, u32 offset, u64 value) {
    return SelectStackPointer<X86StackWriteQwordFn, &X86CpuState::X86StackWriteQwordAt, MemWriteStackQwordChecked>(
        cpu, offset, value);
}
bool MemWriteStackQwordSelectProt(emu::CX86CpuCore* cpu, u32 offset, u64 value) {
    return SelectStackPointer<X86StackWriteQwordFn, &X86CpuState::X86StackWriteQwordAt, MemWriteStackQwordChecked>(
        cpu, offset, value);
}
bool MemWriteStackQwordSelectV86(emu::CX86CpuCore* cpu, u32 offset, u64 value) {
    return SelectStackPointer<X86StackWriteQwordFn, &X86CpuState::X86StackWriteQwordAt, MemWriteStackQwordChecked>(
        cpu, offset, value);
}
