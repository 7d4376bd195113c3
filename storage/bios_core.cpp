// The built-in BIOS device: its vector table, the two callbacks on the
// interrupt bus, the deferred stub installation, Start and Stop, and its
// saved state.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cpu/core/caches.h"
#include "cpu/core/x86_cpu.h"
#include "devices/field_table.h"
#include "devices/rtc_cmos.h"
#include "foundation/state_archive.h"
#include "framework/computer_interface.h"
#include "framework/interrupt_bus.h"
#include "framework/memory_map.h"
#include "framework/port_space.h"
#include "framework/resources.h"
#include "storage/bios_registers.h"
#include "storage/builtin_bios.h"

namespace emu {

using common::CNarrowString;

namespace {

// The frame's 64 pages of 1 KB at D0000h.
constexpr u32 kFrameFirstPage = 0xD0000 >> 10, kFramePages = 64;

// One row of the constructor's table. Offset 0 with no builder marks a vector that has no stub of
// its own: WriteVectorTable points it at the shared IRET and InstallPending passes over it.
struct Provided {
    u8 vector;
    u16 offset;
    CBuiltinBios::StubBuilder builder;
};

// The CPU's generation field: bits 12-15 of the model code.
u32 CpuGeneration() { return (CpuModelCode >> 12) & 0xF; }

}  // namespace

CBuiltinBios::CBuiltinBios() {
    SetName("BIOS");
    // Every vector starts with the default builder, and the rows below then replace it, also with
    // null for 21h and 2Fh.
    for (Vector& v : vectors_) v.builder = BuildDefault;
    const Provided table[] = {
        {0x05, 0xFF54, BuildIret},          {0x08, 0xFEA5, BuildTimer},     {0x09, 0xE987, BuildKeyboard},
        {0x0B, 0xEF57, BuildEndOfInterrupt}, {0x0C, 0xEF57, BuildEndOfInterrupt},
        {0x0E, 0xEF57, BuildEndOfInterrupt}, {0x10, 0xF065, BuildDefault},  {0x11, 0xF84D, BuildCallIret},
        {0x12, 0xF841, BuildCallIret},       {0x13, 0xEC59, BuildDefault},  {0x14, 0xE739, BuildDefault},
        {0x15, 0xF859, BuildDefault},        {0x16, 0xE82E, BuildKeyboardRead},
        {0x17, 0xEFD2, BuildPrinter},        {0x19, 0xE6F2, BuildCallIret}, {0x1A, 0xFE6E, BuildDefault},
        {0x21, 0, nullptr},                  {0x2F, 0, nullptr},            {0x40, 0xEC6D, BuildDefault},
        {0x67, 0xEC90, BuildEms},            {0x70, 0xFE90, BuildRtc},
    };
    for (const Provided& p : table) {
        Vector& v = vectors_[p.vector];
        v.provided = true;
        v.romOffset = p.offset;
        v.builder = p.builder;
        v.preHook = PreNone;
    }
    // These follow the loop because it sets PreNone for each vector in the table and would wipe
    // them out.
    vectors_[0x10].preHook = PreVideo;
    vectors_[0x19].preHook = PreBoot;
    vectors_[0x21].preHook = PreDos;
    vectors_[0x40].preHook = PreFloppy;
}

CBuiltinBios::~CBuiltinBios() { ems_.reset(); }

// ---- set-up ----------------------------------------------------------------------

bool CBuiltinBios::AttachMachine(CDevice* board, CComputerInterface* machine, CDevice* adapter, u32 kind,
                                 CRtcCmos* rtc) {
    // A null board is accepted and keeps ChipsetServes false; a null rtc is tested for in PreBoot.
    board_ = board;
    machine_ = machine;
    adapter_ = adapter;
    videoKind = kind;
    rtc_ = rtc;
    return true;
}

bool CBuiltinBios::AddFloppyDrive(CDiskDrive* drive) {
    // Drives are numbered in the order they are added, and a full table refuses the next one
    // without changing anything.
    if (floppyCount_ >= static_cast<int>(kMaxDrives)) return false;
    floppyDrives_[floppyCount_++] = drive;
    return true;
}

bool CBuiltinBios::AddHardDisk(CDiskDrive* drive) {
    if (hardDiskCount_ >= static_cast<int>(kMaxDrives)) return false;
    hardDisks_[hardDiskCount_++] = drive;
    return true;
}

bool CBuiltinBios::RegisterPostPort() {
    if (!portSpace) return false;
    if (!portSpace->AddWriteTap(kPostPort, this, OnPostWrite)) return false;
    // Set only once the tap is in place, so that Stop removes just what was placed. Start does not
    // place the tap again after a Stop.
    postTapPlaced_ = true;
    return true;
}

// Must run before Start, since InstallVector without force refuses once the device is started. The
// first failure ends the loop and leaves the earlier vectors installed.
bool CBuiltinBios::InstallVectors() {
    for (u32 v = 0; v < kVectorCount; ++v) {
        if (!vectors_[v].provided) continue;
        if ((v == 0x15 || v == 0x70) && !ChipsetServes()) continue;
        if (!InstallVector(v, false)) return false;
    }
    return true;
}

// Before Start this swaps the machine's service hook for the vector with OnServiceCall. Afterwards
// the hooks stay as they are and only a forced call is accepted, which writes the stub into memory
// at the vector's own ROM address.
bool CBuiltinBios::InstallVector(u32 vector, bool force) {
    if (vector >= kVectorCount || !vectors_[vector].provided) return false;
    Vector& v = vectors_[vector];
    if (started) {
        if (!force) return false;
        // The stubs are due again at the next boot interrupt, even if the address check below
        // refuses this one.
        installPending = true;
        const u64 position = static_cast<u64>(v.romSegment) * 16 + v.romOffset;
        if (position == 0 || v.romOffset == 0) return false;
        u64 at = position;
        v.builder(this, vector, &at);
    } else {
        // The name is hexadecimal without leading zeros, EmuInt5 or EmuInt13, and even eight
        // digits fit the 16 bytes. An entry of that name must already exist, because a failed
        // Remove ends the call.
        char name[16];
        std::snprintf(name, sizeof name, "EmuInt%X", static_cast<unsigned>(vector));
        if (!resources || !resources->Remove(name)) return false;
        if (!resources->AddServiceHooks(name, false, vector, 1, OnServiceCall)) return false;
    }
    v.hookEnabled = true;
    return true;
}

// The two directions differ: on enables every vector, while off leaves those the BIOS does not
// provide as they were.
void CBuiltinBios::SetAllHooks(bool on) {
    for (Vector& v : vectors_) {
        if (on) v.hookEnabled = true;
        else if (v.provided) v.hookEnabled = false;
    }
}

bool CBuiltinBios::SetInterruptHook(u32 vector, bool on) {
    if (vector >= kVectorCount) return false;
    // Switching off a vector that is not provided counts as done, but its flag is left alone.
    if (!on && !vectors_[vector].provided) return true;
    vectors_[vector].hookEnabled = on;
    return true;
}

void CBuiltinBios::NoteGuestPacketCommand() {
    if (bootCountdown == 0) return;
    bootCountdown = 0;
    // The CPU's redirection flag and this device's copy are cleared together, because LoadState
    // refuses a state in which they differ.
    if (computer && computer->GetMainCpu()) X86DisketteRedirect = 0;
    floppyRedirect = false;
}

// Model code 2000h gives generation 2 and passes if a board is attached; 1000h does not.
bool CBuiltinBios::ChipsetServes() const { return board_ != nullptr && CpuGeneration() > 1; }

// ---- guest RAM -----------------------------------------------------------------------

u8* CBuiltinBios::RamAt(u64 position, u32 length) const {
    const u64 size = g_memoryTables.ramSize;
    // Subtracting from the size avoids a wrap in position + length, and testing size < length
    // first keeps that subtraction from going below zero. With 100000h bytes of RAM and length 4,
    // the last accepted position is FFFFCh.
    if (!g_memoryTables.ramBase || size < length || position > size - length) return nullptr;
    return g_memoryTables.ramBase + position;
}

bool CBuiltinBios::PutBytes(u64 position, const u8* bytes, u32 length) {
    u8* at = RamAt(position, length);
    if (!at) return false;
    std::memcpy(at, bytes, length);
    return true;
}

void CBuiltinBios::WriteVectorTable() {
    u8* table = RamAt(0, kVectorCount * 4);
    if (!table) return;
    for (u32 v = 0; v < kVectorCount; ++v) {
        const Vector& entry = vectors_[v];
        // A vector without an own routine, or with its hook off, gets the shared IRET, so an
        // interrupt through it returns at once instead of running into stray bytes.
        const bool own = entry.romOffset != 0 && entry.hookEnabled;
        const u16 offset = own ? entry.romOffset : kIretOffset;
        const u16 segment = entry.romSegment;
        // An entry is offset then segment, each low byte first: INT 13h sits at 4Ch and begins 59h
        // ECh when its hook is on.
        const u8 bytes[4] = {static_cast<u8>(offset), static_cast<u8>(offset >> 8), static_cast<u8>(segment),
                             static_cast<u8>(segment >> 8)};
        std::memcpy(table + v * 4, bytes, 4);
    }
    const u8 iret = 0xCF;
    PutBytes(static_cast<u64>(kRomSegment) * 16 + kIretOffset, &iret, 1);
}

// Builds the stubs where the guest's vector table points now, not at the offsets of the
// constructor, since firmware may have moved the vectors after Start. Vectors that are off, not
// provided or without a builder are passed over.
void CBuiltinBios::InstallPending() {
    installPending = false;
    for (u32 v = 0; v < kVectorCount; ++v) {
        const Vector& entry = vectors_[v];
        if (!entry.hookEnabled || !entry.provided || !entry.builder) continue;
        u64 position = kEmsEntry;
        // INT 67h has a fixed entry point, so its place does not depend on the table.
        if (v != 0x67) {
            const u8* slot = RamAt(v * 4, 4);
            if (!slot) continue;
            // The bytes 59h ECh 00h F0h give F000h * 16 + EC59h = FEC59h. An entry of all zeros
            // yields position 0 and is skipped below.
            position = static_cast<u64>(slot[2] | slot[3] << 8) * 16 + (slot[0] | slot[1] << 8);
        }
        if (position == 0) continue;
        entry.builder(this, v, &position);
    }
    // The stubs may have overwritten code that was already translated, and the old translation
    // would otherwise keep running.
    DropTranslatedCode();
}

void CBuiltinBios::DropTranslatedCode() {
    CCpuInterface* cpu = computer ? computer->GetMainCpu() : nullptr;
    if (cpu) cpu->InvalidateAllCode();
    Charge(kCyclesPerCodeDrop);
}

// ---- callbacks ---------------------------------------------------------------------

bool CBuiltinBios::OnServiceCall(void* context, u32 vector, u32, u32, CCpuInterface* cpu, u64* cycles) {
    // The context arrives as a CDevice pointer, so it goes back through that type first; a direct
    // cast could miss the offset of the base class.
    auto* bios = static_cast<CBuiltinBios*>(static_cast<CDevice*>(context));
    u64 spare = 0;
    // A caller without a cycle counter gets a local one, so the code below can write through the
    // pointer unchecked.
    if (!cycles) cycles = &spare;
    if (vector >= kVectorCount || !cpu || !dynamic_cast<CX86CpuCore*>(cpu)) {
        *cycles = 0;
        return false;
    }
    // INT 40h is served even with its hook off, unlike the other vectors.
    if (vector != 0x40 && !bios->vectors_[vector].hookEnabled) {
        *cycles = 0;
        return false;
    }
    // workCycles_ is a running total, so the difference is the cost of this call. Service calls
    // made inside it that come back here are included, which is why the boot code can drop the
    // counts it gets from them.
    const u64 before = bios->workCycles_;
    const bool handled = bios->Dispatch(vector);
    *cycles += bios->workCycles_ - before;
    return handled;
}

// Runs for each interrupt before the vector table is used. True means the pre-hook dealt with it;
// false lets it go on to the guest's or the BIOS's own handler.
bool CBuiltinBios::OnInterrupt(void* context, u32 vector, u32, u32, CCpuInterface* cpu, u64* cycles) {
    auto* bios = static_cast<CBuiltinBios*>(context);
    if (vector >= kVectorCount) return false;
    // Waiting stubs are built at the first INT 19h, or already at INT 13h unless firmwareLayout is
    // 2.
    if (bios->installPending && (vector == 0x19 || (vector == 0x13 && bios->firmwareLayout != 2)))
        bios->InstallPending();
    const PreHook hook = bios->vectors_[vector].preHook;
    const u64 before = bios->workCycles_;
    const bool taken = hook && hook(bios, vector);
    const u64 charged = bios->workCycles_ - before;
    if (taken && cycles) {
        *cycles = charged;
    } else if (!taken && cpu && charged) {
        // The interrupt goes on through the vector table at its own cost.
        cpu->ConsumeCycles(static_cast<i32>(std::min<u64>(charged, 0x7FFFFFFF)));
    }
    return taken;
}

bool CBuiltinBios::Dispatch(u32 vector) {
    // Each case must leave through break: a return inside the switch would skip the call that
    // lifts the suspension.
    if (computer) computer->SetSuspended(true);
    bool handled = false;
    switch (vector) {
    case 0x05:
    case 0x0B:
    case 0x0C:
    case 0x0E:
    // These vectors are claimed without any work.
    case 0x17: handled = true; break;
    case 0x08: handled = TimerTick(); break;
    case 0x09: handled = KeyboardInterrupt(); break;
    case 0x10: handled = VideoService(); break;
    case 0x11:
        // Equipment word 410h and memory size 413h are read from guest RAM, so a change the guest
        // makes there shows in the answer.
        X86Gpr[kRegRax] = bios::ReadWord(0x410);
        handled = true;
        break;
    case 0x12:
        bios::SetWord(kRegRax, bios::ReadWord(0x413));
        handled = true;
        break;
    case 0x13:
    // DiskService gets the vector because both interrupts share it.
    case 0x40: handled = DiskService(vector); break;
    case 0x14: handled = SerialService(); break;
    case 0x15: handled = SystemService(); break;
    case 0x16: handled = KeyboardService(); break;
    case 0x19: handled = BootService(); break;
    case 0x1A: handled = TimeOfDay(); break;
    case 0x67:
        handled = ems_ && ems_->Service();
        // The count is taken and zeroed in one step, so each walk is charged once, also when the
        // service failed.
        if (ems_) Charge(std::exchange(ems_->entriesWalked, 0) * kCyclesPerEmsEntry);
        break;
    case 0x70: handled = ChipsetServes(); break;
    default: break;
    }
    if (computer) computer->SetSuspended(false);
    return handled;
}

bool CBuiltinBios::VideoService() {
    // Passed anew on each call, so a change of videoKind reaches the video code without a restart.
    if (videoAdapter_) video_.SetContext({portSpace, videoAdapter_, videoKind});
    // Accesses of the BIOS's own texts between calls are not the guest's.
    video_.TakeAccesses();
    const bool handled = videoService_ && videoService_(videoContext_);
    Charge(video_.TakeAccesses() * kCyclesPerVideoAccess);
    return handled;
}

// ---- the EMS page frame ---------------------------------------------------------------

bool CBuiltinBios::ReadFrame(void* context, u32 low, u32, i8 size, void* buffer, bool) {
    auto* bios = static_cast<CBuiltinBios*>(context);
    // Without EMS memory, as after Stop, the access is reported as not handled.
    return bios->ems_ && bios->ems_->Read(low, size, buffer);
}

bool CBuiltinBios::WriteFrame(void* context, u32 low, u32, i8 size, const void* buffer) {
    auto* bios = static_cast<CBuiltinBios*>(context);
    return bios->ems_ && bios->ems_->Write(low, size, buffer);
}

// ---- lifecycle ---------------------------------------------------------------------------

bool CBuiltinBios::Start(int* value) {
    const bool ok = CDevice::Start(value);
    if (!ok) return false;
    bootCountdown = 0;
    flushOnBoot = false;
    // The stubs are not written here but wait for the first boot interrupt, when InstallPending
    // reads the table as it then stands.
    installPending = true;
    postCode = 0;
    diskMode = 0;
    bpch = 0;
    postCodeBias = 0;
    firmwareLayout = 0;

    ems_ = std::make_unique<CEmsMemory>();
    // The INT 67h hook decides whether there is expanded memory, so it must be set before Start.
    // With the hook off the size is 0 and the page frame's addresses are left to the memory map.
    if (vectors_[0x67].hookEnabled) {
        ems_->Initialise(8);
        if (!memoryMap || !memoryMap->SetPageAccess(3, kFrameFirstPage, kFramePages) ||
            !memoryMap->SetPageHandlers(kFrameFirstPage, kFramePages, this, ReadFrame, WriteFrame))
            return false;
        // Reached only when both memory-map calls succeeded, so Stop does not clear handlers that
        // were never placed.
        framePlaced_ = true;
    } else {
        ems_->Initialise(0);
    }

    WriteVectorTable();
    if (interruptBus) {
        // All vectors are hooked, not just the provided ones, and Stop has to clear the same
        // range.
        for (u32 v = 0; v < kVectorCount; ++v) interruptBus->SetInterruptHook(v, this, OnInterrupt);
        hooksPlaced_ = true;
    }
    matcherActive = true;
    guestKind = 0;
    candidate_ = 0;
    matchText_ = nullptr;
    return ok;
}

void CBuiltinBios::Stop() {
    // The handlers go before ems_ is released, because they reach it through this object. Each
    // flag is cleared after use, so a second Stop has nothing left to undo.
    if (framePlaced_ && memoryMap) {
        memoryMap->ClearPageReadHandler(kFrameFirstPage, kFramePages, this, ReadFrame);
        memoryMap->ClearPageWriteHandler(kFrameFirstPage, kFramePages, this, WriteFrame);
    }
    framePlaced_ = false;
    if (hooksPlaced_ && interruptBus)
        for (u32 v = 0; v < kVectorCount; ++v) interruptBus->ClearInterruptHook(v, this, OnInterrupt);
    hooksPlaced_ = false;
    if (postTapPlaced_ && portSpace) portSpace->RemoveWriteTap(kPostPort, this, OnPostWrite);
    postTapPlaced_ = false;
    ems_.reset();
    CDevice::Stop();
}

// ---- state ------------------------------------------------------------------------------

namespace {

// A plain copy of the saved fields, which lets LoadState check values before the device takes them
// over. SaveState fills it by position, so the member order here and the list there must change
// together.
struct BiosRecord {
    bool installPending;
    u8 postCode;
    u32 diskMode;
    u32 firmwareLayout;
    u8 bpch;
    bool floppyRedirect;
    bool dmod;
    i32 postCodeBias;
    bool matcherActive;
    u32 guestKind;
    u8 bootCountdown;
    bool flushOnBoot;
    u8 emsMegabytes;
};

#define F(tag, kind, m) ZAN_FIELD(BiosRecord, tag, kind, m, 0)
// The tags are what a saved state is searched by; renaming one makes LoadState refuse older
// states.
constexpr fields::Field kBiosFields[] = {
    ZAN_VERSION(),         F("CAPN", Bool, installPending), F("CODP", U8, postCode),
    F("DRCM", U8, diskMode), F("PMOD", U8, firmwareLayout),   F("BPCH", U8, bpch),
    F("RD40", Bool, floppyRedirect), F("DMOD", Bool, dmod),   F("PSCD", I32, postCodeBias),
    F("DKIB", Bool, matcherActive), F("DKAB", U8, guestKind), F("DCDB", U8, bootCountdown),
    F("CPDM", Bool, flushOnBoot), F("EMM", U8, emsMegabytes),
};
#undef F

}  // namespace

bool CBuiltinBios::SaveState(common::CStateArchive* archive) {
    if (!CDevice::SaveState(archive)) return false;
    // The size in bytes becomes whole megabytes: 800000h gives 8. Zero also means that no EMS
    // section follows, which LoadState relies on.
    const u8 megabytes = ems_ ? static_cast<u8>(ems_->size >> 20) : 0;
    const BiosRecord record{installPending, postCode,      diskMode,   firmwareLayout, bpch,
                            floppyRedirect, dmod,          postCodeBias, matcherActive, guestKind,
                            bootCountdown,  flushOnBoot,   megabytes};
    if (!fields::Save(archive, kBiosFields, &record, nullptr)) return false;
    if (megabytes == 0) return true;
    return archive->BeginSection("EMM_X86") && ems_->SaveState(archive) && archive->EndSection("EMM_X86");
}

// Must run after Start, which creates ems_ and fixes its size. Values are read into a record and
// checked first, so a refused field leaves this class's own members unchanged.
bool CBuiltinBios::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    BiosRecord record{};
    if (const char* bad = fields::LoadValues(archive, kBiosFields, &record)) {
        ReportError("[ERROR] BIOS state: field \"%s\" is missing or refused", bad);
        return false;
    }
    const u8 megabytes = ems_ ? static_cast<u8>(ems_->size >> 20) : 0;
    if (record.bootCountdown > 3) {
        ReportError("[ERROR] BIOS state: \"DCDB\" is %d", static_cast<int>(record.bootCountdown));
        return false;
    }
    // The size belongs to the running configuration and is not changed to suit the state; a
    // mismatch is refused.
    if (record.emsMegabytes != megabytes) {
        ReportError("[ERROR] BIOS state: EMS of %d MB, running %d MB", static_cast<int>(record.emsMegabytes),
                    static_cast<int>(megabytes));
        return false;
    }
    // The CPU's copy of the floppy redirection is loaded before this device.
    if (record.floppyRedirect != (X86DisketteRedirect != 0)) {
        ReportError("[ERROR] BIOS state: \"RD40\" differs from the CPU's \"HIFD\"");
        return false;
    }
    // The EMS contents are read last, after the other checks, so a state refused earlier does not
    // overwrite them.
    if (megabytes != 0) {
        if (!archive->ExpectBegin("EMM_X86") || !ems_->LoadState(archive) || !archive->ExpectEnd("EMM_X86")) {
            ReportError("[ERROR] BIOS state: the EMS section is refused");
            return false;
        }
    }
    installPending = record.installPending;
    postCode = record.postCode;
    diskMode = record.diskMode;
    firmwareLayout = record.firmwareLayout;
    bpch = record.bpch;
    floppyRedirect = record.floppyRedirect;
    dmod = record.dmod;
    postCodeBias = record.postCodeBias;
    matcherActive = record.matcherActive;
    guestKind = record.guestKind;
    bootCountdown = record.bootCountdown;
    flushOnBoot = record.flushOnBoot;
    // The matcher's progress is not saved, so it starts afresh and holds no pointer from before
    // the load.
    candidate_ = 0;
    matchText_ = nullptr;
    return true;
}

}  // namespace emu
