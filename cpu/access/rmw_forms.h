// The read-modify-write pairs the selectors install outside 64-bit code
// and PAE paging: a read half and the write half that consumes its target,
// put in the segment's two slots of one width together.
//
// The read half serves a segment with a page-cache kind from the RMW page
// cache (a hit needs the kind's entry of the offset's granule under the
// segment's generation, the access inside the granule) and a segment
// without one, inside its bounds, from plain RAM through an RMW-TLB hit
// (paging on) or the address mask (paging off). Either way it writes the
// physical address (both halves) and the cache entry of the target; a
// segment without a kind also reads a page one device serves for reading
// and writing through its handler. Every other access (a cache miss, a
// fault, a TLB miss, a page crossing, ROM, the megabyte directory, 64-bit
// code, PAE, alignment checking, the generic forms forced) is the checked
// read half's, which fills the cache entry where the page allows.
//
// The write half stores through the remembered cache entry (plain RAM or a
// device page) or by the page of the remembered physical address as the
// store finds it ((flags & 0xAA) == 0x02 into RAM, 0x0A through the
// device's handler), and hands every other target (translated code, a
// crossing operand, a page above 4 GB) to the generic write half. It never
// translates an address itself.
#pragma once

#include "cpu/access/forms.h"
#include "foundation/types.h"

bool MemRmwReadByteSegCached();
bool MemRmwReadWordSegCached();
bool MemRmwReadDwordSegCached();
bool MemRmwWriteByteSegCached();
bool MemRmwWriteWordSegCached();
bool MemRmwWriteDwordSegCached();

// The dword read half at DS with legacy paging, from the RMW page cache of
// DS's kind; no selector installs it. Its write half is the cached one.
bool MemRmwReadDwordDsPagedBasedB();

// The routine of an RMW form; null for any other form.
X86AccessorFn X86RmwFormRoutine(X86Form form);
// Whether the RMW selectors may install the pairs now: not forced generic,
// not 64-bit code, not PAE paging.
bool X86RmwFormsFit();
