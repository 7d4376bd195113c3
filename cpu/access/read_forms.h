// The specialised read forms of the data slots and the first-use read
// selectors that install them. Every form is an argument-less routine on
// X86Operand with the generic read's result; the selectors install one only
// while the state it relies on holds (the accessor set is installed again
// whenever that state changes).
#pragma once

#include "cpu/access/forms.h"
#include "cpu/core/state.h"

// The routine of a read form built here; null for any other form.
X86AccessorFn X86ReadFormRoutine(X86Form form);

// ---- paged forms (legacy paging): record, limit, TLB, memory map, fill
bool MemReadQwordSsPagedBounds();
bool MemReadQwordSsPagedBased();
bool MemReadQwordDsPagedBounds();
bool MemReadQwordDsPagedZeroBase();
bool MemReadQwordDsPagedBased();
bool MemReadQwordSsPagedZeroBase();
bool MemReadQwordSegPagedBounds();
bool MemReadQwordSegPagedZeroBase();
bool MemReadQwordSegPagedBased();
bool MemReadDwordSsPagedBounds();
bool MemReadDwordSsPagedZeroBase();
bool MemReadDwordSsPagedBased();
bool MemReadDwordDsPagedBounds();
bool MemReadDwordDsPagedFlat();
bool MemReadDwordDsPagedBased();
bool MemReadDwordSegPagedBounds();
bool MemReadDwordSegPagedZeroBase();
bool MemReadWordSsPagedBased();
bool MemReadWordDsPagedBounds();
bool MemReadWordDsPagedBased();
bool MemReadWordSegPagedBounds();
bool MemReadWordSegPaged();
bool MemReadByteSsPagedBounds();
bool MemReadByteSsPagedBased();
bool MemReadByteDsPagedBounds();
bool MemReadByteDsPagedBased();
bool MemReadByteSegPaged();
bool MemReadByteSegPagedBounds();
// DS, lower bound 0, base 0 but a limit below 4 GB.
bool MemReadDwordDsPagedZeroBase();
// A page-cache kind other than DS and SS, base not 0.
bool MemReadDwordSegPagedAnyAlign();
// No page-cache kind (a base off a 1 KB bound): neither record nor fill.
bool MemReadByteSegPagedNoCache();
bool MemReadWordSegPagedNoCache();
bool MemReadDwordSegPagedNoCache();
bool MemReadQwordSegPagedNoCache();

// ---- unpaged forms: conventional RAM (Low) or RAM from 1 MB (High) read
// directly, each handing the slot to the other; other memory through the
// memory map
bool MemReadQwordSegUnpagedBasedLow();
bool MemReadQwordSegUnpagedBasedHigh();
bool MemReadDwordSegUnpagedBasedLow();
bool MemReadDwordSegUnpagedBasedHigh();
bool MemReadWordSegUnpagedBasedLow();
bool MemReadWordSegUnpagedBasedHigh();
bool MemReadByteSegUnpagedBasedLow();
bool MemReadByteSegUnpagedBasedHigh();
// A first read in neither range: the limit test, then the memory map.
bool MemReadByteSegUnpagedNoCache();
bool MemReadWordSegUnpagedNoCache();
bool MemReadDwordSegUnpagedNoCache();
bool MemReadQwordSegUnpagedNoCache();
// Bytes through a segment of limit 0xFFFF or 0xFFFFFFFF, in neither range.
bool MemReadByteSegUnpaged16();
bool MemReadByteSegUnpagedNoLimit();

// ---- unpaged flat forms: zero base, a limit covering all of RAM. RAM
// ranges read directly (always inside the limit), the slot handed on as
// the reads move: Low (conventional) and High (from 1 MB), the 64 MB forms
// (Ram64M, the qword HighFast) and their video-window siblings (Vram),
// which read the window through the memory map. Elsewhere the generic
// limit test, then the memory map.
bool MemReadByteUnpagedFlatLow();
bool MemReadByteUnpagedFlatHigh();
bool MemReadByteUnpagedFlatRam64M();
bool MemReadByteVram();
bool MemReadWordUnpagedFlatLow();
bool MemReadWordUnpagedHighFast();
bool MemReadWordUnpagedFlatRam64M();
bool MemReadWordVram();
bool MemReadDwordUnpagedFlatLow();
bool MemReadDwordUnpagedFlatHigh();
bool MemReadDwordUnpagedFlatRam64M();
bool MemReadDwordVram();
bool MemReadQwordUnpagedFlatLow();
bool MemReadQwordUnpagedFlatHigh();
bool MemReadQwordUnpagedHighFast();
bool MemReadQwordUnpagedFlatVram();

// ---- real-mode 64 KB segments wholly in RAM: one limit test, one load
bool MemReadByteSegFast16();
bool MemReadWordSegFast16();
bool MemReadDwordSegFast16();
bool MemReadQwordSegFast16();
// Word forms for a segment wholly in conventional RAM: Fast16B as Fast16
// (another identity), FastBased and FastLimit with the segment's limit.
// Fast32: a 4 GB limit, RAM directly, elsewhere the memory map.
bool MemReadWordSegFast16B();
bool MemReadWordSegFastBased();
bool MemReadWordSegFastLimit();
bool MemReadWordSegFast32();

// ---- system-read slots, paging off: the limit test, then conventional RAM
// and RAM from 1 MB directly, anything else through the memory map
bool MemReadByteUnpagedFlatUnchecked();
bool MemReadByteSegUnpagedBasedUnchecked();
bool MemReadWordUnpagedFlatUnchecked();
bool MemReadWordSegUnpagedBasedUnchecked();
bool MemReadDwordUnpagedFlatUnchecked();
bool MemReadDwordSegUnpagedBasedUnchecked();

// ---- forms no selector installs. The DS forms need legacy paging, DS of
// the DS page-cache kind, lower bound 0 and a readable DS: the first never
// takes a record hit but fills the DS read sub-slot, the second is a twin
// of MemReadDwordDsPagedBased. The qword RAM forms read RAM directly only
// where the generic read would (paging off, the A20 mask open, every
// segment test passed, conventional RAM or RAM from 1 MB) and take the
// generic read anywhere else.
bool MemReadByteDsPagedBasedFillOnly();
bool MemReadDwordDsPagedBasedB();
bool MemReadQwordFlatRamUnchecked();
bool MemReadQwordSegRamUnchecked();

// ---- first-use selectors of the read slots
bool X86ReadSelectByteReal();
bool X86ReadSelectByteProt();
bool X86ReadSelectByteV86();
bool X86ReadSelectWordReal();
bool X86ReadSelectWordProt();
bool X86ReadSelectWordV86();
bool X86ReadSelectDwordReal();
bool X86ReadSelectDwordProt();
bool X86ReadSelectDwordV86();
bool X86ReadSelectQwordReal();
bool X86ReadSelectQwordProt();
bool X86ReadSelectQwordV86();
