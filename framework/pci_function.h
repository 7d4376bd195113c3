// PCI functions: the interface every function on the PCI bus implements,
// its 4096-byte configuration space, the standard type-0 and type-1 header
// registers (00h-3Fh), the sub-function table of a multi-function device and
// the base-address-register helper. The bus locates a function and calls
// ReadConfig / WriteConfig; a class serves its own registers first and hands
// the rest to its base class, down to the header and finally the interface.
//
// Accesses are register-granular: an access that crosses the end of the
// register it starts in, or a wider-than-byte access at an offset nobody
// serves, answers false and changes nothing, so that the port space retries
// it in narrower pieces.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/little_endian.h"
#include "foundation/types.h"
#include "framework/device.h"

namespace common {
class CMenuItem;
class CSettingsRegistry;
class CStateArchive;
}  // namespace common

namespace emu {

class CPciFunction;

// Where the functions' INTA#-INTD# lines go: the board's interrupt router.
class CPciInterruptRouter {
public:
    // source drives (asserted) or releases its interrupt pin (1-4, INTA#-
    // INTD#) on device number device; -1 is the router's own device. A line
    // stays asserted while any source drives it.
    virtual void SetPciInterrupt(const CPciFunction* source, i32 device, u8 pin, bool asserted) = 0;

protected:
    ~CPciInterruptRouter() = default;
};

class CPciFunction {
public:
    static constexpr int kConfigSize = 4096;
    static constexpr int kTableSize = 16;
    // Offsets of the standard header.
    static constexpr int kVendorId = 0x00;
    static constexpr int kDeviceId = 0x02;
    static constexpr int kCommand = 0x04;
    static constexpr int kStatus = 0x06;
    static constexpr int kRevision = 0x08;
    static constexpr int kProgInterface = 0x09;
    static constexpr int kSubClass = 0x0A;
    static constexpr int kBaseClass = 0x0B;
    static constexpr int kHeaderType = 0x0E;
    static constexpr int kHeaderEnd = 0x40;

    CPciFunction();
    CPciFunction(const CPciFunction&) = delete;
    CPciFunction& operator=(const CPciFunction&) = delete;

    // ---- the function interface
    // The function's own settings under section ("_PCI_DEV%d"); none here.
    virtual bool RegisterFunctionSettings(common::CSettingsRegistry* registry, const char* section);
    virtual void OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e);
    // header is the function's own configuration space (the bus passes it);
    // the two reserved bytes are always 0. size is 1, 2 or 4. true: handled
    // at this width; false: not handled, nothing changed.
    virtual bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2);
    // A true answer has filled size bytes of out.
    virtual bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek);
    // Runs after the written bytes of a standard-header register were stored,
    // with the register's offset and width and its previous value (in/out).
    // It may rewrite any header bytes; its answer decides only for veto and
    // write-once registers (false: the previous value is put back).
    virtual bool MaskHeaderWrite(u32 offset, u32 size, u64* oldValue, u8* header);
    virtual ~CPciFunction();
    // Exactly one pointer is set. (header, null): once per bus start, over a
    // zeroed space: identity and reset values; false fails the bus start.
    // (null, header): after every accepted configuration write and after a
    // state load: re-impose the fixed fields.
    virtual bool InitHeader(u8* header, u8* fixHeader);
    virtual bool IsPresent() { return false; }
    virtual void OnCommandChange(u32 a, u32 b);
    virtual void BuildFunctionMenu(common::CMenuItem* menu, bool flag);

    // ---- shared operations
    // Moves a base address register: sizeKb is the window size in KB, the
    // register holds the written value on entry and the masked one on
    // return; decodedBase is 0xFFFFFFFF while no window is decoded. true
    // when the decoded window changed (oldBase gets the previous base).
    static bool UpdateBarRegister(u32* reg, u32* decodedBase, i32 sizeKb, u32* oldBase, bool isRom,
                                  u32 keptLowBits);
    // Copies size bytes of a register value from byteOffset on.
    static void CopyRegisterBytes(void* destination, i32 size, const void* source, i32 byteOffset);
    // Merges a 1-, 2- or 4-byte write at offset into the 32-bit register at
    // base; false when the access is of another size or runs past it.
    static bool MergeRegisterBytes(u32* reg, i32 base, i32 offset, i8 size, const void* value);
    // Run by the bus at every start: the sub-function table, a zeroed
    // configuration space and InitHeader. false when the function is no
    // device or InitHeader refuses.
    bool BuildFunctionTable();
    // "VER", "PCIFN", "PCICF" and one "SDV%.2X" section per sub-function.
    bool SaveFunctionState(common::CStateArchive* archive);
    // Reads the whole record first; nothing changes unless all of it reads.
    bool LoadFunctionState(common::CStateArchive* archive, void* context);

    // The record a load reads before anything is applied.
    struct LoadedRecord {
        u8 multiFunction = 1;
        u8 configSpace[kConfigSize] = {};
        std::unique_ptr<LoadedRecord> sub[kTableSize];
    };
    bool ReadFunctionRecord(common::CStateArchive* archive, LoadedRecord* out);
    // Takes over a record read by ReadFunctionRecord; false when an
    // InitHeader refresh refuses.
    bool ApplyFunctionRecord(const LoadedRecord& record);

    // Little-endian header access: common::GetLe and PutLe, by the names
    // the functions' own code uses.
    static u64 GetLe(const u8* p, int bytes) { return common::GetLe(p, bytes); }
    static void PutLe(u8* p, u64 value, int bytes) { common::PutLe(p, value, bytes); }

    bool IsPrepared() const { return subDevices[0] != nullptr; }
    CPciFunction* GetSubFunction(int index) const {
        return index >= 0 && index < kTableSize ? subFunctions[index] : nullptr;
    }
    u8* GetConfigSpace() { return configSpace; }
    void SetDeviceNumber(i32 number) { deviceNumber = number; }
    void SetFunctionNumber(i32 number) { functionNumber = number; }
    // Drives or releases the pin the Interrupt Pin register (3Dh) names,
    // through interruptRouter; nothing without a router or with pin 0.
    void SetPciInterruptLine(bool asserted);

    // When set, the enabled child devices that are PCI functions become
    // functions 1-15 at bus start. "PCIFN".
    u8 multiFunction = 1;
    // Entry 0 is the function itself, once the bus has prepared it.
    CPciFunction* subFunctions[kTableSize] = {};
    CDevice* subDevices[kTableSize] = {};
    // Bytes 00h-3Fh hold the standard header. "PCICF".
    u8 configSpace[kConfigSize] = {};
    // The device number the bus should give (-1: the next free one), and the
    // function number inside the parent's table (-1: the next free one).
    i32 deviceNumber = -1;
    i32 functionNumber = -1;
    // Set by the board; not owned. A function of a multi-function device
    // without a number of its own routes as the router's device (-1).
    CPciInterruptRouter* interruptRouter = nullptr;

    // Write classes of the standard header registers.
    enum class Access : u8 { kReadOnly, kVeto, kNotify, kWriteOnce, kDiscarded, kSecondaryStatus };
    struct HeaderRegister {
        u8 offset;
        u8 width;
        Access access;
    };

protected:
    // The register of table holding offset; null when none does.
    static const HeaderRegister* FindHeaderRegister(const HeaderRegister* table, int count, i32 offset);
    // Reads and writes one header register by its class.
    static bool ReadHeaderRegister(const HeaderRegister& reg, i32 offset, i8 size, void* out, const u8* header);
    bool WriteHeaderRegister(const HeaderRegister& reg, i32 offset, i8 size, const void* value, u8* header);

private:
    bool ReadRecordInto(common::CStateArchive* archive, LoadedRecord* out, int depth);
};

// The type-0 header: registers 10h-3Fh (base address registers, CardBus
// pointer, subsystem ids, expansion ROM, capabilities pointer, interrupt
// line and pin, grant and latency).
class CPciHeaderType0 : public CPciFunction {
public:
    bool RegisterFunctionSettings(common::CSettingsRegistry* registry, const char* section) override;
    void OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e) override;
    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;
};

// The type-1 (PCI-to-PCI bridge) header: registers 10h-3Fh.
class CPciHeaderType1 : public CPciFunction {
public:
    bool RegisterFunctionSettings(common::CSettingsRegistry* registry, const char* section) override;
    void OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e) override;
    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;
};

// A device that is a type-0 function. Its own state is the device part
// only: the configuration space is saved by the bus.
class CPciDevice : public CDevice, public CPciHeaderType0 {
public:
    CPciDevice() = default;
    ~CPciDevice() override = default;
    bool IsPresent() override { return true; }
};

// A device that is a type-1 function.
class CPciBridge : public CDevice, public CPciHeaderType1 {
public:
    CPciBridge() = default;
    ~CPciBridge() override = default;
    bool IsPresent() override { return true; }
};

}  // namespace emu
