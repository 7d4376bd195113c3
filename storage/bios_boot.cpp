// INT 19h of the built-in BIOS: the banner, the boot sector of the first
// floppy or else the first hard disk read to 0000h:7C00h through its own
// disk service, and the pre-hook every guest INT 19h passes.
#include "cpu/core/caches.h"
#include "devices/rtc_cmos.h"
#include "framework/computer_interface.h"
#include "framework/cpu_interface.h"
#include "framework/drive_manager.h"
#include "framework/interrupt_bus.h"
#include "storage/bios_registers.h"
#include "storage/builtin_bios.h"

namespace emu {

using namespace bios;

void CBuiltinBios::PrintText(const char* text, bool newline) {
    if (!interruptBus) return;
    // The service calls below overwrite AX and BX for each character, so both registers are put
    // back at the end and printing leaves the caller's values intact. A null text with newline set
    // prints just the line end.
    const u64 rax = X86Gpr[kRegRax], rbx = X86Gpr[kRegRbx];
    auto put = [&](u8 c) {
        SetAH(0x0E);
        SetHigh(kRegRbx, 0);
        SetAL(c);
        u64 cycles = 0;
        interruptBus->CallServiceHook(0x10, 0, 0, &cycles);
    };
    if (text)
        for (const char* p = text; *p; ++p) put(static_cast<u8>(*p));
    if (newline) {
        put(0x0D);
        put(0x0A);
    }
    X86Gpr[kRegRax] = rax;
    X86Gpr[kRegRbx] = rbx;
}

void CBuiltinBios::ShowBanner() {
    if (interruptBus) {
        // AH 00h sets the video mode and AL 03h picks 80x25 colour text, which also clears the
        // screen before the banner.
        SetWord(kRegRax, 0x0003);
        u64 cycles = 0;
        interruptBus->CallServiceHook(0x10, 0, 0, &cycles);
    }
    PrintText("ZAN x86 BIOS v.0.10 (15/12/2013)", true);
    PrintText(nullptr, true);
    // With the INT 10h hook off, another video BIOS may be in charge, so no emulation line is
    // shown; a videoKind other than 0 or 2 has none either.
    if (!vectors_[0x10].hookEnabled) return;
    const char* line = videoKind == 0 ? "CGA Video BIOS Emulation" : videoKind == 2 ? "VGA Video BIOS Emulation" : nullptr;
    if (!line) return;
    PrintText(line, true);
    PrintText(nullptr, true);
}

void CBuiltinBios::JumpTo7C00() {
    X86LoadCodeSegment(X86SegCs, 0);
    X86Rip = 0x7C00;
    // Address caches and segment accessors may still reflect the old code segment, so they are
    // renewed after CS and RIP change.
    X86InvalidateLinearPageCaches(false);
    X86RefreshSegmentAccessors();
}

bool CBuiltinBios::BootFrom(int kind, const char* text, u8 drive) {
    if (!driveManager) return false;
    const DriveKind which = kind == 0 ? DriveKind::kFloppy : DriveKind::kHardDisk;
    CDriveSlot* slot = driveManager->GetSlot(which, 0);
    // A slot without an accepted, latched medium is passed over silently, and BootService goes on
    // to the next drive.
    if (!slot || !slot->accepted || !slot->latched) return false;
    PrintText(text, false);
    // INT 13h function 02h reads one sector: CX 0001h is cylinder 0, sector 1, DH is head 0, DL
    // the drive, and ES:BX the target 0000h:7C00h.
    SetWord(kRegRax, 0x0201);
    SetWord(kRegRdx, drive);
    SetWord(kRegRcx, 0x0001);
    LoadRealSegment(X86SegEs, 0);
    SetWord(kRegRbx, 0x7C00);
    u64 cycles = 0;
    const bool handled = interruptBus && interruptBus->CallServiceHook(0x13, 0, 0, &cycles);
    // Success needs all three: the hook took the call, AH holds status 0 and carry is clear.
    if (handled && AH() == 0 && !Carry()) {
        PrintText("Ok!", true);
        PrintText(nullptr, true);
        // The boot sector starts with BX just past itself.
        SetWord(kRegRbx, 0x7E00);
        JumpTo7C00();
        return true;
    }
    PrintText("Error!", true);
    PrintText(nullptr, true);
    return false;
}

bool CBuiltinBios::BootService() {
    ShowBanner();
    if (BootFrom(0, "Loading OS from FLOPPY disk... ", 0x00)) return true;
    if (BootFrom(1, "Loading OS from HARD disk... ", 0x80)) return true;
    PrintText("Insert bootable floppy/hard disk to drive A/C and reset...", true);
    PrintText(nullptr, true);
    // CLI; HLT
    WriteWord(0x7C00, 0xF4FA);
    JumpTo7C00();
    return false;
}

bool CBuiltinBios::PreBoot(CBuiltinBios* bios, u32) {
    // A nonzero countdown marks the boot phase, which NoteGuestPacketCommand ends early when the
    // guest sends a packet itself.
    bios->bootCountdown = 2;
    bios->matcherActive = false;
    if (bios->rtc_) bios->rtc_->SetGuestOsKind(static_cast<int>(bios->guestKind));
    bool flush = false;
    // Leaving one-element mode flushes in any case; otherwise only a waiting flushOnBoot does.
    // Either way the request is used up, so the next INT 19h does not flush again for it.
    if (X86OneElementMode) {
        X86OneElementMode = 0;
        if (bios->flushOnBoot) {
            bios->flushOnBoot = false;
            X86DosModeFlag = 1;
        }
        flush = true;
    } else if (bios->flushOnBoot) {
        bios->flushOnBoot = false;
        X86DosModeFlag = 1;
        flush = true;
    }
    if (flush) {
        bios->DropTranslatedCode();
        X86InvalidateLinearPageCaches(false);
    }
    // False lets the interrupt go on to its normal handler.
    return false;
}

}  // namespace emu
