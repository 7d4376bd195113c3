// Two observers of the guest: the matcher of a few boot texts printed
// through INT 10h, whose result goes to the RTC, and the POST code port 80h,
// whose byte writes a tap sees while the DMA page register keeps the port.
#include <string>

#include "cpu/core/state.h"
#include "devices/i8042.h"
#include "devices/rtc_cmos.h"
#include "framework/memory_map.h"
#include "storage/bios_registers.h"
#include "storage/builtin_bios.h"

namespace emu {

using namespace bios;

namespace {

// The characters that must follow a trigger are the text read from its end.
struct Trigger {
    u32 family;  // 0 = any family other than 10h and 20h
    char trigger;
    const char* text;
    u32 candidate;
};
constexpr Trigger kTriggers[] = {
    {0x10, 'M', "lade", 0x18}, {0x10, 'v', "5.4", 0x15},  {0x10, '6', "P00.", 0x17},
    {0x20, 'e', "nertag", 0x24}, {0, 'A', "draw", 0x10}, {0, '9', "A 6", 0x20},
};

}  // namespace

void CBuiltinBios::FeedMatcher(u8 c) {
    if (candidate_ != 0) {
        if (c == static_cast<u8>(matchText_[matchIndex_])) {
            if (matchIndex_ > 0) {
                --matchIndex_;
                return;
            }
            guestKind = candidate_;
            candidate_ = 0;
            matcherActive = (guestKind & 0x0F) == 0;
            if (!matcherActive) {
                if (rtc_) rtc_->SetGuestOsKind(static_cast<int>(guestKind));
                return;
            }
        } else {
            candidate_ = 0;
        }
    }
    u32 family = guestKind & 0xF0;
    if (family != 0x10 && family != 0x20) family = 0;
    for (const Trigger& t : kTriggers) {
        if (t.family != family || static_cast<u8>(t.trigger) != c) continue;
        matchText_ = t.text;
        matchIndex_ = static_cast<u8>(std::char_traits<char>::length(t.text) - 1);
        candidate_ = t.candidate;
        return;
    }
}

bool CBuiltinBios::PreVideo(CBuiltinBios* bios, u32) {
    switch (AH()) {
    case 0x00:
        if (bios->memoryMap) bios->memoryMap->SetPageAccess(3, 0xA0000 >> 10, 128);
        break;
    case 0x09:
    case 0x0E:
        if (bios->matcherActive) bios->FeedMatcher(AL());
        break;
    default: break;
    }
    return false;
}

bool CBuiltinBios::OnPostWrite(void* context, u32, u32 size, const void* in) {
    auto* bios = static_cast<CBuiltinBios*>(context);
    if (size != 1) return false;
    const u8 value = *static_cast<const u8*>(in);
    const i32 x = value + bios->postCodeBias;
    if (bios->board_) {
        switch (bios->boardCode_) {
        case 1:
        case 3:
        case 4: CpuCodeCacheBiosFlag = x == 0x09 ? 1 : 0; break;
        case 2: CpuCodeCacheBiosFlag = x >= 0x05 && x <= 0x0B ? 1 : 0; break;
        case 17: X86HaltRepeatCount = x == 0xC1 ? 1 : 0; break;
        default: break;
        }
    }
    bios->postCode = value;
    if (bios->keyboard_) bios->keyboard_->SetPost87Flag(value == 0x87);
    return true;
}

}  // namespace emu
