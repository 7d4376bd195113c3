/*
 * Answers the commands that reach the keyboard through the 8042 controller. HandleByte takes
 * command and parameter from the controller's input word, updates the small State and hands its
 * answer back through Reply. Start and the commands F5, F6 and FF share ResetKeyboard, which does
 * not touch the scanning switch, so callers that need a certain setting store it afterwards.
 */
#include "devices/ps2_keyboard.h"

#include <vector>

#include "devices/field_table.h"
#include "devices/i8042.h"

namespace emu {

namespace {

using S = CPs2Keyboard::State;

const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD(S, "ENSC", Bool, scanning, 1),
    ZAN_FIELD(S, "SCAS", U8, scanSet, 2),
    ZAN_FIELD(S, "AREP", U8, typematic, 0x2A),
};

// Characters per second by the low five bits of the typematic byte.
constexpr u8 kRates[32] = {30, 26, 24, 22, 20, 18, 17, 16, 15, 12, 10, 9, 9, 9, 8, 8,
                           7,  7,  7,  6,  5,  5,  5,  4,  4,  4,  3, 3, 3, 2, 2, 2};
constexpr i32 kDelayStep = 612;  // 250 ms of the controller's 2450 Hz ticks

}  // namespace

CPs2Keyboard::CPs2Keyboard(CKbc8042* controller) : controller_(controller) {
    SetName("KBS");
    fields::Reset(kFields, &s_);
}

CPs2Keyboard::~CPs2Keyboard() = default;

bool CPs2Keyboard::Start(int* value) {
    if (!CDevice::Start(value)) return false;
    // Forced off the default so that the reset below applies it.
    s_.typematic = 0;
    ResetKeyboard();
    s_.scanning = 1;
    return true;
}

bool CPs2Keyboard::SaveState(common::CStateArchive* archive) {
    return CDevice::SaveState(archive) && fields::Save(archive, kFields, &s_, nullptr);
}

bool CPs2Keyboard::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    // Loads into a copy, so that a field that fails leaves the running state as it was.
    State loaded = s_;
    if (!fields::Load(archive, kFields, &loaded, nullptr, nullptr, this)) return false;
    s_ = loaded;
    return true;
}

bool CPs2Keyboard::ListRegisters(common::CStringListBase* list, bool, int) {
    fields::Dump(kFields, &s_, nullptr, list);
    return true;
}

void CPs2Keyboard::ResetKeyboard() {
    controller_->EmptyKeyboardQueue();
    s_.scanSet = 2;
    SetTypematic(0x2A);
}

void CPs2Keyboard::SetTypematic(u8 value) {
    if (value == s_.typematic) return;
    s_.typematic = value;
    // Bits 5-6 choose the delay, bits 0-4 the rate. For 2Ah that is (1 + 1) * 612 = 1224 ticks,
    // about half a second, and kRates[10] = 10 characters per second, a period of 245 ticks.
    controller_->SetTypematicTiming((((value >> 5) & 3) + 1) * kDelayStep, CKbc8042::kTickRate / kRates[value & 0x1F]);
}

void CPs2Keyboard::Reply(u64 bytes, int count) { controller_->MoveToOutput(bytes, count, CKbc8042::kSourceKeyboard); }

bool CPs2Keyboard::HandleByte(bool firstPass) {
    const u32 word = controller_->inputWord();
    const u8 command = static_cast<u8>(word);
    const u8 parameter = static_cast<u8>(word >> 8);
    if (firstPass) {
        // These commands take a parameter: the first pass only acknowledges the command byte and
        // flags the wait for the next one. The work is left to the second pass.
        if (command == 0xED || command == 0xF0 || command == 0xF3) {
            Reply(0xFA, 1);
            controller_->SetInputFlags(CKbc8042::kFirstParameter);
        }
        return true;
    }
    switch (command) {
    case 0xED:
        Reply(0xFA, 1);
        return true;
    case 0xEE:
        Reply(0xEE, 1);
        return true;
    case 0xF0:
        // A set above 3 is answered with FE and the flag is raised again, so the command waits for
        // another parameter. 0 is acknowledged but leaves the stored set alone.
        if (parameter > 3) {
            Reply(0xFE, 1);
            controller_->SetInputFlags(CKbc8042::kFirstParameter);
            return false;
        }
        Reply(0xFA, 1);
        if (parameter != 0) s_.scanSet = parameter;
        return true;
    case 0xF2:
        // Replies are packed low byte first: FA, AB, then 83, or 41 when bit 6 of the command byte
        // turns scan-code translation on.
        Reply((controller_->GetState().commandByte & 0x40) ? 0x41ABFA : 0x83ABFA, 3);
        return true;
    case 0xF3:
        SetTypematic(parameter);
        Reply(0xFA, 1);
        return true;
    case 0xF4:
        controller_->EmptyKeyboardQueue();
        s_.scanning = 1;
        Reply(0xFA, 1);
        return true;
    case 0xF5:
        ResetKeyboard();
        s_.scanning = 0;
        Reply(0xFA, 1);
        return true;
    case 0xF6:
        ResetKeyboard();
        s_.scanning = 1;
        Reply(0xFA, 1);
        return true;
    case 0xFE:
        Reply(controller_->GetState().lastRead, 1);
        return true;
    case 0xFF:
        ResetKeyboard();
        Reply(0xAAFA, 2);
        return true;
    default:
        // Below EDh there are no keyboard commands, hence FE (resend); the remaining codes are
        // acknowledged without effect.
        Reply(command < 0xED ? 0xFE : 0xFA, 1);
        return true;
    }
}

}  // namespace emu
