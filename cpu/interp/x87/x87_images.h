// The x87 environment and state images (FLDENV, FNSTENV, FRSTOR, FNSAVE)
// on the decoded memory operand. They work on the guest FPU image after a
// save and leave the guest state there (X86HostFpuLive 0). false after a
// fault: a load changes nothing, a store keeps the fields written so far.
#pragma once

bool X87Fldenv();
bool X87Fnstenv();
bool X87Frstor();
bool X87Fnsave();
