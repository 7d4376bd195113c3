// MC146818 real-time clock with its battery-backed CMOS RAM, as PC/AT boards
// use it: index port and data port, 128 further bytes behind 72h-75h, the
// clock registers advanced once per emulated second by a 32 Hz event,
// periodic, alarm and update-ended interrupts on the device's IRQ, and the
// time and date taken from the host at every start. The CMOS bytes can be
// kept between runs in a data file; without one the configuration bytes are
// rebuilt from the machine at every start.
// Not emulated: the 12-hour mode and daylight saving (register B bits 0, 1
// and 3 are stored only), the divider bits of register A, the square-wave
// output.
#pragma once

#include "devices/field_table.h"
#include "foundation/strings.h"
#include "foundation/types.h"
#include "framework/device.h"
#include "framework/drive_manager.h"

namespace emu {

class CChipset;

class CRtcCmos : public CDevice {
public:
    // The chipset's two boot preferences (floppy, CD; -1 none) for a machine
    // with a CMOS file; true when it changed the bytes.
    using ChipsetPreferenceFn = bool (*)(CChipset* chipset, u8* ram, int* floppyPreference, int* cdPreference);

    // Register B bits.
    static constexpr u8 kSet = 0x80;
    static constexpr u8 kPie = 0x40;
    static constexpr u8 kAie = 0x20;
    static constexpr u8 kUie = 0x10;
    static constexpr u8 kBinary = 0x04;
    // Register C bits.
    static constexpr u8 kIrqf = 0x80;
    static constexpr u8 kPf = 0x40;
    static constexpr u8 kAf = 0x20;
    static constexpr u8 kUf = 0x10;

    struct Registers {
        // ---- guest-visible
        u8 ram[256];         // the CMOS bytes; register n is ram[n]
        u8 regB;             // register B as the guest reads it
        u8 regC;             // register C, the interrupt flags
        u8 index;            // selected register 00h-7Fh
        u8 extIndex;         // selected extended register, 80h-FFh
        bool indexWritten;   // an index write not yet followed by a data access
        // ---- bookkeeping
        u64 periodicGeneration;  // tag of the live periodic event
        i32 periodicRate;        // rate select the periodic event was armed for
        bool floppyBoot;         // boot preparation chose the floppy
        bool cdBoot;             // boot preparation chose the CD
    };

    CRtcCmos();
    ~CRtcCmos() override;

    bool SetPorts(int base);
    bool SetCmosSize(int size);
    int GetCmosSize() const { return cmosSize_; }
    void SetControllers(CDriveGeometryQuery* floppy, CDriveGeometryQuery* disk, CDriveGeometryQuery* cd) {
        floppyController_ = floppy;
        diskController_ = disk;
        cdController_ = cd;
    }
    void SetChipset(CChipset* chipset, ChipsetPreferenceFn preferences) {
        chipset_ = chipset;
        chipsetPreferences_ = preferences;
    }
    // Name of the CMOS data file without folder and extension; empty: none.
    void SetFileName(const char* name) { fileName_.Assign(name ? name : ""); }
    const common::CNarrowString& GetFileName() const { return fileName_; }

    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    bool ValidateSettings(bool onlyEnabled) override;
    bool Start(int* value) override;
    void Stop() override;
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    bool ListRegisters(common::CStringListBase* list, bool full, int reserved) override;

    u8 ReadRegister(u8 index, bool peek);
    void WriteRegister(u8 value, u8 index);
    void OnTimeTick(u64 count);
    void AdvanceOneSecond();
    void SetClockFromHost(bool fromFile);

    // ---- CMOS data file
    // true when the file's 260 bytes were read; false without a file or
    // with a short or unreadable one, and Start then builds the defaults.
    bool LoadCmosFile(const common::CNarrowString& name);
    bool SaveCmosFile(const common::CNarrowString& name);
    void DeleteCmosFile();
    void CheckBiosFingerprint(u32 value);
    u32 GetBiosFingerprint() const { return biosFingerprint_; }

    // ---- configuration bytes and boot preparation
    bool SetDefaultConfigBytes();
    int GetFloppyType(int drive);
    bool PrepareBoot();
    void UpdateChecksum(bool force);
    void SetGuestOsKind(int kind);
    int GetGuestOsKind() const { return guestKind_; }
    bool IsFloppyBoot() const { return s_.floppyBoot; }
    bool IsCdBoot() const { return s_.cdBoot; }

    const Registers& GetRegisters() const { return s_; }
    bool IsBcdMode() const { return bcdMode_; }

    // Settings.
    i32 bootDevice = 0;   // "BootDevice": 0 auto, 1 floppy, 2 hard disk, 3 CD/DVD
    i32 yearIndex = -1;   // "YearIndex": -1 the host's year, else 1990 + index

private:
    static bool ReadPort(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool WritePort(void* context, u32 port, u32 size, const void* buffer);
    static bool ReadExtPort(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool WriteExtPort(void* context, u32 port, u32 size, const void* buffer);
    static bool TimeEventCallback(void* context, CBusClockInterface::CArmedEvent* event);
    static bool PeriodicEventCallback(void* context, CBusClockInterface::CArmedEvent* event);

    void WriteRegisterB(u8 value);
    void SyncDataMode();
    void UpdatePeriodicRate();
    // Raises the IRQ unless it is pending; sets IRQF when it was taken.
    void RaiseIrq();
    // The drive's answer; not usable when there is none.
    static CDriveGeometryQuery::Geometry DriveOf(CDriveGeometryQuery* controller, int index);
    void ComputeChecksum();
    u16 GetChecksum() const { return static_cast<u16>(s_.ram[0x2E] << 8 | s_.ram[0x2F]); }
    void SetChecksum(u16 sum) {
        s_.ram[0x2E] = static_cast<u8>(sum >> 8);
        s_.ram[0x2F] = static_cast<u8>(sum);
    }

    Registers s_{};
    i32 guestKind_ = 0;
    bool bcdMode_ = true;
    // The periodic interrupt's phase in bus ticks times its frequency: it
    // comes every tick and fires when a whole period has gone by, so that
    // no period is rounded to whole ticks.
    u64 periodicPhase_ = 0;
    CDriveGeometryQuery* floppyController_ = nullptr;
    CDriveGeometryQuery* diskController_ = nullptr;
    CDriveGeometryQuery* cdController_ = nullptr;
    i32 basePort_ = -1;
    i32 cmosSize_ = 128;
    u32 biosFingerprint_ = 0;
    common::CNarrowString fileName_;
    CChipset* chipset_ = nullptr;
    ChipsetPreferenceFn chipsetPreferences_ = nullptr;
};

}  // namespace emu
