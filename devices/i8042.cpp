/*
 * Emulates a PC keyboard controller with its keyboard and PS/2 mouse, driven by port accesses,
 * host input and a periodic tick. A port write leaves its byte and flags in s_.inputWord; Tick
 * later hands it to the command processor or the keyboard. Replies enter the output queue, which
 * the data port empties byte by byte. Key codes and mouse packets wait in their own queues until
 * Tick finds the output empty and their device enabled. skipTicks holds the next step back, while
 * statusReadCountdown lets a polling guest bring it forward.
 */
#include "devices/i8042.h"

#include <algorithm>
#include <cmath>

#include "devices/kbc_command_processor.h"
#include "devices/ps2_keyboard.h"
#include "foundation/host_keys.h"
#include "foundation/menu.h"
#include "framework/bus_clock.h"
#include "framework/computer_interface.h"
#include "framework/cpu_interface.h"
#include "framework/device_menu.h"
#include "framework/interrupt_bus.h"
#include "framework/resources.h"

namespace emu {

namespace {

using S = CKbc8042::State;

// Saved after the base's "_KEYBD", without a section of their own. The
// one-byte fields keep the low byte of wider members; "BFIN" holds the input
// word's byte, and "BFIW" after the queues the whole word.
const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD(S, "ALTG", Bool, altGate, 0),
    ZAN_FIELD(S, "MPS2", Bool, ps2Mode, 1),
    ZAN_FIELD(S, "KATA", Bool, keyboardAttached, 1),
    ZAN_FIELD(S, "MATA", Bool, mouseAttached, 0),
    ZAN_FIELD(S, "CMDB", U8, commandByte, 0x63),
    ZAN_FIELD(S, "INPB", U8, inputPort, 0xB0),
    ZAN_FIELD(S, "OUPB", U8, outputPort, 0xCF),
    ZAN_FIELD(S, "LDAT", U8, lastData, 0xFF),
    ZAN_FIELD(S, "STAV", U8, status, 0x10),
    ZAN_FIELD(S, "TOUT", U8, outputSource, 0),
    ZAN_FIELD(S, "LAKB", U8, lastRead, 0),
    ZAN_FIELD(S, "NESK", U8, skipTicks, 1),
    ZAN_FIELD(S, "RDDL", U8, reserved, 0),
    ZAN_FIELD(S, "STMD", Bool, streamMode, 1),
    ZAN_FIELD(S, "AMDR", Bool, reporting, 0),
    ZAN_FIELD(S, "HDRH", Bool, hardReset, 0),
    ZAN_FIELD(S, "ARDL", I32, typematicDelay, 1225),
    ZAN_FIELD(S, "ARRT", I32, typematicPeriod, 245),
    ZAN_FIELD(S, "EOSR", I32, statusReadCountdown, 0),
    ZAN_FIELD(S, "BFIN", U8, inputWord, 0),
    ZAN_QUEUE("BOFS", U32, 0, "BOFD"),
    ZAN_QUEUE("BKFS", U32, 1, "BKFD"),
    ZAN_QUEUE("BMFS", U32, 2, "BMFD"),
};

// Added after the table. A state saved before it has no "BFIW": its input
// word loads as the byte alone, with nothing pending.
const fields::Field kTrailing[] = {
    ZAN_FIELD(S, "BFIW", U32, inputWord, 0),
};
// Bits of the input word a state may hold: the byte, two parameters and
// the flags.
constexpr u32 kInputWordBits = 0x00FFFFFFu | CKbc8042::kFromCommandPort | CKbc8042::kStaleDropped |
                               CKbc8042::kMouseAcknowledged | CKbc8042::kMouseParameterAnnounced |
                               CKbc8042::kSecondParameter | CKbc8042::kFirstParameter | CKbc8042::kInputPending;

// Ticks between repeats when slowRepeatDefault_ is off, against 245 when it is on. The first
// repeat still waits for typematicDelay, 1225 ticks after a reset.
constexpr i32 kFastRepeatPeriod = 163;
const char kTickEvent[] = "IRQEvent";

// The context has to be the object's CDevice address: the void pointer is read as a CDevice first
// and only then cast down.
CKbc8042* Self(void* context) { return static_cast<CKbc8042*>(static_cast<CDevice*>(context)); }

// Puts byte 0 in the low 8 bits, the order in which MoveToOutput takes them out again: FA, AA, 00
// becomes 0xAAFA. The count has to travel beside the value, because trailing zero bytes do not
// show in it.
u64 Pack(const u8* bytes, int count) {
    u64 value = 0;
    for (int i = 0; i < count && i < 8; ++i) value |= static_cast<u64>(bytes[i]) << (8 * i);
    return value;
}

}  // namespace

CKbc8042::CKbc8042() {
    SetName("KBC");
    SetCaption("KEYB");
    processor_ = new CKbcCommandProcessor(this);
    AddChild(processor_, "KBS");
    keyboard_ = new CPs2Keyboard(this);
    AddChild(keyboard_, "KBS");
    outputQueue_.Create(0);
    keyboardQueue_.Create(0);
    mouseQueue_.Create(0);
    fields::Reset(kFields, &s_);
    // OnHostKey indexes both tables with any u8, so all 256 entries are filled here, once.
    for (int code = 0; code < 256; ++code) {
        pressCodes_[code] = TranslateKey(static_cast<u8>(code), true);
        releaseCodes_[code] = TranslateKey(static_cast<u8>(code), false);
    }
}

CKbc8042::~CKbc8042() = default;

// A negative number leaves that interrupt unused, and SetIrqLine then ignores it. The bindings get
// the addresses of the members, so these are set before each call.
bool CKbc8042::SetIrqs(i32 keyboardIrq, i32 mouseIrq) {
    if (!resources || !resources->Remove("kIRQ") || !resources->Remove("mIRQ")) return false;
    keyboardIrqUsed_ = mouseIrqUsed_ = 0;
    bool ok = true;
    if (keyboardIrq >= 0) {
        keyboardIrq_ = keyboardIrq;
        keyboardIrqUsed_ = 1;
        ok = resources->BindIrqNumber("kIRQ", true, &keyboardIrqUsed_, reinterpret_cast<u64*>(&keyboardIrq_));
    }
    if (mouseIrq >= 0) {
        mouseIrq_ = mouseIrq;
        mouseIrqUsed_ = 1;
        // ok stands last so that the mouse is bound even when binding the keyboard failed.
        ok = resources->BindIrqNumber("mIRQ", true, &mouseIrqUsed_, reinterpret_cast<u64*>(&mouseIrq_)) && ok;
    }
    return ok;
}

// Commands are written and status is read through separate windows; on a PC both sit at port 0x64.
// A negative port leaves its window out.
bool CKbc8042::SetPorts(i32 commandPort, i32 statusPort, i32 dataPort) {
    if (!resources || !resources->Remove("CMD") || !resources->Remove("STATE") || !resources->Remove("DATA"))
        return false;
    bool ok = true;
    if (commandPort >= 0)
        ok = resources->AddIoWriteWindow("CMD", true, true, static_cast<u64>(commandPort), 1, &WriteCommandPort);
    if (statusPort >= 0)
        ok = resources->AddIoWindow("STATE", true, true, static_cast<u64>(statusPort), 1, &ReadStatusPort, nullptr) &&
             ok;
    if (dataPort >= 0)
        ok = resources->AddIoWindow("DATA", true, true, static_cast<u64>(dataPort), 1, &ReadDataPort,
                                    &WriteDataPort) &&
             ok;
    return ok;
}

// ---- lifecycle

bool CKbc8042::Start(int* value) {
    if (!CKeyboardControllerBase::Start(value)) return false;
    outputQueue_.Create(0);
    keyboardQueue_.Create(0);
    mouseQueue_.Create(0);
    // The wiring the machine set survives the reset of the registers.
    const State wiring = s_;
    fields::Reset(kFields, &s_);
    s_.ps2Mode = wiring.ps2Mode;
    s_.keyboardAttached = wiring.keyboardAttached;
    s_.mouseAttached = wiring.mouseAttached;
    s_.hardReset = wiring.hardReset;
    s_.typematicPeriod = slowRepeatDefault_ ? 245 : kFastRepeatPeriod;
    lastButtons_ = 0;
    typematicKey_ = common::kNoKeyCode;
    typematicCountdown_ = -1;
    // Only a machine with a PS/2 mouse listens for mouse events, and such a machine does not start
    // without the hub.
    if (s_.ps2Mode && s_.mouseAttached) {
        if (!mouseHub || !mouseHub->AddListener(this, &MouseListener)) return false;
    }
    if (!busClock || !RegisterTimedEvent(&OnTickEvent, kTickEvent)) return false;
    if (value && *value < kTickRate) *value = kTickRate;
    // Removing first keeps a second Start from leaving two tick events, which would run the
    // countdowns at double speed.
    busClock->RemoveEvents(this, kTickEvent);
    return busClock->AddEvent(kTickRate, &OnTickEvent, this, kTickEvent, 0, false) != 0;
}

// The tick and the mouse listener go before the queues are released, so that neither works on a
// released queue. The queues are then created again, empty, as after construction.
void CKbc8042::Stop() {
    if (busClock) busClock->RemoveEvents(this, kTickEvent);
    if (mouseHub) mouseHub->RemoveListener(this, &MouseListener);
    outputQueue_.Release();
    keyboardQueue_.Release();
    mouseQueue_.Release();
    outputQueue_.Create(0);
    keyboardQueue_.Create(0);
    mouseQueue_.Create(0);
    CKeyboardControllerBase::Stop();
}

void CKbc8042::BuildMenu(common::CMenuItem* menu, int kind) {
    CKeyboardControllerBase::BuildMenu(menu, kind);
    if (!menu || kind != kMenuInput) return;
    menu->AddSeparator();
    if (common::CMenuItemBase* item = menu->AddItemById(kTextCtrlAltDel))
        item->OnActivateCallback(&OnCtrlAltDelItem, this);
}

bool CKbc8042::OnCtrlAltDelItem(void* context) {
    static_cast<CKbc8042*>(context)->SendCtrlAltDel();
    return true;
}

// The index follows the queue rows of kFields and the staged buffers of LoadState: output,
// keyboard, mouse. The view points into the queue, so it must be used before the queue changes.
fields::QueueView CKbc8042::View(int index) {
    common::CRingBufferStream& q = index == 0 ? outputQueue_ : index == 1 ? keyboardQueue_ : mouseQueue_;
    return {q.GetSize() ? q.GetBuffer() : nullptr, static_cast<u64>(q.GetSize())};
}

bool CKbc8042::SaveState(common::CStateArchive* archive) {
    if (!CKeyboardControllerBase::SaveState(archive)) return false;
    const fields::QueueView queues[3] = {View(0), View(1), View(2)};
    // kTrailing has to come last, since LoadState looks for its tag right after the fields of the
    // main table.
    return fields::Save(archive, kFields, &s_, queues) && fields::Save(archive, kTrailing, &s_, nullptr);
}

bool CKbc8042::LoadState(common::CStateArchive* archive, void* context) {
    if (!CKeyboardControllerBase::LoadState(archive, context)) return false;
    // Fields go into this copy and queue bytes into the staged buffers; s_ and the queues are
    // replaced only after the last check has passed.
    State loaded = s_;
    std::vector<u8> staged[3];
    const i64 limits[3] = {kQueueLimit, kQueueLimit, kQueueLimit};
    if (!fields::Load(archive, kFields, &loaded, staged, limits, this)) return false;
    const bool wholeWord = fields::NextIs(archive, kTrailing[0].tag);
    if (wholeWord) {
        // The table has just loaded "BFIN" zero-extended over the whole word, so this is the bare
        // byte. It is kept because the next load replaces the word: with 60 in "BFIN", a "BFIW"
        // ending in D4 is refused.
        const u32 byte = loaded.inputWord;
        if (!fields::Load(archive, kTrailing, &loaded, nullptr, nullptr, this)) return false;
        if ((loaded.inputWord & 0xFF) != byte || (loaded.inputWord & ~kInputWordBits) != 0) {
            PrintError("[ERROR] Device \"%s\" state: field \"BFIW\" %08X does not fit \"BFIN\" %02X",
                       GetName().c_str(), loaded.inputWord, byte);
            return false;
        }
    }
    s_ = loaded;
    common::CRingBufferStream* queues[3] = {&outputQueue_, &keyboardQueue_, &mouseQueue_};
    for (int i = 0; i < 3; ++i) {
        queues[i]->Discard(-1);
        if (!staged[i].empty()) queues[i]->Push(staged[i].data(), static_cast<i64>(staged[i].size()));
    }
    // Without a pending input word (a state without "BFIW" has none) the
    // input buffer is empty, so that the guest can write again.
    if (!(s_.inputWord & kInputPending)) s_.status &= static_cast<u8>(~kInputFull);
    // The held key and the last buttons are not in the saved state. A key held during the save
    // does not go on repeating, and the next mouse event with a button down counts as a change.
    typematicKey_ = common::kNoKeyCode;
    typematicCountdown_ = -1;
    lastButtons_ = 0;
    return true;
}

bool CKbc8042::ListRegisters(common::CStringListBase* list, bool, int) {
    const fields::QueueView queues[3] = {View(0), View(1), View(2)};
    fields::Dump(kFields, &s_, queues, list);
    fields::Dump(kTrailing, &s_, nullptr, list);
    return true;
}

// ---- queues

bool CKbc8042::PushQueue(common::CRingBufferStream& queue, const u8* bytes, int count) {
    if (count <= 0) return true;
    // All or nothing: a push beyond the limit is refused whole, and a short one is rolled back to
    // this size. Part of a mouse packet would shift the meaning of the bytes after it.
    const i64 before = queue.GetSize();
    if (before + count > kQueueLimit) return false;
    if (queue.Push(bytes, count) != count) {
        queue.SetSize(before);
        return false;
    }
    return true;
}

int CKbc8042::PeekQueue(common::CRingBufferStream& queue, u8* out, int count) {
    // A count of 0 or less asks for 8, and 8 is also the cap, which the callers' buffers match.
    // The bytes stay queued, so Tick can discard them once MoveToOutput has taken them.
    const i64 n = std::min<i64>({count <= 0 ? 8 : count, queue.GetSize(), 8});
    return static_cast<int>(queue.Peek(out, n, false));
}

// Makes up to 8 bytes readable at once but raises no interrupt. As skipTicks becomes 1, the next
// tick passes idle and the one after it raises the line if the bytes are still unread. Unread
// output of another source is dropped first, because the mouse-data status bit speaks for the
// whole queue.
bool CKbc8042::MoveToOutput(u64 bytes, int count, i32 source) {
    if (s_.outputSource != source) {
        if (outputQueue_.GetSize() != 0) DiscardOutput();
        s_.outputSource = source;
    } else if (outputQueue_.GetSize() != 0 && (s_.inputWord & kInputPending) && !(s_.inputWord & kStaleDropped)) {
        // The first reply of a pending command replaces stale output once.
        s_.inputWord |= kStaleDropped;
        DiscardOutput();
        // DiscardOutput has just set the source to the controller, so it is put back.
        s_.outputSource = source;
    }
    u8 data[8];
    for (int i = 0; i < 8; ++i) data[i] = static_cast<u8>(bytes >> (8 * i));
    if (!PushQueue(outputQueue_, data, std::min(count, 8))) return false;
    s_.skipTicks = 1;
    s_.status |= kOutputFull;
    if (s_.outputSource == kSourceMouse)
        s_.status |= kMouseData;
    else
        s_.status &= static_cast<u8>(~kMouseData);
    return true;
}

void CKbc8042::DiscardOutput() {
    outputQueue_.Discard(-1);
    // The bits are cleared before UpdateIrqLines reads them, which makes both lines fall.
    s_.status &= static_cast<u8>(~(kOutputFull | kMouseData));
    s_.outputSource = kSourceController;
    UpdateIrqLines(false);
}

// ---- interrupt lines

void CKbc8042::SetIrqLine(bool used, i64 line, bool level) {
    if (!used || !interruptBus || line < 0) return;
    const u32 l = static_cast<u32>(line);
    // The bus is called only when its state differs from the wanted level, so the repeated updates
    // from ticks and reads do not signal the same byte again.
    const bool pending = interruptBus->IsInterruptPending(l);
    if (level && !pending)
        interruptBus->SetInterruptLine(l, true);
    else if (!level && pending)
        interruptBus->SetInterruptLine(l, false);
}

// Raises at most one of the two lines. The mouse-data bit says whose byte is waiting, and bit 0
// (keyboard) or bit 1 (mouse) of the command byte says whether that side may interrupt; the reset
// value 0x63 has both set. In PS/2 mode bits 4 and 5 of the output port show the same levels.
void CKbc8042::UpdateIrqLines(bool allLow) {
    bool keyboardLevel = false, mouseLevel = false;
    if (!allLow && (s_.status & kOutputFull)) {
        if (s_.status & kMouseData)
            mouseLevel = (s_.commandByte & 0x02) != 0;
        else
            keyboardLevel = (s_.commandByte & 0x01) != 0;
    }
    SetIrqLine(keyboardIrqUsed_, keyboardIrq_, keyboardLevel);
    SetIrqLine(mouseIrqUsed_, mouseIrq_, mouseLevel);
    if (s_.ps2Mode) {
        s_.outputPort = static_cast<u8>((s_.outputPort & ~0x30) | (keyboardLevel ? 0x10 : 0) | (mouseLevel ? 0x20 : 0));
    }
}

// Clearing an enable bit drops its line here at once. Setting one raises nothing: a byte already
// waiting is signalled by the next UpdateIrqLines.
void CKbc8042::WriteCommandByte(u8 value) {
    s_.commandByte = value;
    s_.status = static_cast<u8>((s_.status & ~kSystemFlag) | (value & kSystemFlag));
    if (!(value & 0x01) && keyboardIrqUsed_ && interruptBus &&
        interruptBus->IsInterruptPending(static_cast<u32>(keyboardIrq_)))
        interruptBus->SetInterruptLine(static_cast<u32>(keyboardIrq_), false);
    if (!(value & 0x02) && mouseIrqUsed_ && interruptBus && interruptBus->IsInterruptPending(static_cast<u32>(mouseIrq_)))
        interruptBus->SetInterruptLine(static_cast<u32>(mouseIrq_), false);
}

// ---- A20 and reset

void CKbc8042::ApplyA20(bool forceOpen) {
    CCpuInterface* cpu = computer ? computer->GetMainCpu() : nullptr;
    if (!cpu) return;
    // Bit 20 of the CPU's address mask is the gate: with it clear, address 0x100000 becomes 0. The
    // output port and the alternate gate are ORed, so closing one has no effect while the other is
    // open.
    u64 mask = cpu->GetAddressMask();
    if (forceOpen || (s_.outputPort & 0x02) || s_.altGate)
        mask |= 1ull << 20;
    else
        mask &= ~(1ull << 20);
    cpu->SetAddressMask(mask);
}

void CKbc8042::SetAlternateGate(bool open) {
    s_.altGate = open ? 1 : 0;
    ApplyA20(false);
}

void CKbc8042::WriteOutputPort(u8 value) {
    s_.outputPort = value;
    ApplyA20(false);
}

// Opens the gate in the CPU and leaves outputPort and altGate as they are. The next
// ApplyA20(false) works from those two again and may close it.
void CKbc8042::OpenA20() { ApplyA20(true); }

// Rebuilds the bits that change elsewhere: bit 1 from the CPU's mask, bit 6 from bit 4 of the
// command byte and bit 3 from its bit 5. With the reset values 0xCF and 0x63 and the gate open,
// the port becomes 0x8F.
void CKbc8042::RefreshOutputPort() {
    CCpuInterface* cpu = computer ? computer->GetMainCpu() : nullptr;
    u8 port = s_.outputPort;
    if (cpu) port = static_cast<u8>((port & ~0x02) | ((cpu->GetAddressMask() >> 20) & 1 ? 0x02 : 0));
    port = static_cast<u8>((port & ~0x48) | (s_.commandByte & 0x10 ? 0x40 : 0) | (s_.commandByte & 0x20 ? 0x08 : 0));
    s_.outputPort = port;
}

// With hardReset the CPU is stopped and the whole computer is asked to reset. Otherwise only the
// CPU is called, and the controller keeps its registers.
void CKbc8042::ResetPulse() {
    CCpuInterface* cpu = computer ? computer->GetMainCpu() : nullptr;
    if (s_.hardReset) {
        if (cpu) cpu->StopAtCurrentInstruction();
        if (computer) computer->RequestReset(false);
    } else if (cpu) {
        cpu->Resynchronize();
    }
}

void CKbc8042::SetTypematicTiming(i32 delay, i32 period) {
    s_.typematicDelay = delay;
    s_.typematicPeriod = period;
    // With 1225 ticks left and a new delay of 500, the next repeat comes after 500. A countdown
    // already below the new delay runs on unchanged.
    if (typematicCountdown_ > delay) typematicCountdown_ = delay;
}

bool CKbc8042::IsKeyboardScanning() const { return keyboard_ && keyboard_->IsScanning(); }

// ---- ports

bool CKbc8042::ReadStatusPort(void* context, u32, u32 size, void* buffer, bool peek) {
    // This handler and the three below take single bytes only, as each moves exactly one byte
    // through the buffer.
    if (size != 1) return false;
    *static_cast<u8*>(buffer) = Self(context)->ReadStatus(peek);
    return true;
}

bool CKbc8042::WriteCommandPort(void* context, u32, u32 size, const void* buffer) {
    if (size != 1) return false;
    Self(context)->WriteCommand(*static_cast<const u8*>(buffer));
    return true;
}

bool CKbc8042::ReadDataPort(void* context, u32, u32 size, void* buffer, bool peek) {
    if (size != 1) return false;
    *static_cast<u8*>(buffer) = Self(context)->ReadData(peek);
    return true;
}

bool CKbc8042::WriteDataPort(void* context, u32, u32 size, const void* buffer) {
    if (size != 1) return false;
    Self(context)->WriteData(*static_cast<const u8*>(buffer));
    return true;
}

// Takes one byte off the output queue and sets the status bit and the interrupt lines for what is
// left. With nothing to read, the last byte is repeated: a queue of FA, 00 reads as FA, 00, 00. A
// peek changes nothing.
u8 CKbc8042::ReadData(bool peek) {
    if (s_.status & kOutputFull) {
        u8 value = 0;
        if (outputQueue_.Peek(&value, 1, false) == 1) {
            // The debugger sees the byte without making it the last data.
            if (peek) return value;
            s_.lastData = value;
        }
        if (!peek) {
            if (outputQueue_.Peek(&value, 1, true) == 1) {
                s_.lastRead = value;
                if (outputQueue_.GetSize() == 0)
                    s_.status &= static_cast<u8>(~kOutputFull);
                else
                    s_.status |= kOutputFull;
            } else {
                DiscardOutput();
            }
            UpdateIrqLines(false);
            // One idle tick leaves a gap before Tick signals or moves in further bytes.
            s_.skipTicks = 1;
        }
    }
    return s_.lastData;
}

// Spares a polling guest the wait for the timer. A port write sets the countdown to 2: the first
// read only counts, the second clears skipTicks and runs Tick, so that it already returns the
// status after the input was handled. Such an extra tick also counts down the typematic timer.
u8 CKbc8042::ReadStatus(bool peek) {
    if (!peek && s_.statusReadCountdown > 0 && --s_.statusReadCountdown == 0) {
        s_.skipTicks = 0;
        Tick();
        s_.skipTicks = 1;
    }
    return s_.status;
}

// A byte is a parameter if the pending input waits for one, otherwise new input for the keyboard.
// Parameters share the word with the command, the first in bits 8 to 15, the second in bits 16 to
// 23: 0xD4 with F3 and then 64 gives 0x64F3D4 below the flags. The loop runs at most twice,
// because a cancelled word is 0 and takes the first branch.
void CKbc8042::WriteData(u8 value) {
    s_.status &= static_cast<u8>(~kCommandWrite);
    s_.statusReadCountdown = 2;
    for (;;) {
        if (!(s_.inputWord & kInputPending)) {
            s_.inputWord = value;
            // The call with true is made at the write and decides whether the byte stays pending;
            // Tick makes the call with false later.
            if (!keyboard_ || !keyboard_->HandleByte(true)) return;
            s_.status |= kInputFull;
            // Writing to the keyboard enables it.
            s_.commandByte &= static_cast<u8>(~0x10);
            s_.inputWord = (s_.inputWord & ~kFromCommandPort) | kInputPending;
            s_.skipTicks = 1;
            return;
        }
        if (s_.inputWord & kFirstParameter) {
            s_.inputWord = (s_.inputWord & ~(kFirstParameter | 0xFF00u)) | (static_cast<u32>(value) << 8);
            s_.status |= kInputFull;
            s_.skipTicks = 1;
            // Write command byte: one status read applies it.
            if ((s_.inputWord & 0xFF) == 0x60 && (s_.inputWord & kFromCommandPort)) s_.statusReadCountdown = 1;
            return;
        }
        if (s_.inputWord & kSecondParameter) {
            s_.inputWord = (s_.inputWord & ~(kSecondParameter | 0xFF0000u)) | (static_cast<u32>(value) << 16);
            s_.status |= kInputFull;
            s_.skipTicks = 1;
            return;
        }
        // A data byte where none is expected ends the pending input.
        s_.inputWord = 0;
        DiscardOutput();
    }
}

// Commands do not queue up: a new one cancels pending input, drops the waiting output and starts
// in the second pass. The exception is a repeated 0xD4 after a mouse command that announced a
// parameter; it continues the pending input, and the next data byte becomes the second parameter.
void CKbc8042::WriteCommand(u8 value) {
    s_.status |= kCommandWrite;
    s_.statusReadCountdown = 2;
    for (;;) {
        if (!(s_.inputWord & kInputPending)) {
            s_.inputWord = value;
            if (!processor_ || !processor_->Execute(true)) return;
            // The flags are added with OR so that any that Execute has put into the word survive,
            // such as a request for a parameter.
            s_.inputWord |= kFromCommandPort | kInputPending;
            s_.status |= kInputFull;
            s_.skipTicks = 1;
            return;
        }
        if (value == 0xD4 && (s_.inputWord & 0xFF) == 0xD4 && (s_.inputWord & kMouseParameterAnnounced)) {
            s_.inputWord = (s_.inputWord & ~kMouseParameterAnnounced) | kSecondParameter;
            s_.status |= kInputFull;
            s_.skipTicks = 1;
            return;
        }
        s_.inputWord = 0;
        DiscardOutput();
    }
}

// ---- the tick

bool CKbc8042::OnTickEvent(void* context, CBusClockInterface::CArmedEvent*) {
    Self(context)->Tick();
    return true;
}

// Serves one stage per call, in this order: pending input, unread output, keyboard bytes, mouse
// bytes. A stage is reached only when those before it have nothing to do, so keys hold back mouse
// packets and a pending command holds back both.
void CKbc8042::Tick() {
    // This stands before the skip test, so idle ticks count too. OnHostKey finds the same key with
    // the countdown at 0 and loads the period: with the reset values, the first repeat comes after
    // 1225 ticks and the others 245 apart.
    if (typematicCountdown_ > 0 && --typematicCountdown_ == 0 && typematicKey_ != common::kNoKeyCode)
        OnHostKey(static_cast<u8>(typematicKey_), true);
    if (s_.skipTicks > 0) {
        --s_.skipTicks;
        return;
    }
    if (s_.inputWord & kInputPending) {
        if (!(s_.inputWord & kAwaitingParameter)) {
            const bool done = (s_.inputWord & kFromCommandPort) ? processor_->Execute(false)
                                                                : keyboard_->HandleByte(false);
            // A false result keeps the word and its flags, so that one command can span several
            // port writes.
            if (done) s_.inputWord = 0;
        } else {
            // The command may have replied already, as mouse command 0xF3 does with 0xFA. The
            // output stage below is not reached while input is pending, so the interrupt for that
            // reply is raised here.
            UpdateIrqLines(false);
        }
        // Cleared even if the command is unfinished, since the guest waits for this bit before it
        // writes the parameter.
        s_.status &= static_cast<u8>(~kInputFull);
        return;
    }
    if (outputQueue_.GetSize() != 0) {
        s_.status |= kOutputFull;
        if (s_.outputSource == kSourceMouse)
            s_.status |= kMouseData;
        else
            s_.status &= static_cast<u8>(~kMouseData);
        UpdateIrqLines(false);
        return;
    }
    s_.status &= static_cast<u8>(~kOutputFull);
    SetIrqLine(keyboardIrqUsed_, keyboardIrq_, false);
    SetIrqLine(mouseIrqUsed_, mouseIrq_, false);
    if (s_.ps2Mode) s_.outputPort &= static_cast<u8>(~0x30);
    // Bit 4 of the command byte holds the keyboard off; its bytes stay queued until the bit is
    // cleared.
    if (!(s_.commandByte & 0x10) && IsKeyboardScanning() && keyboardQueue_.GetSize() != 0) {
        u8 bytes[8];
        while (keyboardQueue_.GetSize() != 0) {
            const int n = PeekQueue(keyboardQueue_, bytes, 8);
            // No input is pending here and the source stays the same, so a second round appends to
            // the first: 11 bytes move as 8 and 3. Bytes the output refuses stay in the keyboard
            // queue.
            if (!MoveToOutput(Pack(bytes, n), n, kSourceKeyboard)) break;
            keyboardQueue_.Discard(n);
        }
        return;
    }
    // Moves a single 3-byte packet, and the next only after the guest has read this one. Bit 5 is
    // set in the reset value 0x63, so packets wait until the guest clears it.
    if (!(s_.commandByte & 0x20) && mouseQueue_.GetSize() != 0) {
        u8 bytes[8];
        const int n = PeekQueue(mouseQueue_, bytes, 3);
        if (MoveToOutput(Pack(bytes, n), n, kSourceMouse)) mouseQueue_.Discard(n);
    }
}

// ---- host keys

void CKbc8042::OnHostKey(u8 code, bool down) {
    // One code stands for three keys and is taken apart by calls to this method. The release runs
    // in reverse order, so Delete comes up while Ctrl and Alt are still down.
    if (code == common::kKeyCtrlAltDel) {
        if (down) {
            OnHostKey(common::kKeyLeftCtrl, true);
            OnHostKey(common::kKeyLeftAlt, true);
            OnHostKey(common::kKeyDelete, true);
        } else {
            OnHostKey(common::kKeyDelete, false);
            OnHostKey(common::kKeyLeftAlt, false);
            OnHostKey(common::kKeyLeftCtrl, false);
        }
        return;
    }
    const ScanCodeSequence& entry = down ? pressCodes_[code] : releaseCodes_[code];
    if (entry.count == 0) return;
    const bool changed = typematicKey_ != code;
    // Only the key pressed last repeats. Another press of it leaves a running countdown alone, its
    // release ends the repeat, and the release of a different key restarts the delay. All this
    // comes before the scanning test, so the timer keeps up while the keyboard is off.
    if (down) {
        typematicKey_ = code;
        if (changed)
            typematicCountdown_ = s_.typematicDelay;
        else if (typematicCountdown_ <= 0)
            typematicCountdown_ = s_.typematicPeriod;
    } else if (!changed) {
        typematicCountdown_ = -1;
        typematicKey_ = common::kNoKeyCode;
    } else if (typematicCountdown_ >= 0) {
        typematicCountdown_ = s_.typematicDelay;
    }
    if (!IsKeyboardScanning()) return;
    // 0x2A and 0xAA press and release the left Shift key. They enclose the key's code on press and
    // on release alike.
    if (code == common::kKeyUnderscore) {
        const u8 shiftMake = 0x2A, shiftBreak = 0xAA;
        PushQueue(keyboardQueue_, &shiftMake, 1);
        PushQueue(keyboardQueue_, entry.bytes, entry.count);
        PushQueue(keyboardQueue_, &shiftBreak, 1);
        return;
    }
    // The result is not used: when the queue is full, the key's bytes are dropped whole.
    PushQueue(keyboardQueue_, entry.bytes, entry.count);
}

// Delete is pressed last and released first, so its release also ends the repeat its press started
// and no key is left repeating.
void CKbc8042::SendCtrlAltDel() {
    OnHostKey(common::kKeyLeftCtrl, true);
    OnHostKey(common::kKeyLeftAlt, true);
    OnHostKey(common::kKeyDelete, true);
    OnHostKey(common::kKeyDelete, false);
    OnHostKey(common::kKeyLeftAlt, false);
    OnHostKey(common::kKeyLeftCtrl, false);
}

// ---- the PS/2 mouse

void CKbc8042::MouseListener(void* context, const CMouseEvent* event) { Self(context)->OnMouseEvent(event); }

void CKbc8042::OnMouseEvent(const CMouseEvent* event) {
    if (!event || !s_.reporting) return;
    const auto axis = [](double d) {
        // NaN has to be replaced before the cast to i32, which is undefined for it; the clamp
        // alone would let it through. Fractions round down, so -3.2 becomes -4.
        const double f = std::floor(d);
        return static_cast<i32>(std::clamp(std::isnan(f) ? 0.0 : f, -255.0, 255.0));
    };
    const i32 x = axis(event->dx);
    // PS/2 counts up as positive.
    const i32 y = axis(-event->dy);
    const u32 buttons = event->buttons & 3;
    // Each axis is a 9-bit number: the low 8 bits fill its own byte, the sign goes into bit 4 or 5
    // of the first. dx -4 and dy 2 with button bit 0 set give 39 FC FE.
    u8 packet[3] = {static_cast<u8>(0x08 | buttons), static_cast<u8>(x), static_cast<u8>(y)};
    if (x < 0) packet[0] |= 0x10;
    if (y < 0) packet[0] |= 0x20;
    // Motion alone is dropped when the guest falls behind; button changes
    // always go in.
    if (buttons == lastButtons_ && mouseQueue_.GetSize() > 5) return;
    // lastButtons_ follows only a packet that went in, so a button change refused by a full queue
    // is tried again with the next event.
    if (PushQueue(mouseQueue_, packet, 3)) lastButtons_ = buttons;
}

// Answers true when the command is finished and false when it needs a parameter. Replies go
// straight to the output queue and so overtake packets still in mouseQueue_.
bool CKbc8042::HandleMouseCommand(u8 command) {
    // The flag lives in the pending input word. If it is already set, this is a second call for
    // the same input, which for 0xE8 and 0xF3 means that the parameter has come.
    const bool again = (s_.inputWord & kMouseAcknowledged) != 0;
    s_.inputWord |= kMouseAcknowledged;
    const auto reply = [&](std::initializer_list<u8> bytes) {
        u8 data[8] = {};
        int n = 0;
        for (u8 b : bytes) data[n++] = b;
        MoveToOutput(Pack(data, n), n, kSourceMouse);
    };
    switch (command) {
    case 0xE6:
    case 0xE7:
    case 0xEA:
    case 0xEC:
    case 0xEE:
    case 0xF0:
    case 0x03:
        reply({0xFA});
        return true;
    case 0xE8:
    case 0xF3:
        reply({0xFA});
        if (again) return true;
        // This flag lets WriteCommand accept a second 0xD4 as the lead-in to the parameter instead
        // of cancelling the command. The second call acknowledges the parameter and makes no use
        // of its value.
        s_.inputWord |= kMouseParameterAnnounced;
        return false;
    case 0xE9: {
        // With button bit 0 set and reporting on in stream mode, this byte becomes 0x21.
        u8 status = static_cast<u8>(lastButtons_ & 3);
        if (!s_.streamMode) status |= 0x40;
        if (s_.reporting) status |= 0x20;
        reply({0xFA, status, 0x04, 0x64});
        return true;
    }
    case 0xEB:
        reply({0xFA, static_cast<u8>(0x08 | (lastButtons_ & 3)), 0x00, 0x00});
        return true;
    case 0xF2:
        reply({0xFA, 0x00});
        return true;
    case 0xF4:
        reply({0xFA});
        s_.reporting = 1;
        return true;
    case 0xF5:
        reply({0xFA});
        s_.reporting = 0;
        return true;
    case 0xF6:
        // Packets made before the command are dropped; otherwise they would reach the guest after
        // the reply.
        mouseQueue_.Discard(-1);
        s_.reporting = 0;
        reply({0xFA});
        return true;
    case 0xFF:
        mouseQueue_.Discard(-1);
        reply({0xFA, 0xAA, 0x00});
        return true;
    default:
        // An unlisted command counts as finished and puts nothing in the output.
        return true;
    }
}

}  // namespace emu
