// 8042 keyboard controller of the AT machine: status and command port 64h,
// the data path the board forwards from port 60h, IRQ 1 (keyboard) and
// IRQ 12 (PS/2 mouse), the output port with the A20 gate and the reset line,
// and a 2450 Hz "IRQEvent" that moves bytes from the keyboard and mouse
// queues into the output buffer, keyboard data first, each delivery followed
// by at least one idle tick. The controller plays the PS/2 mouse itself.
// Its children are the command processor (port 64h commands) and the PS/2
// keyboard (data-port commands); both are named "KBS".
#pragma once

#include <vector>

#include "devices/field_table.h"
#include "devices/kbc_base.h"
#include "devices/keyboard_scan_codes.h"
#include "foundation/memory_stream.h"
#include "foundation/types.h"

namespace emu {

class CKbcCommandProcessor;
class CPs2Keyboard;

class CKbc8042 : public CKeyboardControllerBase {
public:
    static constexpr i32 kTickRate = 2450;
    // Each queue holds at most this many bytes; a push beyond fails whole.
    static constexpr i64 kQueueLimit = 1024;
    static constexpr int kTextCtrlAltDel = 127;

    // Status register bits.
    static constexpr u8 kOutputFull = 0x01;
    static constexpr u8 kInputFull = 0x02;
    static constexpr u8 kSystemFlag = 0x04;
    static constexpr u8 kCommandWrite = 0x08;
    static constexpr u8 kMouseData = 0x20;
    // Input-word flags.
    static constexpr u32 kFromCommandPort = 1u << 24;
    static constexpr u32 kStaleDropped = 1u << 26;
    static constexpr u32 kMouseAcknowledged = 1u << 27;
    static constexpr u32 kMouseParameterAnnounced = 1u << 28;
    static constexpr u32 kSecondParameter = 1u << 29;
    static constexpr u32 kFirstParameter = 1u << 30;
    static constexpr u32 kInputPending = 1u << 31;
    static constexpr u32 kAwaitingParameter = kMouseParameterAnnounced | kSecondParameter | kFirstParameter;

    // Who filled the output buffer.
    enum Source : i32 { kSourceController = 0, kSourceKeyboard = 1, kSourceMouse = 2 };

    CKbc8042();
    ~CKbc8042() override;

    // Replace "kIRQ" and "mIRQ"; a negative number places none.
    bool SetIrqs(i32 keyboardIrq, i32 mouseIrq);
    // Replace "CMD" (write), "STATE" (read) and "DATA" (both); a negative
    // port places none. The AT board keeps port 60h and forwards it.
    bool SetPorts(i32 commandPort, i32 statusPort, i32 dataPort);
    void SetAlternateGate(bool open);
    void SetMouseAttached(bool attached) { s_.mouseAttached = attached ? 1 : 0; }
    void SetKeyboardAttached(bool attached) { s_.keyboardAttached = attached ? 1 : 0; }
    void SetPs2Mode(bool on) { s_.ps2Mode = on ? 1 : 0; }
    void SetHardReset(bool hard) { s_.hardReset = hard ? 1 : 0; }
    // The machine's "DOSMode": the slower start-up repeat.
    void SetSlowRepeatDefault(bool slow) { slowRepeatDefault_ = slow; }
    // Set by the POST display when port 80h is written: whether the byte
    // was 87h. Kept for the board; the controller itself does not read it.
    void SetPost87Flag(bool seen) { post87_ = seen; }
    bool GetPost87Flag() const { return post87_; }

    bool Start(int* value) override;
    void Stop() override;
    // Menu kind 5 adds 'Click "Ctrl+Alt+Del"'.
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    bool ListRegisters(common::CStringListBase* list, bool full, int reserved) override;
    void OnHostKey(u8 code, bool down) override;

    // ---- the data and status ports
    u8 ReadData(bool peek);
    void WriteData(u8 value);
    u8 ReadStatus(bool peek);
    void WriteCommand(u8 value);
    void SendCtrlAltDel();

    // ---- for the command processor, the keyboard and the mouse
    bool MoveToOutput(u64 bytes, int count, i32 source);
    void DiscardOutput();
    void UpdateIrqLines(bool allLow);
    void WriteCommandByte(u8 value);
    void RefreshOutputPort();
    // Output port write (D1h): A20 follows bit 1 or the alternate gate.
    void WriteOutputPort(u8 value);
    // Self test: A20 open whatever the gates say.
    void OpenA20();
    void ResetPulse();
    bool HandleMouseCommand(u8 command);
    void SetTypematicTiming(i32 delay, i32 period);
    void EmptyKeyboardQueue() { keyboardQueue_.Discard(-1); }
    bool IsKeyboardScanning() const;

    u32 inputWord() const { return s_.inputWord; }
    void SetInputFlags(u32 flags) { s_.inputWord |= flags; }
    void ClearInputFlags(u32 flags) { s_.inputWord &= ~flags; }

    // Saved fields; the layout of the state is the table's.
    struct State {
        // ---- configuration set by the machine
        u8 altGate;          // A20 held open by port 92h
        u8 ps2Mode;          // the controller has the auxiliary port
        u8 keyboardAttached;
        u8 mouseAttached;
        // ---- guest-visible registers
        u8 commandByte;
        u8 inputPort;
        u8 outputPort;
        u8 lastData;  // what the data port returns
        u8 status;
        // ---- data path
        i32 outputSource;  // who filled the output queue
        u8 lastRead;       // last byte taken, for the keyboard's resend
        i32 skipTicks;     // idle ticks before the next delivery
        i32 reserved;
        u8 streamMode;  // mouse in stream mode
        u8 reporting;   // mouse data reporting on
        u8 hardReset;   // reset pulses restart the machine
        i32 typematicDelay;
        i32 typematicPeriod;
        i32 statusReadCountdown;  // status reads before pending input runs at once
        u32 inputWord;            // pending byte, parameters and flags
    };
    const State& GetState() const { return s_; }
    i64 GetOutputQueued() const { return outputQueue_.GetSize(); }
    i64 GetKeyboardQueued() const { return keyboardQueue_.GetSize(); }
    i64 GetMouseQueued() const { return mouseQueue_.GetSize(); }
    i32 GetTypematicCountdown() const { return typematicCountdown_; }
    CKbcCommandProcessor* GetCommandProcessor() const { return processor_; }
    CPs2Keyboard* GetKeyboard() const { return keyboard_; }

private:
    static bool ReadStatusPort(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool WriteCommandPort(void* context, u32 port, u32 size, const void* buffer);
    static bool ReadDataPort(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool WriteDataPort(void* context, u32 port, u32 size, const void* buffer);
    static bool OnTickEvent(void* context, CBusClockInterface::CArmedEvent* event);
    static void MouseListener(void* context, const CMouseEvent* event);
    static bool OnCtrlAltDelItem(void* context);

    void Tick();
    void OnMouseEvent(const CMouseEvent* event);
    // All or nothing, and never past the queue limit.
    static bool PushQueue(common::CRingBufferStream& queue, const u8* bytes, int count);
    int PeekQueue(common::CRingBufferStream& queue, u8* out, int count);
    void SetIrqLine(bool used, i64 line, bool level);
    void ApplyA20(bool forceOpen);
    fields::QueueView View(int index);

    State s_{};
    common::CRingBufferStream outputQueue_;
    common::CRingBufferStream keyboardQueue_;
    common::CRingBufferStream mouseQueue_;
    // ---- not saved
    u32 lastButtons_ = 0;
    i32 typematicKey_ = common::kNoKeyCode;
    i32 typematicCountdown_ = -1;
    u8 keyboardIrqUsed_ = 0;
    i64 keyboardIrq_ = 1;
    u8 mouseIrqUsed_ = 0;
    i64 mouseIrq_ = 12;
    bool slowRepeatDefault_ = true;
    bool post87_ = false;
    CKbcCommandProcessor* processor_ = nullptr;
    CPs2Keyboard* keyboard_ = nullptr;
    ScanCodeSequence pressCodes_[256];
    ScanCodeSequence releaseCodes_[256];
};

}  // namespace emu
