// Immediate fetchers of the translators. The live-capable forms let the
// block read its immediate from the guest code bytes at run time (one per
// block, recorded in g_jitTranslation, the block ending after it); else
// the immediate goes to X86ImmediateBuffer, at translation time when the
// caller takes it as a constant (direct), by an emitted store otherwise.
// g_jitTranslation.JitImmSource says where the code finds it. False when
// the fetch faulted.
#pragma once

#include "foundation/types.h"

namespace jit {

bool JitFetchImm8Operand(bool direct, bool* storedDirect);
bool JitFetchImm16Operand(bool direct, bool* storedDirect);
bool JitFetchImm32Operand(bool direct, bool* storedDirect);
// A byte sign-extended to a word or dword; never live.
bool JitFetchImm8Sx16Operand(bool direct, bool* storedDirect);
bool JitFetchImm8Sx32Operand(bool direct, bool* storedDirect);

}  // namespace jit
