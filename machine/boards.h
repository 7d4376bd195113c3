// The 430FX, 430HX, 430VX and 440FX boards and the 440FX board with power
// management. Each constructor builds the board's functions from its row
// table: name format (the variant number in place of "%d"), class, parent
// (the model or the ISA bridge), PCI number and settings. The model keeps
// a non-owning reference per function; its Start fails while one of the
// board's required functions is missing.
#pragma once

#include "machine/chipset.h"

namespace emu {

class CPciFunction;
class CNorthBridge430Fx;
class CPiixIsaBridge;
class CPiixIde;
class CUhciController;
class CPiix4PowerManagement;
class CSmbus;

// The functions every board of this file has.
class CPiixBoard : public CChipset {
public:
    CPiixBoard(ChipsetModel model, i32 variant, const char* idTag) : CChipset(model, variant, idTag) {}

    bool Start(int* value) override;
    void SetBoardOption2(u8 value) override;

    CDevice* hostBridge = nullptr;
    CDevice* isaBridge = nullptr;
    CDevice* ide = nullptr;
    CDevice* usb = nullptr;

protected:
    // One row of a board table.
    enum class Parent : u8 { kModel, kIsaBridge };
    enum class Role : u8 { kHostBridge, kIsaBridge, kIde, kUsb, kPowerManagement, kSmbus };
    struct Row {
        const char* nameFormat;
        Role role;
        CDevice* (*create)();
        Parent parent;
        // Device number under the model, function number under a function.
        i32 pciNumber;
        // PIIX generation of the ISA bridge and IDE; model of a UHCI.
        i32 setting;
    };
    // Builds the rows in order; a function whose parent is missing or that
    // cannot be added is destroyed and its reference left empty.
    void BuildRows(const Row* rows, int count, i32 variant);
    // The settings of a row once its function is added.
    static void ApplySetting(const Row& row, CDevice* function);
    CDevice*& Reference(Role role);
    // Whether the board needs a USB function at Start.
    bool needsUsb_ = true;

    CDevice* powerManagement_ = nullptr;
    CDevice* smbus_ = nullptr;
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

class CChipset440Fx : public CPiixBoard {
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

    u8 apmControl = 0;
    u8 apmStatus = 0;

protected:
    CChipset440Fx(ChipsetModel model, i32 variant, const char* idTag);
};

class CChipset440FxPm : public CChipset440Fx {
public:
    explicit CChipset440FxPm(i32 variant);
    // Enables the power-management function.
    void SetBoardOption3(u8 value) override;
};

}  // namespace emu
