// The device base: every emulated device (and the machine's own device
// part) is an object group bound to the machine's hubs, with a set of named
// resources, an IRQ line, a started flag, a reset that travels down the
// enabled devices, the common "_DEV" state block and the settings of its
// subtree. The device selector keeps alternative child devices and enables
// exactly one of them when it starts.
#pragma once

#include <cstdint>

#include "foundation/lists.h"
#include "foundation/strings.h"
#include "foundation/types.h"
#include "framework/bus_clock.h"
#include "framework/emu_object.h"
#include "framework/hub_interfaces.h"

namespace common {
class CFileStream;
class CMemoryStream;
class CMenuItem;
class CSettingsRegistry;
class CStateArchive;
class CStream;
class CStringListBase;
class CTokenCursor;
}  // namespace common

namespace emu {

class CComputerInterface;
class CCpuDevice;
class CInterruptBus;
class CMemoryMap;
class CPortSpace;
class CResourceSet;

// Reset flag bits that the machine sends down the device tree.
inline constexpr u16 kResetMemoryWindows = 0x02;
inline constexpr u16 kResetIoWindows = 0x04;
// IRQ numbers and interrupt-vector ranges.
inline constexpr u16 kResetNumberedResources = 0x08;
inline constexpr u16 kResetDriveEvent = 0x40;
inline constexpr u16 kResetResources = 0x80;
inline constexpr u16 kResetScreen = 0x100;
inline constexpr u16 kResetDriveEventFlagged = 0x200;
// Every resource placed again.
inline constexpr u16 kResetAllResources = 0x8E;
inline constexpr u16 kResetMachineStarted = 0x140;
inline constexpr u16 kResetStateLoaded = 0xFFFF;

class CDevice : public CEmuObjectGroup {
public:
    static constexpr int kDebugItemCount = 9;
    // Debug menu items a device may record for its composite parent.
    struct DebugItems {
        common::CMenuItem* traceItem = nullptr;
        common::CMenuItem* breakItem = nullptr;
        common::CMenuItem* clearItem = nullptr;
    };

    CDevice();
    ~CDevice() override;

    // Sets started before the children start.
    bool Start(int* value) override;
    // Children last to first, then the resources' placement, then started.
    void Stop() override;
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    bool IsProcessor() override { return false; }
    bool IsDevice() override { return true; }
    // The resource set's "_CFP", then "_DEV" with "VER" 0.
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // Resets the enabled device children in order; the first false ends the
    // walk. Devices with state call this first, then act on their bits.
    virtual bool Reset(u16 flags);
    virtual bool Reserved21(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                            uintptr_t) {
        return false;
    }
    virtual bool IsSelector() { return false; }
    // The processor device answers itself.
    virtual CCpuDevice* GetCpuDevice() { return nullptr; }
    virtual bool ListRegisters(common::CStringListBase* list, bool full, int reserved);
    // Offered to the device children that are enabled up to the root; the
    // first non-zero answer wins. 0 not taken, 1-255 the number of a bad
    // parameter, above 255 handled.
    virtual u32 ExecuteCommand(const common::CNarrowString& command, common::CTokenCursor* tokens, bool quiet,
                               bool* stateError);

    // Replaces the "IRQ" resource; a negative irq leaves none. false when
    // the old one could not be removed or the new one not be bound.
    bool SetIrqResource(int irq, bool fixed, bool flag);
    // Raise: (true, false, true) or (true, false, false); lower:
    // (false, false, false). Without a placed IRQ answers resultWithoutIrq.
    bool SetIrqLevel(bool level, bool resultWithoutIrq, bool onlyIfNotPending);
    // Declares a bus-clock event of this device; false without a bus clock.
    bool RegisterTimedEvent(CBusClockInterface::EventCallback callback, const char* name);
    // Stores a register write of size bytes into image at offset: 1, 2, 4
    // and 8 bytes as one unit, other sizes byte by byte, 0 or less nothing.
    // false (nothing written) when the bytes do not lie inside the image.
    static bool WriteRegisterBytes(const void* value, i8 size, void* image, i8 imageSize, i8 offset);
    // One line on the machine's console (the device's own before the
    // machine is set); empty texts print nothing.
    [[gnu::format(printf, 2, 3)]] void ReportMessage(const char* format, ...);
    [[gnu::format(printf, 2, 3)]] void ReportError(const char* format, ...);

    // Reads this device's settings section from stream; subsections go to
    // the children of the same name, unknown ones are skipped.
    bool LoadSettings(common::CStream* stream, bool reportChanges, bool* changed);
    // The device's keys (its children's included) into registry, and one
    // subsection per child device that has settings. false when two child
    // devices with settings share a name, here or further down.
    bool RegisterSettingsTree(common::CSettingsRegistry* registry, bool onlyEnabled);
    // Section loaders with a device as context: a subsection named like the
    // device loads its settings (with or without reporting changes).
    static bool LoadOwnSection(void* context, common::CStream* stream, const common::CNarrowString* name,
                               bool* changed);
    static bool LoadOwnSectionReporting(void* context, common::CStream* stream, const common::CNarrowString* name,
                                        bool* changed);

    void SetComputer(CComputerInterface* computer, CBusClock* busClock, CMemoryMap* memoryMap,
                     CPortSpace* portSpace, CInterruptBus* interruptBus, CScreenSurface* screen,
                     CKeyboardHub* keyboardHub, CDriveManager* driveManager, CMouseHub* mouseHub);

    // ---- Firmware files (firmware.cpp) ----
    // Searched in the program folder, then in the data folder, each in
    // configs/<type id>/, configs/<second type id>/, configs/ and the folder
    // itself. Candidate names (up to five, the first null or empty one ends
    // the list) are tried in order; the first found and not empty wins.
    // Every failure is reported on the device's console; limits are byte
    // counts, 0 meaning none.

    // path gets the first existing file; cleared when there is none. A
    // device without a machine skips the type-id folders.
    bool FindFile(const common::CStringBase& name, common::CStringBase& path);
    // The 1-based index of the candidate left open in file; 0, with the file
    // closed, when none is usable.
    int OpenFirstFile(common::CFileStream* file, const char* description, const char* name1, const char* name2,
                      const char* name3, const char* name4, const char* name5, bool verbose);
    // buffer is recreated with the file's bytes; empty after a failed
    // search or size test. Answers the candidate index, 0 on failure.
    int LoadFileToBuffer(common::CMemoryStream* buffer, u32 min, u32 max, const char* description,
                         const char* name1, const char* name2 = nullptr, const char* name3 = nullptr,
                         const char* name4 = nullptr, const char* name5 = nullptr);
    // destination holds max bytes; max must be given (above 0). Answers the
    // bytes loaded, 0 on failure.
    i64 LoadFileToPointer(void* destination, u32 min, u32 max, const char* description, const char* name1,
                          const char* name2 = nullptr, const char* name3 = nullptr, const char* name4 = nullptr,
                          const char* name5 = nullptr);
    // As LoadFileToPointer for an image that the caller places so that it
    // ends at the guest address end; refused when the image is larger than end.
    i64 LoadFileToPointerEnd(void* destination, u64 end, u32 min, u32 max, const char* description,
                             const char* name1, const char* name2 = nullptr, const char* name3 = nullptr,
                             const char* name4 = nullptr, const char* name5 = nullptr);
    // Into emulated RAM from position on; bytes beyond the end of RAM are
    // dropped. The candidate index (GetSize: the file's size), 0 on failure.
    int LoadFileToRam(u64 position, u32 min, u32 max, const char* description, const char* name1,
                      const char* name2 = nullptr, const char* name3 = nullptr, const char* name4 = nullptr,
                      const char* name5 = nullptr);
    i64 LoadFileToRamGetSize(u64 position, u32 min, u32 max, const char* description, const char* name1,
                             const char* name2 = nullptr, const char* name3 = nullptr, const char* name4 = nullptr,
                             const char* name5 = nullptr);
    // The image ends at end (exclusive); 0 without a message when it is
    // larger than end.
    int LoadFileToRamEnd(u64 end, u32 min, u32 max, const char* description, const char* name1,
                         const char* name2 = nullptr, const char* name3 = nullptr, const char* name4 = nullptr,
                         const char* name5 = nullptr);
    // Two images of equal size holding the even and the odd bytes of one
    // firmware image, interleaved into RAM from position on.
    bool LoadFilePairToRam(u64 position, const char* description, const char* evenName, const char* oddName,
                           const char* evenAlternative = nullptr, const char* oddAlternative = nullptr);
    // The interleaved pair ends at end; false without a message when it is
    // larger than end.
    bool LoadFilePairToRamEnd(u64 end, const char* description, const char* evenName, const char* oddName);
    // ---- end of firmware files ----

    CResourceSet* resources = nullptr;
    CComputerInterface* computer = nullptr;
    CBusClock* busClock = nullptr;
    CMemoryMap* memoryMap = nullptr;
    CPortSpace* portSpace = nullptr;
    CInterruptBus* interruptBus = nullptr;
    CScreenSurface* screen = nullptr;
    CKeyboardHub* keyboardHub = nullptr;
    CMouseHub* mouseHub = nullptr;
    CDriveManager* driveManager = nullptr;
    // Set while the device runs; menus lock configuration items on it.
    u8 started = 0;
    DebugItems debugItems[kDebugItemCount];
    // Placement state of the "IRQ" resource, and its number.
    u8 irqEnabled = 0;
    i64 irqNumber = 0;
};

class CDeviceSelector : public CDevice {
public:
    CDeviceSelector();
    ~CDeviceSelector() override;

    // "SelectedIndex", then the children's keys.
    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    // An index outside the children becomes 0 and fails the validation.
    bool ValidateSettings(bool onlyEnabled) override;
    // Enables the selected child and starts only it; false, changing and
    // starting nothing, for an index that names no child.
    bool Start(int* value) override;
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    bool AfterLoad(void*) override { return true; }
    bool IsSelector() override { return true; }
    // Asks every enabled device child; true when any answered true.
    bool ListRegisters(common::CStringListBase* list, bool full, int reserved) override;

    // Menu label of a child; ignored outside the children.
    void SetChildLabel(int index, const common::CStringBase& text);
    // Enables the selected child and disables the others; false when the
    // index matched no child.
    bool ApplySelection();

    i32 selectedIndex = 0;
    common::CStringList labels;
    // The menu kind in which the selector offers its choice.
    i32 menuKind = 0;
};

}  // namespace emu
