// A USB host controller with the UHCI register model, as built into the
// PIIX3/PIIX4 and ICH south bridges: the configuration identity of each
// south-bridge generation (several controllers per bridge, told apart by
// the controller index), the UHCI configuration registers and the 32-port
// I/O window (command, status, interrupt enable, frame number, frame list
// base, start-of-frame modify, two root ports) at the base the guest puts
// into the I/O base register (20h).
//
// While Run is set the controller runs one frame a millisecond: it reads the
// frame list entry at the frame list base + frame number * 4 and walks the
// schedule (transfer descriptors, and the queue heads' elements and
// horizontal links), completing each active descriptor with a time-out,
// since no device answers: CRC/time-out set, Active cleared, the error
// interrupt status (and USBINT for a descriptor with IOC) set. Its INTx#
// (the Interrupt Pin register) is asserted while an enabled status is set
// (USBINTR: IOC for USBINT, time-out/CRC for the error, resume for resume
// detect; the two system errors always).
//
// Not emulated: devices behind the ports (no connection is ever reported),
// isochronous and short-packet handling, and the frame number's moves inside
// a frame: it also steps when the guest reads it or starts the controller.
#pragma once

#include "foundation/random.h"
#include "foundation/types.h"
#include "framework/pci_function.h"

namespace emu {

// The controller's saved fields, in one table with their tags and reset
// values (usb_uhci.cpp); the controller is its own record.
struct UhciState {
    static constexpr int kChipRegisterBytes = 24;

    // ---- guest-visible: the I/O registers
    u16 usbCommand;          // 00h
    u16 usbStatus = 0;       // 02h
    u16 usbInterruptEnable;  // 04h
    u16 frameNumber;         // 06h
    u32 frameListBase = 0;   // 08h
    u8 startOfFrameModify;   // 0Ch
    u16 portStatus1;         // 10h
    u16 portStatus2;         // 12h
    u8 register18;           // 18h, read-only
    // First port of the window; FFFFh while none is decoded.
    u16 usbIoBase;
    // Configuration registers outside the header, at fixed places: 20h-23h
    // (0), 60h (4), 6Ah (6), C0h (8), FFh (10), C4h (11), C8h (12), 50h
    // (13), 51h (14), 52h (16), 54h (18), 55h (19), CAh (20).
    u8 chipRegisters[kChipRegisterBytes] = {};
    // ---- set by the board
    // The controller's number within its south bridge.
    u8 controllerVariant = 0;
};

class CUhciController : public CPciDevice, public UhciState {
public:
    static constexpr u32 kWindowPorts = 32;
    static constexpr u16 kNoWindow = 0xFFFF;
    static constexpr int kLastModel = 14;

    // Answers a value in 0-32767.
    using RandomSource = int (*)(void* context);

    CUhciController();
    ~CUhciController() override;

    // Resets the I/O registers and withdraws the window.
    bool Start(int* value) override;
    // Withdraws the window.
    void Stop() override;
    // The device base, then the table.
    bool SaveState(common::CStateArchive* archive) override;
    // Refused whole when a field is missing or "VER" is not 0. The window
    // placed before is withdrawn; a loaded base that a guest write could
    // not have set (0, or not on 32 ports) loads as FFFFh.
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // Status, command, latency timer, BIST, the unused BARs, the ROM base
    // and the subsystem ids by model; always false.
    bool MaskHeaderWrite(u32 offset, u32 size, u64* oldValue, u8* header) override;
    // (header, null): identity by model and index, register reset values.
    // (null, header): nothing.
    bool InitHeader(u8* header, u8* fixHeader) override;
    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;
    // Kept although they only forward: the controller's interface names them.
    void OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e) override;
    bool RegisterFunctionSettings(common::CSettingsRegistry* registry, const char* section) override;
    void OnCommandChange(u32 a, u32 b) override;

    // Port handlers of the window; the context is the controller.
    static bool OnPortRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool OnPortWrite(void* context, u32 port, u32 size, const void* buffer);
    // By window offset; false refuses the access (the port space splits it).
    bool ReadPort(u32 offset, u32 size, void* out, bool peek);
    bool WritePort(u32 offset, u32 size, const void* value);

    // One frame of the schedule, then the interrupt line.
    void RunFrame();
    // Whether an enabled interrupt status is set.
    bool InterruptAsserted() const;

    // The PCI device id the model and controller index give.
    u16 GetDeviceId() const;
    // The initial frame list base takes one value from source; without one
    // the controller draws from a generator of its own seeded with 1.
    void SetRandomSource(RandomSource source, void* context) {
        randomSource_ = source;
        randomContext_ = context;
    }

    // ---- set by the board
    // The south-bridge generation imitated (0-14); any other value acts as
    // model 3. Not saved.
    i32 controllerModel = 0;

private:
    // The model with values outside 0-14 taken as 3.
    int Model() const;
    void AdvanceFrame();
    static bool OnFrameEvent(void* context, CBusClockInterface::CArmedEvent* event);
    // Arms the frame event while Run is set, retires it otherwise.
    void UpdateFrameEvent();
    void UpdateInterrupt();
    // Completes one transfer descriptor; false when it was not active.
    bool RunDescriptor(u32 address);
    int NextRandom();
    // Places the window at base, or withdraws only the entries it still
    // holds.
    void PlaceWindow(u16 base);
    void WithdrawWindow();

    RandomSource randomSource_ = nullptr;
    void* randomContext_ = nullptr;
    common::CRandom ownRandom_;
    // ---- placement ledger: the window this controller installed
    u32 placedBase_ = 0x10000;
};

}  // namespace emu
