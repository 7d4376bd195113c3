// The run-time checks translated SIMD code makes before the first
// instruction of each kind in its chain: the CR0 and CR4 tests of the
// interpreter's prologue (a chain translated with CR0.TS clear still
// raises #NM after the guest set it), and for MMX code the MMX transition.
// Each raises the interpreter's fault and answers false, else true.
#pragma once

// CR4.OSFXSR clear or CR0.EM set: #UD; CR0.TS set: #NM. The XMM moves,
// logic and integer forms.
bool X86SseGuard() noexcept;
// As X86SseGuard, then live guest x87 state off the host unit: the SSE
// floating-point forms.
bool X86SseFpuGuard() noexcept;
// CR0.EM: #UD; CR0.TS: #NM; then the MMX transition (TOP 0, every tag
// valid, MMX active): the MMX forms.
bool X86EnterMmxState() noexcept;
// The same for the MMX-register forms of the integer instructions that SSE,
// SSE2 or the AMD MMX extensions added.
bool X86MmxGuard() noexcept;
// CR4.OSFXSR clear or CR0.EM set: #UD; CR0.TS: #NM; then the MMX
// transition: the forms between XMM and MMX registers.
bool X86MmxSseGuard() noexcept;
// EMMS from translated code: its checks without the prefixes (the
// translator refused LOCK), then every tag empty, TOP 0, MMX inactive.
bool X86MmxEmms() noexcept;
// #GP(0), never #AC, unless the decoded memory operand's linear address
// is a multiple of 16: the aligned 16-byte moves.
bool X86CheckOperandAligned16() noexcept;
