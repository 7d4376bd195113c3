// The x87 encodings: what each register form (escape D8-DF with ModRM
// C0-FF) and each memory form (escape with the ModRM reg field) is, the
// model that first has it and its cost class. The interpreter dispatches on
// these rows and the host module builds its instruction tables from them.
//
// Cost classes index the cycle table at class x 2 + memory-operand flag;
// both columns hold the same cost.
#pragma once

#include "foundation/types.h"

// What the interpreter does with a register form.
enum class X87RegKind : u8 {
    Undefined,  // #NM; a no-operation up to model 0x1FFF
    Host,       // the identical host instruction
    Fcmov,      // the host instruction with the guest's CF, ZF, PF loaded
    Fcomi,      // the host instruction, its ZF, PF, CF into the guest's flags
    FnstswAx,   // AX := status word
    Fninit,     // host FNINIT, then the state goes back into the image
    Fnop,       // FNOP, and FENI, FDISI, FSETPM, which do nothing here
};

// What the interpreter does with a memory form.
enum class X87MemKind : u8 {
    Reserved,  // address decoded, then the undefined-encoding rule
    Load,      // operand into the buffer, host instruction from it
    Store,     // probe, host instruction into the buffer, write
    Fisttp,    // a store that truncates; needs SSE3
    Fldcw,
    Fldenv,
    Fnstenv,
    Frstor,
    Fnsave,
};

// Model gates: the first model code that has the form is above the bound.
enum class X87Gate : u8 { None, Above8086, Above286, AboveP5 };
inline constexpr u32 X87GateBound(X87Gate gate) {
    return gate == X87Gate::Above8086 ? 0x1FFF : gate == X87Gate::Above286 ? 0x2FFF : 0x5FFF;
}

struct X87RegForm {
    X87RegKind kind;
    X87Gate gate;
    u16 costClass;
    const char* mnemonic;
};

struct X87MemForm {
    X87MemKind kind;
    u8 width;  // operand bits: 16, 32, 64 or 80 (0 for the images)
    u16 costClass;
    const char* mnemonic;
};

inline constexpr u16 kX87NopClass = 0x303;
inline constexpr u16 kX87FnstcwClass = 0x307;

namespace x87forms {

inline constexpr X87RegForm Undefined() { return {X87RegKind::Undefined, X87Gate::None, kX87NopClass, "(bad)"}; }
inline constexpr X87RegForm Host(u16 costClass, const char* mnemonic, X87Gate gate = X87Gate::None) {
    return {X87RegKind::Host, gate, costClass, mnemonic};
}

inline constexpr X87RegForm D9(u8 modrm) {
    const u8 row = (modrm >> 3) & 7, i = modrm & 7;
    switch (row) {
        case 0: return Host(0x30F, "FLD ST(i)");
        case 1: return Host(0x373, "FXCH ST(i)");
        case 2: return i == 0 ? X87RegForm{X87RegKind::Fnop, X87Gate::None, kX87NopClass, "FNOP"} : Undefined();
        case 3: return Undefined();
        case 4:
            switch (i) {
                case 0: return Host(0x355, "FCHS");
                case 1: return Host(0x354, "FABS");
                case 4: return Host(0x368, "FTST");
                case 5: return Host(0x369, "FXAM");
                default: return Undefined();
            }
        case 5: {
            constexpr u16 classes[7] = {0x36D, 0x36F, 0x370, 0x36E, 0x371, 0x372, 0x36C};
            constexpr const char* names[7] = {"FLD1", "FLDL2T", "FLDL2E", "FLDPI", "FLDLG2", "FLDLN2", "FLDZ"};
            return i < 7 ? Host(classes[i], names[i]) : Undefined();
        }
        case 6: {
            constexpr u16 classes[8] = {0x35D, 0x35E, 0x35A, 0x35B, 0x361, 0x363, 0x36B, 0x36A};
            constexpr const char* names[8] = {"F2XM1",   "FYL2X",  "FPTAN",   "FPATAN",
                                              "FXTRACT", "FPREM1", "FDECSTP", "FINCSTP"};
            return Host(classes[i], names[i], i == 5 ? X87Gate::Above286 : X87Gate::None);
        }
        default: {
            constexpr u16 classes[8] = {0x362, 0x35F, 0x356, 0x35C, 0x357, 0x360, 0x358, 0x359};
            constexpr const char* names[8] = {"FPREM",   "FYL2XP1", "FSQRT", "FSINCOS",
                                              "FRNDINT", "FSCALE",  "FSIN",  "FCOS"};
            const bool i387 = i == 3 || i == 6 || i == 7;
            return Host(classes[i], names[i], i387 ? X87Gate::Above286 : X87Gate::None);
        }
    }
}

inline constexpr X87RegForm Db(u8 modrm) {
    const u8 row = (modrm >> 3) & 7;
    if (row < 4) return {X87RegKind::Fcmov, X87Gate::AboveP5, 0x31A, "FCMOVNcc"};
    if (row == 5 || row == 6) return {X87RegKind::Fcomi, X87Gate::AboveP5, 0x31A, row == 5 ? "FUCOMI" : "FCOMI"};
    switch (modrm) {
        case 0xE0: return {X87RegKind::Fnop, X87Gate::None, kX87NopClass, "FENI"};
        case 0xE1: return {X87RegKind::Fnop, X87Gate::None, kX87NopClass, "FDISI"};
        case 0xE2: return Host(0x301, "FNCLEX");
        case 0xE3: return {X87RegKind::Fninit, X87Gate::None, 0x300, "FNINIT"};
        case 0xE4: return {X87RegKind::Fnop, X87Gate::None, kX87NopClass, "FSETPM"};
        default: return Undefined();
    }
}

}  // namespace x87forms

// The register form of escape (D8-DF) with ModRM 0xC0-0xFF.
inline constexpr X87RegForm X87RegisterForm(u8 escape, u8 modrm) {
    using namespace x87forms;
    const u8 row = (modrm >> 3) & 7;
    switch (escape & 7) {
        case 0: {
            constexpr u16 classes[8] = {0x31A, 0x31E, 0x322, 0x326, 0x32A, 0x32E, 0x332, 0x336};
            constexpr const char* names[8] = {"FADD", "FMUL", "FCOM", "FCOMP", "FSUB", "FSUBR", "FDIV", "FDIVR"};
            return Host(classes[row], names[row]);
        }
        case 1: return D9(modrm);
        case 2:
            if (row < 4) return {X87RegKind::Fcmov, X87Gate::AboveP5, 0x31A, "FCMOVcc"};
            return modrm == 0xE9 ? Host(0x367, "FUCOMPP", X87Gate::Above286) : Undefined();
        case 3: return Db(modrm);
        case 4: {
            constexpr u16 classes[8] = {0x31A, 0x31E, 0, 0, 0x32E, 0x32A, 0x336, 0x332};
            constexpr const char* names[8] = {"FADD", "FMUL", "", "", "FSUBR", "FSUB", "FDIVR", "FDIV"};
            return row == 2 || row == 3 ? Undefined() : Host(classes[row], names[row]);
        }
        case 5:
            switch (row) {
                case 0: return Host(0x302, "FFREE");
                case 2: return Host(0x313, "FST ST(i)");
                case 3: return Host(0x317, "FSTP ST(i)");
                case 4: return Host(0x365, "FUCOM", X87Gate::Above286);
                case 5: return Host(0x366, "FUCOMP", X87Gate::Above286);
                default: return Undefined();
            }
        case 6: {
            constexpr u16 classes[8] = {0x31B, 0x31F, 0, 0x364, 0x32F, 0x32B, 0x337, 0x333};
            constexpr const char* names[8] = {"FADDP", "FMULP", "", "FCOMPP", "FSUBRP", "FSUBP", "FDIVRP", "FDIVP"};
            if (row == 2 || (row == 3 && modrm != 0xD9)) return Undefined();
            return Host(classes[row], names[row]);
        }
        default:
            if (modrm == 0xE0) return {X87RegKind::FnstswAx, X87Gate::Above8086, 0x304, "FNSTSW AX"};
            if (row == 5 || row == 6) return {X87RegKind::Fcomi, X87Gate::AboveP5, 0x31A, row == 5 ? "FUCOMIP" : "FCOMIP"};
            return Undefined();
    }
}

// The memory form of escape (D8-DF) with ModRM reg field reg.
inline constexpr X87MemForm X87MemoryForm(u8 escape, u8 reg) {
    constexpr X87MemForm kReserved = {X87MemKind::Reserved, 16, kX87NopClass, "(bad)"};
    constexpr const char* arith[8] = {"FADD", "FMUL", "FCOM", "FCOMP", "FSUB", "FSUBR", "FDIV", "FDIVR"};
    constexpr const char* iarith[8] = {"FIADD", "FIMUL", "FICOM", "FICOMP", "FISUB", "FISUBR", "FIDIV", "FIDIVR"};
    reg &= 7;
    switch (escape & 7) {
        case 0: {
            constexpr u16 classes[8] = {0x318, 0x31C, 0x320, 0x324, 0x328, 0x32C, 0x330, 0x334};
            return {X87MemKind::Load, 32, classes[reg], arith[reg]};
        }
        case 1: {
            constexpr X87MemForm forms[8] = {
                {X87MemKind::Load, 32, 0x30C, "FLD m32"},   kReserved,
                {X87MemKind::Store, 32, 0x310, "FST m32"},  {X87MemKind::Store, 32, 0x314, "FSTP m32"},
                {X87MemKind::Fldenv, 0, 0x309, "FLDENV"},   {X87MemKind::Fldcw, 16, 0x306, "FLDCW"},
                {X87MemKind::Fnstenv, 0, 0x308, "FNSTENV"}, {X87MemKind::Store, 16, kX87FnstcwClass, "FNSTCW"}};
            return forms[reg];
        }
        case 2: {
            constexpr u16 classes[8] = {0x345, 0x347, 0x349, 0x34B, 0x34D, 0x34F, 0x351, 0x353};
            return {X87MemKind::Load, 32, classes[reg], iarith[reg]};
        }
        case 3: {
            constexpr X87MemForm forms[8] = {
                {X87MemKind::Load, 32, 0x339, "FILD m32"},     {X87MemKind::Fisttp, 32, 0x341, "FISTTP m32"},
                {X87MemKind::Store, 32, 0x33D, "FIST m32"},    {X87MemKind::Store, 32, 0x341, "FISTP m32"},
                kReserved,                                      {X87MemKind::Load, 80, 0x30E, "FLD m80"},
                kReserved,                                      {X87MemKind::Store, 80, 0x316, "FSTP m80"}};
            return forms[reg];
        }
        case 4: {
            constexpr u16 classes[8] = {0x319, 0x31D, 0x321, 0x325, 0x329, 0x32D, 0x331, 0x335};
            return {X87MemKind::Load, 64, classes[reg], arith[reg]};
        }
        case 5: {
            constexpr X87MemForm forms[8] = {
                {X87MemKind::Load, 64, 0x30D, "FLD m64"},  {X87MemKind::Fisttp, 64, 0x342, "FISTTP m64"},
                {X87MemKind::Store, 64, 0x311, "FST m64"}, {X87MemKind::Store, 64, 0x315, "FSTP m64"},
                {X87MemKind::Frstor, 0, 0x30B, "FRSTOR"},  kReserved,
                {X87MemKind::Fnsave, 0, 0x30A, "FNSAVE"},  {X87MemKind::Store, 16, 0x305, "FNSTSW m16"}};
            return forms[reg];
        }
        case 6: {
            constexpr u16 classes[8] = {0x345, 0x346, 0x348, 0x34A, 0x34C, 0x34E, 0x350, 0x352};
            return {X87MemKind::Load, 16, classes[reg], iarith[reg]};
        }
        default: {
            constexpr X87MemForm forms[8] = {
                {X87MemKind::Load, 16, 0x338, "FILD m16"},  {X87MemKind::Fisttp, 16, 0x340, "FISTTP m16"},
                {X87MemKind::Store, 16, 0x33C, "FIST m16"}, {X87MemKind::Store, 16, 0x340, "FISTP m16"},
                {X87MemKind::Load, 80, 0x33B, "FBLD"},      {X87MemKind::Load, 64, 0x33A, "FILD m64"},
                {X87MemKind::Store, 80, 0x343, "FBSTP"},    {X87MemKind::Store, 64, 0x342, "FISTP m64"}};
            return forms[reg];
        }
    }
}

// Default costs of the classes 0x300-0x373 (both columns); classes no
// form uses cost 1.
struct X87ClassCost {
    u16 costClass;
    u16 cycles;
};
inline constexpr X87ClassCost kX87ClassCosts[] = {
    {0x300, 17},  {0x301, 9},   {0x302, 2},   {0x303, 1},  {0x304, 3},  {0x305, 6},  {0x306, 8},  {0x307, 2},
    {0x308, 50},  {0x309, 37},  {0x30A, 200}, {0x30B, 80}, {0x30C, 1},  {0x30D, 1},  {0x30E, 3},  {0x30F, 1},
    {0x310, 2},   {0x311, 2},   {0x313, 1},   {0x314, 2},  {0x315, 2},  {0x316, 3},  {0x317, 1},  {0x318, 3},
    {0x319, 3},   {0x31A, 3},   {0x31B, 3},   {0x31C, 3},  {0x31D, 3},  {0x31E, 3},  {0x31F, 3},  {0x320, 1},
    {0x321, 1},   {0x322, 1},   {0x324, 1},   {0x325, 1},  {0x326, 1},  {0x328, 3},  {0x329, 3},  {0x32A, 3},
    {0x32B, 3},   {0x32C, 3},   {0x32D, 3},   {0x32E, 3},  {0x32F, 3},  {0x330, 39}, {0x331, 39}, {0x332, 39},
    {0x333, 39},  {0x334, 39},  {0x335, 39},  {0x336, 39}, {0x337, 39}, {0x338, 3},  {0x339, 3},  {0x33A, 3},
    {0x33B, 53},  {0x33C, 6},   {0x33D, 6},   {0x340, 6},  {0x341, 6},  {0x342, 6},  {0x343, 151}, {0x345, 7},
    {0x346, 7},   {0x347, 7},   {0x348, 4},   {0x349, 4},  {0x34A, 4},  {0x34B, 4},  {0x34C, 7},  {0x34D, 7},
    {0x34E, 7},   {0x34F, 7},   {0x350, 42},  {0x351, 42}, {0x352, 42}, {0x353, 42}, {0x354, 1},  {0x355, 1},
    {0x356, 70},  {0x357, 15},  {0x358, 80},  {0x359, 81}, {0x35A, 133}, {0x35B, 123}, {0x35C, 100}, {0x35D, 56},
    {0x35E, 103}, {0x35F, 105}, {0x360, 26},  {0x361, 21}, {0x362, 39}, {0x363, 45}, {0x364, 1},  {0x365, 1},
    {0x366, 1},   {0x367, 1},   {0x368, 1},   {0x369, 21}, {0x36A, 2},  {0x36B, 2},  {0x36C, 2},  {0x36D, 2},
    {0x36E, 5},   {0x36F, 5},   {0x370, 5},   {0x371, 5},  {0x372, 5},  {0x373, 1},
};
