// The VEX escape in its least form, until its interpreter exists: #UD.
#include "cpu/interp/interp.h"

bool X86InterpretVex(u8, u32*, u8) {
    X86RaiseInvalidOpcode();
    return false;
}
