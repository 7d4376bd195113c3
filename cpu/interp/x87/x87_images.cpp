// The environment is seven fields of two bytes with a 16-bit operand size
// (14 bytes, registers from 14) and of four bytes otherwise (28 bytes,
// registers from 28); REX.W takes the four-byte layout, so no guest sees
// more than 108 bytes. Fields in address order: control, status, tag,
// instruction offset, instruction selector (with the opcode in the 32-bit
// layout), operand offset, operand selector. Outside 64-bit code the 32-bit
// layout carries the last x87 instruction pointer; in 64-bit code that
// field is the image's own and is not loaded.
#include "cpu/interp/x87/x87_images.h"

#include "cpu/core/x86_cpu.h"
#include "cpu/interp/frame/image_area.h"
#include "cpu/interp/x87/x87.h"

namespace {

constexpr u32 kFields = 7;
constexpr u32 kImageFields[kFields] = {kX87ImageControl, kX87ImageStatus, kX87ImageTag, kX87ImageIp,
                                       kX87ImageCs,      kX87ImageDp,     kX87ImageDs};

bool Wide() { return X86CurrentOperandSize != 0; }
bool In64BitCode() { return X86LongSubMode > 0; }
u32 FieldBytes() { return Wide() ? 4 : 2; }
u32 RegistersAt() { return kFields * FieldBytes(); }

bool ReadEnvironment(u32 (&fields)[kFields]) {
    for (u32 i = 0; i < kFields; ++i) {
        if (Wide()) {
            if (!x86image::ReadDword(4 * i, &fields[i])) return false;
        } else {
            u16 v;
            if (!x86image::ReadWord(2 * i, &v)) return false;
            fields[i] = v;
        }
    }
    return true;
}

bool WriteEnvironment() {
    for (u32 i = 0; i < kFields; ++i) {
        u32 v = X87ImageDword(kImageFields[i]);
        if (i == 0) v = (v & 0xFFFF0000u) | X87GuestControlWord(static_cast<u16>(v));
        if (i == 3 && Wide() && !In64BitCode()) v = static_cast<u32>(X86GuestFpuImage.lastInstructionPointer);
        const bool ok = Wide() ? x86image::WriteDword(4 * i, v) : x86image::WriteWord(2 * i, static_cast<u16>(v));
        if (!ok) return false;
    }
    return true;
}

// Control, status and tag: the whole dword from the 32-bit layout, the low
// word from the 16-bit one. FRSTOR keeps only the selector of the fifth
// field, FLDENV the whole dword.
void ApplyEnvironment(const u32 (&fields)[kFields], bool restore) {
    for (u32 i = 0; i < 3; ++i) {
        if (Wide()) {
            X87SetImageDword(kImageFields[i], fields[i]);
        } else {
            X87SetImageWord(kImageFields[i], static_cast<u16>(fields[i]));
        }
    }
    if (Wide() && !In64BitCode()) {
        X86GuestFpuImage.lastInstructionPointer = fields[3];
        X87SetImageDword(kX87ImageCs, restore ? fields[4] & 0xFFFF : fields[4]);
    }
    X87ApplyImageLoadRule();
}

}  // namespace

bool X87Fldenv() {
    X86SaveGuestFpuState();
    u32 fields[kFields];
    if (!ReadEnvironment(fields)) return false;
    ApplyEnvironment(fields, false);
    return true;
}

bool X87Fnstenv() {
    X86SaveGuestFpuState();
    return WriteEnvironment();
}

bool X87Frstor() {
    X86SaveGuestFpuState();
    u32 fields[kFields];
    u8 registers[8][10];
    if (!ReadEnvironment(fields)) return false;
    for (u32 i = 0; i < 8; ++i) {
        if (!x86image::ReadTword(RegistersAt() + 10 * i, registers[i])) return false;
    }
    ApplyEnvironment(fields, true);
    for (u32 i = 0; i < 8; ++i) std::memcpy(X87ImageRegister(i), registers[i], 10);
    return true;
}

bool X87Fnsave() {
    X86SaveGuestFpuState();
    if (!WriteEnvironment()) return false;
    for (u32 i = 0; i < 8; ++i) {
        if (!x86image::WriteTword(RegistersAt() + 10 * i, X87ImageRegister(i))) return false;
    }
    X87InitializeImage();
    return true;
}
