// Virtual-machine extensions as far as this processor goes: VMX root
// operation with its VMXON region and current-VMCS pointer, VMCS fields
// kept in guest physical memory, and the checks of every VMX instruction.
// There is no VM entry and no VM exit: VMLAUNCH and VMRESUME end without
// effect once their checks pass, non-root operation is never entered, and
// no instruction reports VMfailValid.
//
// Outcomes of a body. VMsucceed clears CF, PF, AF, ZF, SF and OF;
// VMfailInvalid then sets CF; both return true. A fault (queued) returns
// false. "No effect" returns false with nothing queued: the instruction
// ends without cycles, RFLAGS and VMX state as they were (an unsupported
// or read-only field, or an entry into a guest).
//
// State (state.h): X86VmxOperation 0 outside VMX operation, non-zero in
// root operation; X86VmxonPointer; X86CurrentVmcs, all ones for none.
#pragma once

#include "foundation/types.h"

inline constexpr u64 kNoCurrentVmcs = ~0ull;

// ---- the VMCS layout ----------------------------------------------------------

// A field of the region: its encoding (full access type) and byte offset;
// its width (2, 4, or 8 for 64-bit and natural-width fields) follows from
// encoding bits 14:13. The fields fill bytes 16-935 back to back; bytes
// 0-3 hold the revision identifier.
struct X86VmcsField {
    u16 encoding;
    u16 offset;
};
inline constexpr u32 kVmcsFieldCount = 155;
const X86VmcsField* X86VmcsFields();
u32 X86VmcsFieldBytes(u32 encoding);
// The field an encoding names (the high access type of a 64-bit field
// included), or null: reserved bits, a high access on another width, or
// an index the layout does not have.
const X86VmcsField* X86FindVmcsField(u64 encoding);

// Field access at the current VMCS: the value zero-extended; bytes of a
// field past 4 GB come from where the physical address mask sends them
// (open bus above RAM). Writes go through WritePhys64*, which drop what
// lies at or above 4 GB.
u64 X86VmcsRead(const X86VmcsField& field);
void X86VmcsWrite(const X86VmcsField& field, u64 value);
// The high access of a 64-bit field: bytes 4-7 alone.
void X86VmcsWriteHigh(const X86VmcsField& field, u32 value);
// The field the VM-entry check reads.
u64 VmcsReadCr3TargetCount();

// ---- instruction bodies (after the interpreter's own checks) -----------------

// IA32_FEATURE_CONTROL locked (bit 0) with VMX outside SMX enabled (bit
// 2): VMXON is #GP(0) otherwise.
bool X86VmxonAllowed();

// The memory-operand bodies find their operand decoded in X86Operand.
bool X86Vmxon();
bool X86Vmxoff();
bool X86Vmptrld();
bool X86Vmptrst();
bool X86Vmclear();
bool X86Vmcall();
// VMLAUNCH (launch) and VMRESUME behave alike.
bool X86VmLaunchResume(bool launch);
bool X86Vmfunc(u32 eax);
// *value and *succeeded are written only on VMsucceed.
bool X86Vmread(u32 encoding, u32 encodingHigh, u64* value, bool* succeeded);
bool X86Vmwrite(u32 value, u32 valueHigh, u32 encoding, u32 encodingHigh);
// INVEPT and INVVPID after their operands are read (type and descriptor
// unused): the capability checks, the VMX operation checks, VMsucceed.
bool X86Invept(u64 type, const u8* descriptor);
bool X86Invvpid(u64 type, const u8* descriptor);

// ---- SVM ----------------------------------------------------------------------

// VMRUN: #UD outside protected mode or with EFER.SVME clear, #GP(0) at
// CPL > 0; then the 92-byte host-save area at VM_HSAVE_PA (nothing when
// that lies at or above 4 GB) and the instruction completes: no guest
// runs, RFLAGS and the registers stay.
bool X86Vmrun();
inline constexpr u32 kHostSaveAreaBytes = 92;
