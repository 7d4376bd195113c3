// The 430FX, 430HX, 430VX and 440FX boards and the 440FX board with power
// management. Each constructor builds the board's functions from its row
// table: name format (the variant number in place of "%d"), class, parent
// (the model or the ISA bridge), PCI number and settings. The model keeps
// a non-owning reference per function; its Start fails while one of the
// board's required functions is missing.
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "framework/port_space.h"
#include "machine/chipset.h"
#include "machine/spd.h"

namespace emu {

class CPciFunction;
class CNorthBridge430Fx;
class CPiixIsaBridge;
class CPiixIde;
class CUhciController;

// The functions every board of this file has.
class CPiixBoard : public CChipset {
public:
    CPiixBoard(ChipsetModel model, i32 variant, const char* idTag) : CChipset(model, variant, idTag) {}

    // The required functions, then the SPD programming, then the model's
    // Start.
    bool Start(int* value) override;
    void SetBoardOption2(u8 value) override;
    void SetVideoRom(common::CStream* rom) override;

    CDevice* hostBridge = nullptr;
    CDevice* agpBridge = nullptr;
    CDevice* isaBridge = nullptr;
    CDevice* ide = nullptr;
    CDevice* usb = nullptr;
    // SPD 0-3; null where the board has none.
    CSpdEeprom* Spd(int index) const;

    CDevice* GetPowerManagement() const { return powerManagement_; }
    CSmbus* GetSmbus() const;

protected:
    // One row of a board table.
    enum class Parent : u8 { kModel, kIsaBridge, kPowerManagement, kSegment };
    enum class Role : u8 {
        kHostBridge,
        kAgpBridge,
        kIsaBridge,
        kIde,
        kUsb,
        kPowerManagement,
        kSmbus,
        kSpd0,
        kSpd1,
        kSpd2,
        kSpd3,
        kCount
    };
    struct Row {
        const char* nameFormat;
        Role role;
        CDevice* (*create)();
        Parent parent;
        // Device number under the model, function number under a function,
        // address on the SMBus segment.
        i32 pciNumber;
        // PIIX generation of the ISA bridge and IDE; model of a UHCI.
        i32 setting;
    };
    // Builds the rows in order; a function whose parent is missing or that
    // cannot be added is destroyed and its reference left empty.
    void BuildRows(const Row* rows, int count, i32 variant);
    // Attaches an SMBus device at address under the formatted name; false
    // (device destroyed) without a segment or when the address is refused.
    bool AttachSmbusDevice(CDevice* device, const char* nameFormat, i32 variant, u32 address);
    // The settings of a row once its function is added.
    static void ApplySetting(const Row& row, CDevice* function);
    CDevice*& Reference(Role role);
    // The power-management function's segment reference.
    void LinkPowerManagement();
    // Roles the board's Start requires.
    void Require(std::initializer_list<Role> roles);
    bool HasRequired();

    u32 required_ = 0;
    // The board's modules: none, or the SDRAM clock / DDR its Start programs.
    bool programsSpd_ = false;
    SpdMemory spdMemory_ = SpdMemory::kSdram100;

    CDevice* powerManagement_ = nullptr;
    CDevice* smbus_ = nullptr;
    CDevice* spd_[4] = {};

    // Port handlers the board placed, taken back by owner at Stop.
    bool PlaceReadHandler(u32 port, PortReadHandler handler);
    bool PlaceWriteHandler(u32 port, PortWriteHandler handler);
    void RemovePorts();

public:
    void Stop() override;

private:
    struct PlacedPort {
        u32 port;
        PortReadHandler read;
        PortWriteHandler write;
    };
    PlacedPort placed_[4] = {};
    int placedCount_ = 0;
};

class CChipset430Fx : public CPiixBoard {
public:
    explicit CChipset430Fx(i32 variant);
};

class CChipset430Hx : public CPiixBoard {
public:
    explicit CChipset430Hx(i32 variant);
};

class CChipset430Vx : public CPiixBoard {
public:
    explicit CChipset430Vx(i32 variant);
};

// The 430TX board; variant 1 is the TX97-E board with a hardware monitor
// and a temperature sensor on its SMBus.
class CChipset430Tx : public CPiixBoard {
public:
    explicit CChipset430Tx(i32 variant);

    CDevice* hardwareMonitor = nullptr;
    CDevice* temperatureSensor = nullptr;

private:
    void BuildTx97eVariant();
};

class CChipset440Lx : public CPiixBoard {
public:
    explicit CChipset440Lx(i32 variant);
};

// The 440BX board; variant 1 is the P2B-F, variant 2 the P3B-F board.
class CChipset440Bx : public CPiixBoard {
public:
    explicit CChipset440Bx(i32 variant);

    // SPD 2 and 3 off, then the firmware-call port B2h.
    bool Start(int* value) override;
    // Port B2h: the firmware call of the P3B-F board (the model as context).
    static bool OnApmCommandWrite(void* context, u32 port, u32 size, const void* buffer);

    CDevice* clockGenerator = nullptr;
    CDevice* hardwareMonitor = nullptr;
    CDevice* temperatureSensor = nullptr;
    CDevice* registerChip = nullptr;

private:
    // The ISA bridge at device 4 and the device text's suffix.
    void BuildAsusVariant(const char* suffix);
};

// The APM ports' saved bytes (their field table in boards.cpp).
struct ApmPortState {
    u8 apmControl = 0;  // B2h, the APM control port
    u8 apmStatus = 0;   // B3h, the APM status port
};

class CChipset440Fx : public CPiixBoard, public ApmPortState {
public:
    explicit CChipset440Fx(i32 variant);

    bool Start(int* value) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    // The children's settings, never validated.
    bool ValidateSettings(bool) override { return true; }
    i32 GetDefaultVideoModel() override { return model_ == ChipsetModel::k440FxPm ? 2 : 19; }

    // APM ports B2h/B3h (the model as context).
    static bool OnApmPortRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool OnApmPortWrite(void* context, u32 port, u32 size, const void* buffer);

protected:
    CChipset440Fx(ChipsetModel model, i32 variant, const char* idTag);
    // The device part, "VER" (the given version), "RAMC", "RAMS"; the load
    // refuses a version above newest and gives the one it read.
    bool SaveApmState(common::CStateArchive* archive, u8 version);
    bool LoadApmState(common::CStateArchive* archive, void* context, u8 newest, u8* version);
};

// The board SeaBIOS builds its ACPI tables for. With its power-management
// function enabled it also decodes the registers those tables name beside
// the function's own: the PCI hotplug block at AE00h-AE0Fh (slots up, down,
// eject, removable), the processor-present bitmap at AF00h-AF1Fh and the
// GPE0 block at AFE0h-AFE3h (status, enable). Nothing is ever hot-plugged:
// no slot comes or goes, the machine's processors are present, no GPE
// status bit is ever set; the GPE enable bits are stored.
// The GPE block's saved enable bits (their field table in
// board_440fx_pm.cpp).
struct GpeBlockState {
    u16 gpeEnable = 0;
};

class CChipset440FxPm : public CChipset440Fx, public GpeBlockState {
public:
    static constexpr u32 kPciHotplugBase = 0xAE00;
    static constexpr u32 kPciHotplugPorts = 16;
    static constexpr u32 kCpuPresentBase = 0xAF00;
    static constexpr u32 kCpuPresentPorts = 32;
    static constexpr u32 kGpeBase = 0xAFE0;
    static constexpr u32 kGpePorts = 4;

    explicit CChipset440FxPm(i32 variant);
    // Enables the power-management function.
    void SetBoardOption3(u8 value) override;
    // The 440FX board's Start, then the ACPI blocks when the function is on.
    bool Start(int* value) override;
    void Stop() override;
    // Version 1: the 440FX board's fields and "GPEE"; a version 0 state
    // (before the GPE block) loads with the enable bits clear.
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

private:
    static bool OnAcpiRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool OnAcpiWrite(void* context, u32 port, u32 size, const void* buffer);
    void WithdrawAcpiBlocks();
};

// The boards with a memory controller hub and an ICH south bridge. Each
// field is a non-owning reference to the function of that role.
class CIchBoard : public CChipset {
public:
    CIchBoard(ChipsetModel model, i32 variant, const char* idTag) : CChipset(model, variant, idTag) {}

    // The required functions, SPD programming, then the model's Start.
    bool Start(int* value) override;
    void Stop() override;
    void SetVideoRom(common::CStream* rom) override;

    CDevice* hub = nullptr;
    CDevice* agpBridge = nullptr;
    CDevice* overflow = nullptr;
    CDevice* hubBridge = nullptr;
    CDevice* lpcBridge = nullptr;
    CDevice* ide = nullptr;
    CDevice* smbusController = nullptr;
    CDevice* audio = nullptr;
    CDevice* modem = nullptr;
    CDevice* usb1 = nullptr;
    CDevice* usb2 = nullptr;
    CDevice* usb3 = nullptr;
    CDevice* usb4 = nullptr;
    CDevice* smbus = nullptr;
    CDevice* spd0 = nullptr;
    CDevice* spd1 = nullptr;
    CDevice* superIo = nullptr;

protected:
    // One row: the field, its parent's field (null: the model), the PCI
    // device or function number or the SMBus address, and the settings
    // given once the function is added.
    struct Row {
        const char* nameFormat;
        CDevice* CIchBoard::*field;
        CDevice* (*create)();
        CDevice* CIchBoard::*parent;
        i32 number;
        void (*settings)(CDevice*);
    };
    void BuildRows(const Row* rows, int count);
    // The SMBus controller's segment reference.
    void LinkSmbus();
    // Start needs every field of fields.
    std::vector<CDevice* CIchBoard::*> required_;
    bool programsSpd_ = false;
    SpdMemory spdMemory_ = SpdMemory::kSdram133;
    // Port B2h: 0 none, 1 the ignoring handler, 2 the firmware call.
    int b2Handler_ = 0;

    static bool OnIgnoredApmWrite(void* context, u32 port, u32 size, const void* buffer);

private:
    bool b2Placed_ = false;
    PortWriteHandler b2PlacedHandler_ = nullptr;
};

class CChipsetI810 : public CIchBoard {
public:
    explicit CChipsetI810(i32 variant);
};

// Variants 1 (CUSL2-C, with four chips on its SMBus) and 3 (6OXET-C) move
// the hub's functions to the second ICH generation; variants other than
// 0, 1 and 3 switch the second USB controller off.
class CChipsetI815 : public CIchBoard {
public:
    explicit CChipsetI815(i32 variant);

    // Port B2h: the firmware call of the CUSL2-C board.
    static bool OnApmCommandWrite(void* context, u32 port, u32 size, const void* buffer);

    CDevice* registerChip = nullptr;
    CDevice* clockGenerator = nullptr;
    CDevice* hardwareMonitor = nullptr;
    CDevice* temperatureSensor = nullptr;

private:
    void UseSecondGeneration();
};

class CChipsetI865 : public CIchBoard {
public:
    explicit CChipsetI865(i32 variant);
    ~CChipsetI865() override;

    // Built with the board but in no parent: outside the tree and the state.
    CDevice* GetEhci() const { return ehci_.get(); }

private:
    std::unique_ptr<CDevice> ehci_;
};

class CChipset845 : public CIchBoard {
public:
    CChipset845(ChipsetModel model, i32 variant, const char* idTag, bool ddr);
};

class CChipset845Sdr : public CChipset845 {
public:
    explicit CChipset845Sdr(i32 variant) : CChipset845(ChipsetModel::k845Sdr, variant, "I028C45BL", false) {}
};

class CChipset845Ddr : public CChipset845 {
public:
    explicit CChipset845Ddr(i32 variant) : CChipset845(ChipsetModel::k845Ddr, variant, "I028C45BD", true) {}
};

// The unfinished 9xx boards: a hub the model holds but adds nowhere, and a
// Start that fails with one error line.
class CChipset9xx : public CChipset {
public:
    CChipset9xx(ChipsetModel model, i32 variant, const char* idTag);
    ~CChipset9xx() override;
    bool Start(int* value) override;
    void SetVideoRom(common::CStream* rom) override;

    CDevice* GetHub() const { return hub_.get(); }

private:
    std::unique_ptr<CDevice> hub_;
};

class CChipsetQ35 : public CChipset9xx {
public:
    explicit CChipsetQ35(i32 variant) : CChipset9xx(ChipsetModel::kQ35, variant, "I07SC03B9") {}
    bool IsBoardSelected() override { return false; }
};

class CChipsetSeries3 : public CChipset9xx {
public:
    explicit CChipsetSeries3(i32 variant) : CChipset9xx(ChipsetModel::kSeries3, variant, "I07SC03B7") {}
};

}  // namespace emu
