// What led to the processor's last shutdown, for the machine's report.
#pragma once

#include "foundation/types.h"

// The vectors whose deliveries failed one after another (oldest first, then
// the fault that ended it) and CS:RIP where the processor stood. count
// counts the shutdowns since the process began, so a reader can tell a
// shutdown from other reset requests.
struct X86ShutdownRecord {
    static constexpr u32 kMaxVectors = 8;
    u32 count = 0;
    u8 vectors[kMaxVectors] = {};
    u32 vectorCount = 0;
    u16 cs = 0;
    u64 rip = 0;
};
const X86ShutdownRecord& X86LastShutdown();
// The delivery notes each vector it fails to deliver; a delivery that
// succeeds starts the chain over. X86EnterShutdown takes the chain.
void X86NoteFailedDelivery(u32 vector);
void X86ClearFailedDeliveries();
