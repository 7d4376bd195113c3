// The built-in BIOS's serial-port service (INT 14h) on the UARTs the
// start-up code listed at 0400h: initialise, send, receive and status, as
// the PC/AT BIOS gives them. Sending and receiving wait in guest time: the
// call goes back to its own emulator call until the UART is ready or the
// port's time-out (seconds, the byte at 047Ch + port) has passed.
#include "cpu/core/state.h"
#include "framework/computer_interface.h"
#include "framework/cpu_interface.h"
#include "framework/port_space.h"
#include "storage/bios_registers.h"
#include "storage/builtin_bios.h"

namespace emu {

using namespace bios;

namespace {

constexpr u32 kComPorts = 0x400, kComTimeouts = 0x47C;
constexpr u8 kDataReady = 0x01, kThrEmpty = 0x20, kTimedOut = 0x80;
// Divisors of the 1.8432 MHz clock for 110, 150, 300, 600, 1200, 2400, 4800
// and 9600 baud (AL bits 5-7).
constexpr u16 kDivisors[8] = {0x417, 0x300, 0x180, 0xC0, 0x60, 0x30, 0x18, 0x0C};
// A call repeated within this many cycles goes on with the same wait.
constexpr u64 kRetryGap = 10000;

}  // namespace

bool CBuiltinBios::SerialService() {
    const u16 port = DX();
    const u16 base = port < 4 ? ReadWord(kComPorts + 2u * port) : 0;
    if (base == 0 || !portSpace) {
        SetAH(0xFF);
        return true;
    }
    auto in = [&](u32 reg) { return portSpace->ReadByte(base + reg, false, nullptr); };
    auto out = [&](u32 reg, u8 value) { portSpace->WriteByte(base + reg, value); };
    switch (AH()) {
    case 0x00: {
        const u16 divisor = kDivisors[AL() >> 5];
        out(3, 0x80);
        out(0, static_cast<u8>(divisor));
        out(1, static_cast<u8>(divisor >> 8));
        out(3, AL() & 0x1F);
        out(1, 0x00);
        SetAH(in(5));
        SetAL(in(6));
        break;
    }
    case 0x01: {
        // DTR and RTS on; the byte goes out once THR is empty.
        out(4, 0x03);
        const u8 lsr = in(5);
        if (lsr & kThrEmpty) {
            out(0, AL());
            SetAH(lsr);
            serialWaiting_ = false;
        } else if (!KeepWaiting(port)) {
            SetAH(lsr | kTimedOut);
        }
        break;
    }
    case 0x02: {
        out(4, 0x01);
        const u8 lsr = in(5);
        if (lsr & kDataReady) {
            SetAL(in(0));
            SetAH(lsr & 0x1E);
            serialWaiting_ = false;
        } else if (!KeepWaiting(port)) {
            SetAH(lsr | kTimedOut);
        }
        break;
    }
    case 0x03:
        SetAH(in(5));
        SetAL(in(6));
        break;
    default: break;
    }
    return true;
}

bool CBuiltinBios::KeepWaiting(u16 port) {
    CCpuInterface* cpu = computer ? computer->GetMainCpu() : nullptr;
    const u8 seconds = ReadByte(kComTimeouts + port);
    if (!cpu || seconds == 0) {
        serialWaiting_ = false;
        return false;
    }
    const u64 now = cpu->GetCycleCount();
    if (!serialWaiting_ || now - serialLast_ > kRetryGap) serialStart_ = now;
    serialLast_ = now;
    serialWaiting_ = now - serialStart_ < seconds * cpu->GetFrequency();
    // Back to the emulator call (F1h, 14h) just executed.
    if (serialWaiting_) X86Rip = (X86Rip - 2) & 0xFFFF;
    return serialWaiting_;
}

}  // namespace emu
