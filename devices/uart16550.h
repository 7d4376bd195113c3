// 16550 UART: eight registers at a base port, a receive and a transmit byte
// queue and two timed events that move one byte per direction and event
// between the queues and the registers. There is no serial line: a byte
// leaving the transmit queue is dropped (a host tap may watch it) or, with
// data loopback, enters the receive queue. The events run at the
// characters per second the divisor latch, the input clock and LCR's
// framing give, and never slower than the device's base rate (a console at
// 115200 baud waits 87 us a character, not the base rate's 500, with its
// interrupts off). The 16-byte hardware FIFOs are not modelled: FCR is
// stored and read back only. IIR names the highest enabled pending source,
// as the 16550's interrupt rules rank them: line status (6), received data
// (4), transmit holding empty (2); there is no modem-status interrupt. The
// holding-empty source is latched when THR empties or when IER bit 1 is set
// while it is empty, and cleared by a THR write or by the IIR read that
// reports it. Each source that arises pulses the IRQ line.
#pragma once

#include <string>
#include <vector>

#include "devices/field_table.h"
#include "foundation/memory_stream.h"
#include "foundation/types.h"
#include "framework/device.h"

namespace emu {

class CUart16550 : public CDevice {
public:
    static constexpr i32 kEventFrequency = 2000;
    static constexpr i32 kQueueLimit = 1024;
    static constexpr u32 kInputClock = 1000000;

    // LSR bits.
    static constexpr u8 kDataReady = 0x01;
    static constexpr u8 kOverrun = 0x02;
    static constexpr u8 kThrEmpty = 0x20;
    static constexpr u8 kTransmitterEmpty = 0x40;
    // LCR bit 7: divisor latch access.
    static constexpr u8 kDlab = 0x80;

    // Sees every byte that leaves the transmit queue for the (absent) line.
    using TransmitTap = void (*)(void* context, u8 value);

    CUart16550();
    ~CUart16550() override;

    // Replaces the eight-port window "PORT"; a negative base places none.
    bool SetBasePort(i32 base);
    i32 GetBasePort() const { return basePort_; }
    void SetInputClock(u32 hz) { s_.inputClock = hz; }
    void SetTransmitTap(void* context, TransmitTap tap) {
        tapContext_ = context;
        tap_ = tap;
    }

    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    // Settings: a check item for "DumpUART".
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    bool Start(int* frequency) override;
    void Stop() override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    bool ListRegisters(common::CStringListBase* list, bool full, int reserved) override;

    void WriteRegister(u16 port, u8 value);
    u8 ReadRegister(u16 port, bool peek);
    // LCR; setting DLAB restarts the data path.
    void WriteLineControl(u8 value);
    // MCR = value & 1Fh; with loopback (bit 4) MSR bits 4-7 follow RTS,
    // DTR, OUT1 and OUT2.
    virtual bool WriteModemControl(u8 value);
    // After every byte the receive event moves into RBR.
    virtual void OnReceiveTick() {}
    // Both tags move on (the old events go stale), both queues empty, RBR
    // FFh, LSR 60h, IIR 01h; the two events are armed again, once each.
    void RestartEvents();

    // Bytes arriving from the line side (tests, the mouse): all or nothing,
    // refused when the queue is at its limit.
    bool PushReceived(const u8* bytes, int count);

    // Register view for the debugger and tests.
    struct Registers {
        // ---- guest-visible registers
        u8 loopback;        // data loopback peer: transmitted bytes are received
        u8 overrunAllowed;  // a byte finding RBR full overwrites it
        u32 inputClock;     // the crystal; checked on load
        u8 thr;             // transmit holding
        u8 rbr;             // receive buffer
        u8 ier;             // interrupt enable, bits 0-3
        u8 fcr;             // FIFO control, stored only
        u8 iir;             // interrupt identification
        u8 lcr;             // line control
        u8 mcr;             // modem control, bits 0-4
        u8 lsr;             // line status
        u8 msr;             // modem status
        u8 scr;             // scratch
        u16 divisor;        // DLM:DLL
        u8 threPending;     // the transmit-holding-empty source is latched
        // ---- event bookkeeping
        u64 receiveTag;   // tag of the live "ReceiveEvent"
        u64 transmitTag;  // tag of the live "TransmitEvent"
    };
    const Registers& GetRegisters() const { return s_; }
    i64 GetReceiveQueued() const { return receive_.GetSize(); }
    i64 GetTransmitQueued() const { return transmit_.GetSize(); }

protected:
    static bool ReadPort(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool WritePort(void* context, u32 port, u32 size, const void* buffer);
    static bool OnReceiveEvent(void* context, CBusClockInterface::CArmedEvent* event);
    static bool OnTransmitEvent(void* context, CBusClockInterface::CArmedEvent* event);
    void ReceiveTick();
    void TransmitTick();
    void PulseInterrupt();
    // The IIR value the pending sources give under IER.
    u8 PendingSources(u8 ier) const { return PendingSources(s_, ier); }
    static u8 PendingSources(const Registers& r, u8 ier);
    // IIR from the sources; a pulse when one of them has just arisen.
    void UpdateInterrupt(bool arisen);
    // Every live event of this device under name is retired.
    void DisarmEvent(const char* name);
    // Characters per second of the line: the divisor latch's rate with LCR's
    // start, data, parity and stop bits, at least the base rate.
    i32 LineEventRate() const;
    // Both events again at the line's rate, same tags, queues kept.
    void ArmEvents();

    Registers s_{};
    common::CRingBufferStream receive_;
    common::CRingBufferStream transmit_;
    i32 eventFrequency_ = kEventFrequency;  // the base rate
    i32 armedFrequency_ = 0;                // the rate the events were armed at
    i32 queueLimit_ = kQueueLimit;
    // Bytes a loaded receive queue may hold beyond the limit (a mouse packet
    // pushed onto a queue one short of it).
    i32 receiveSlack_ = 0;
    i32 basePort_ = -1;
    // The line's name on the console: COM1-COM4 by the standard bases,
    // else the device's name.
    common::CNarrowString LineName() const;
    // With "DumpUART" set, a byte that leaves the transmit queue: lines
    // ("\n" ends one, "\r" is dropped) go to the console headed "[COM1] ",
    // as the headless runner prints them.
    void DumpByte(u8 value);

    // "DumpUART"; the emulation thread reads it once a byte.
    bool dump_ = false;
    std::string dumpLine_;
    void* tapContext_ = nullptr;
    TransmitTap tap_ = nullptr;
};

}  // namespace emu
