// The AC'97 audio and modem controller functions of the ICH south bridges:
// type-0 headers with the identity of the chipset generation, their base
// address registers and I/O or memory windows, and the audio function's
// bus-master register file (PCM in, PCM out, microphone in, global control
// and status). No codec, no DMA, no sound and no interrupt: the mixer
// windows and the modem's bus-master window read 0 and drop byte writes,
// and the register file is storage with its write masks.
#pragma once

#include "foundation/types.h"
#include "framework/pci_function.h"
#include "machine/ich_windows.h"

namespace emu {

// The audio function's saved fields, in one table with their tags and
// reset values (ac97.cpp); the function is its own record.
struct Ac97AudioState {
    static constexpr int kBusMasterBytes = 48;

    // ---- guest-visible function registers, packed into one saved block
    u32 nambar = 1;        // 10h
    u32 nabmbar = 1;       // 14h
    u8 config40 = 0;       // 40h, from generation 30
    u32 mmbar = 0;         // 18h, from generation 40
    u32 mbbar = 0;         // 1Ch, from generation 40
    u8 config41 = 0;       // 41h, bit 0 I/O space enable, from generation 40
    u16 capability = 0;    // 50h, from generation 40
    u16 pmc = 0;           // 52h
    u16 pmcsr = 0;         // 54h
    // Bus-master register file in its saved layout.
    u8 busMaster[kBusMasterBytes] = {};
    // ---- window placements
    u16 mixerIoBase;
    u16 busMasterIoBase;
    u32 mixerMemStart, mixerMemEnd;
    u32 busMasterMemStart, busMasterMemEnd;
};

class CAc97Audio : public CPciDevice, public Ac97AudioState {
public:
    static constexpr int kRegisterBytes = 28;
    static constexpr u16 kNoWindow = 0xFFFF;
    static constexpr u32 kNoMemoryStart = 0xFFFFFFFFu;
    static constexpr u32 kNoMemoryEnd = 0xF;

    CAc97Audio();
    ~CAc97Audio() override;

    // Resets the bus-master registers and withdraws the four windows.
    bool Start(int* value) override;
    void Stop() override;
    // The device base, then the table.
    bool SaveState(common::CStateArchive* archive) override;
    // Reads and checks everything first; then the windows move to the
    // loaded bases.
    bool LoadState(common::CStateArchive* archive, void* context) override;

    bool MaskHeaderWrite(u32 offset, u32 size, u64* oldValue, u8* header) override;
    // (header, null): identity and register reset values of the generation.
    bool InitHeader(u8* header, u8* fixHeader) override;
    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;
    // Kept although they only forward: the function's interface names them.
    void OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e) override;
    void OnCommandChange(u32 a, u32 b) override;
    bool RegisterFunctionSettings(common::CSettingsRegistry* registry, const char* section) override;

    // 8086h with 2425h (0), 2415h (10), 2445h (20), 2485h (30), 24C5h (40),
    // 24D5h (50), 266Eh (60), 27DEh (70), else 2423h.
    u16 GetDeviceId() const;

    bool ReadBusMasterRegister(u32 offset, u32 size, void* out);
    bool WriteBusMasterRegister(u32 offset, u32 size, const void* value);
    static bool BusMasterPortRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool BusMasterPortWrite(void* context, u32 port, u32 size, const void* buffer);
    static bool BusMasterMemoryRead(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer,
                                    bool peek);
    static bool BusMasterMemoryWrite(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer);

    // ---- set by the board
    i32 chipsetGeneration = 10;

private:
    bool IoSpaceEnabled(const u8* header) const;
    void PlaceMixerIo(u16 base);
    void PlaceBusMasterIo(u16 base);
    void PlaceMixerMemory(u32 start);
    void PlaceBusMasterMemory(u32 start);
    // placeOthers: as a guest or a load removes them (the others' resources
    // placed again); not while starting or stopping.
    void WithdrawWindows(bool placeOthers);

    // Bound placement of the two memory windows.
    ich_windows::MemoryWindow mixerWindow_;
    ich_windows::MemoryWindow busMasterWindow_;
};

// The modem function's saved fields, in one table with their tags and reset
// values (ac97.cpp); the function is its own record.
struct Ac97ModemState {
    // ---- guest-visible function registers, packed into one saved block
    u32 mmbar = 1;        // 10h
    u32 mbar = 1;         // 14h
    u16 capability = 0;   // 50h, from generation 40
    u16 pmc = 0;          // 52h
    u16 pmcsr = 0;        // 54h
    u8 spare[2] = {};
    // ---- window placements
    u16 mixerIoBase;
    u16 busMasterIoBase;
};

class CAc97Modem : public CPciDevice, public Ac97ModemState {
public:
    static constexpr int kRegisterBytes = 16;
    static constexpr u16 kNoWindow = 0xFFFF;

    CAc97Modem();
    ~CAc97Modem() override;

    // Withdraws both windows.
    bool Start(int* value) override;
    void Stop() override;
    // The device base, then the table.
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    bool MaskHeaderWrite(u32 offset, u32 size, u64* oldValue, u8* header) override;
    bool InitHeader(u8* header, u8* fixHeader) override;
    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;
    // Kept although they only forward: the function's interface names them.
    void OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e) override;
    void OnCommandChange(u32 a, u32 b) override;
    bool RegisterFunctionSettings(common::CSettingsRegistry* registry, const char* section) override;

    // 2426h (0), 2416h (10), 2446h (20), 2486h (30), 24C6h (40), 24D6h
    // (50), 266Dh (60), else 2423h.
    u16 GetDeviceId() const;

    // ---- set by the board
    i32 chipsetGeneration = 10;

private:
    void PlaceMixerIo(u16 base);
    void PlaceBusMasterIo(u16 base);
    // placeOthers: as a guest or a load removes them (the others' resources
    // placed again); not while starting or stopping.
    void WithdrawWindows(bool placeOthers);
};

// Idle window handlers: a byte reads 0, a byte write is dropped, wider
// accesses are not answered.
bool Ac97IdleRead(void* context, u32 port, u32 size, void* buffer, bool peek);
bool Ac97IdleWrite(void* context, u32 port, u32 size, const void* buffer);

}  // namespace emu
