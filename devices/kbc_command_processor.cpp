#include "devices/kbc_command_processor.h"

#include <algorithm>
#include <vector>

#include "devices/field_table.h"
#include "devices/i8042.h"

namespace emu {

namespace {

using S = CKbcCommandProcessor::State;

const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD(S, "ENKB", Bool, selfTested, 0),
    ZAN_FIELD(S, "IRAM", Block, ram, 0),
};

constexpr u8 kCommandByteIndex = 0x20;

}  // namespace

CKbcCommandProcessor::CKbcCommandProcessor(CKbc8042* controller) : controller_(controller) {
    SetName("KBS");
    fields::Reset(kFields, &s_);
}

CKbcCommandProcessor::~CKbcCommandProcessor() = default;

bool CKbcCommandProcessor::Start(int* value) {
    if (!CDevice::Start(value)) return false;
    fields::Reset(kFields, &s_);
    // Commands 00h-1Fh and 40h-5Fh address RAM 20h-3Fh until the guest moves
    // this base.
    s_.ram[0x2B] = 0x20;
    return true;
}

bool CKbcCommandProcessor::SaveState(common::CStateArchive* archive) {
    return CDevice::SaveState(archive) && fields::Save(archive, kFields, &s_, nullptr);
}

bool CKbcCommandProcessor::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    State loaded = s_;
    if (!fields::Load(archive, kFields, &loaded, nullptr, nullptr, this)) return false;
    s_ = loaded;
    return true;
}

bool CKbcCommandProcessor::ListRegisters(common::CStringListBase* list, bool, int) {
    fields::Dump(kFields, &s_, nullptr, list);
    return true;
}

u8 CKbcCommandProcessor::RamIndex(u8 command) const {
    return static_cast<u8>(((command & 0x1F) + s_.ram[0x2B]) & 0x7F);
}

void CKbcCommandProcessor::Reply(u8 value) { controller_->MoveToOutput(value, 1, CKbc8042::kSourceController); }

bool CKbcCommandProcessor::Execute(bool firstPass) {
    CKbc8042& kbc = *controller_;
    const u32 word = kbc.inputWord();
    const u8 command = static_cast<u8>(word);
    const u8 parameter = static_cast<u8>(word >> 8);
    const bool takesParameter = (command >= 0x40 && command <= 0x7F) || (command >= 0xD1 && command <= 0xD4);
    if (firstPass) {
        if (takesParameter) {
            kbc.SetInputFlags(CKbc8042::kFirstParameter);
        } else if ((command >= 0x80 && command <= 0x9F) || command == 0xA2 || command == 0xA3 ||
                   (command >= 0xB0 && command <= 0xBF) || (command >= 0xC1 && command <= 0xC9) ||
                   (command >= 0xCB && command <= 0xCF) || (command >= 0xE1 && command <= 0xEF)) {
            Reply(0xFA);
        }
        return true;
    }
    const State& s = s_;
    if (command < 0x20) {
        const u8 index = RamIndex(command);
        Reply(index == kCommandByteIndex ? kbc.GetState().commandByte : s.ram[index]);
        return true;
    }
    if (command == 0x20) {
        Reply(kbc.GetState().commandByte);
        return true;
    }
    if (command < 0x40) {
        Reply(s.ram[command]);
        return true;
    }
    if (command < 0x60) {
        const u8 index = RamIndex(command);
        if (index == kCommandByteIndex)
            kbc.WriteCommandByte(parameter);
        else
            s_.ram[index] = parameter;
        return true;
    }
    if (command == 0x60) {
        kbc.WriteCommandByte(parameter);
        return true;
    }
    if (command < 0x80) {
        s_.ram[command - 0x40] = parameter;
        return true;
    }
    switch (command) {
    case 0xA1:
    case 0xAF:
        Reply(0x10);
        return true;
    case 0xA4:
        Reply(0xF1);
        return true;
    case 0xA5:
    case 0xA6:
        Reply(0xFE);
        return true;
    case 0xA7:
        kbc.WriteCommandByte(kbc.GetState().commandByte | 0x20);
        return true;
    case 0xA8:
        kbc.WriteCommandByte(kbc.GetState().commandByte & ~0x20);
        return true;
    case 0xA9:
    case 0xAB:
    case 0xE0:
        Reply(0x00);
        return true;
    case 0xAA:
        kbc.OpenA20();
        kbc.WriteCommandByte(0x70);
        s_.selfTested = 1;
        Reply(0x55);
        return true;
    case 0xAC:
        // 41h 54h 20h twenty times: 60 bytes, in moves of up to eight.
        for (int sent = 0; sent < 60;) {
            const int n = std::min(8, 60 - sent);
            u64 bytes = 0;
            for (int i = 0; i < n; ++i) {
                const u8 pattern[3] = {0x41, 0x54, 0x20};
                bytes |= static_cast<u64>(pattern[(sent + i) % 3]) << (8 * i);
            }
            kbc.MoveToOutput(bytes, n, CKbc8042::kSourceController);
            // Stale output may give way to the first piece, never to a
            // piece of this reply.
            kbc.SetInputFlags(CKbc8042::kStaleDropped);
            sent += n;
        }
        return true;
    case 0xAD:
        kbc.WriteCommandByte(kbc.GetState().commandByte | 0x10);
        return true;
    case 0xAE:
        kbc.WriteCommandByte(kbc.GetState().commandByte & ~0x10);
        return true;
    case 0xC0:
        Reply(kbc.GetState().inputPort);
        return true;
    case 0xCA:
        Reply(0x01);
        return true;
    case 0xD0:
        kbc.RefreshOutputPort();
        Reply(kbc.GetState().outputPort);
        return true;
    case 0xD1:
        kbc.WriteOutputPort(parameter);
        return true;
    case 0xD2:
        Reply(parameter);
        return true;
    case 0xD3:
        // The byte goes to the output buffer as if the auxiliary device had
        // sent it: status bit 5, IRQ 12 by command byte bit 1. A controller
        // without the auxiliary port answers it as D2h.
        if (kbc.GetState().ps2Mode)
            kbc.MoveToOutput(parameter, 1, CKbc8042::kSourceMouse);
        else
            Reply(parameter);
        return true;
    case 0xD4:
        if (kbc.GetState().ps2Mode && kbc.GetState().mouseAttached) return kbc.HandleMouseCommand(parameter);
        kbc.MoveToOutput(0xFE, 1, CKbc8042::kSourceMouse);
        return true;
    case 0xFF:
        return true;
    default:
        break;
    }
    if (command >= 0xF0) {
        if (!(command & 1))
            kbc.ResetPulse();
        else
            Reply(0xFA);
        return true;
    }
    // 80h-9Fh, A2h, A3h, B0h-BFh, C1h-C9h, CBh-CFh, E1h-EFh answer again.
    Reply(0xFA);
    return true;
}

}  // namespace emu
