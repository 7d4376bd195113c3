// The disassembler's own decode block: the prefixes, sizes and operand
// record of the instruction being shown. The processor's decode globals
// are never written by the disassembler; it keeps everything here.
#pragma once

#include <bit>

#include "foundation/types.h"

struct X86SegmentRegister;

static_assert(std::endian::native == std::endian::little, "operand buffers are read little-endian");

struct DasmDecodeState {
    u16 sizeBase = 0;         // 0, 256, 512: the operand size as a dispatch index
    i32 operandSize = 0;      // 0 16-bit, -1 32-bit, +1 64-bit
    i32 addressSize = 0;
    i32 stackSize = 0;
    i8 operandSizeOverride = 0;  // -1 after 66h, +1 after REX.W
    u32 prefixFlags = 0;         // 01h 66h, 02h 67h, 04h F2, 08h F3, 10h LOCK, 20h REX
    u8 rexR = 0, rexX = 0, rexB = 0;
    bool rexInForce = false;
    X86SegmentRegister* defaultDataSegment = nullptr;
    X86SegmentRegister* defaultStackSegment = nullptr;
    // The override prefix named FS or GS (kept over a later ES, CS, SS, DS
    // in 64-bit code).
    bool fsGsOverride = false;
    i8 repeatKind = 0;  // +1 F2, -1 F3
    u8 memOperandFlag = 0;
    X86SegmentRegister* memOperandSegment = nullptr;
    u32 memOperandOffset = 0;
    u64 memOperandLinear = 0;
    alignas(8) u8 memOperandValue[16] = {};
    u8* dstOperand = nullptr;
    u8* srcOperand = nullptr;
    alignas(8) u8 immediateBuffer[8] = {};
    u8 modrm = 0;         // the instruction's ModRM byte, once fetched
    u8 fetchedCount = 0;  // bytes of the instruction fetched so far
};
