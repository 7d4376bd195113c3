#include "machine/boards.h"

#include <cstdio>

#include "foundation/state_archive.h"
#include "framework/port_space.h"
#include "machine/host_bridge.h"
#include "machine/host_bridge_430hx.h"
#include "machine/host_bridge_430vx.h"
#include "machine/host_bridge_440fx.h"
#include "machine/pci_function.h"
#include "machine/piix_ide.h"
#include "machine/piix_isa.h"
#include "machine/usb_uhci.h"

namespace emu {

namespace {

using common::CNarrowString;

template <typename T>
CDevice* Make() {
    return new T;
}

}  // namespace

CDevice*& CPiixBoard::Reference(Role role) {
    switch (role) {
    case Role::kHostBridge: return hostBridge;
    case Role::kIsaBridge: return isaBridge;
    case Role::kIde: return ide;
    case Role::kUsb: return usb;
    case Role::kPowerManagement: return powerManagement_;
    default: return smbus_;
    }
}

void CPiixBoard::ApplySetting(const Row& row, CDevice* function) {
    switch (row.role) {
    case Role::kIsaBridge: static_cast<CPiixIsaBridge*>(function)->generation = row.setting; break;
    case Role::kIde: static_cast<CPiixIde*>(function)->generation = row.setting; break;
    case Role::kUsb: {
        auto* usb = static_cast<CUhciController*>(function);
        usb->controllerModel = row.setting;
        usb->controllerVariant = 0;
        break;
    }
    default: break;
    }
}

void CPiixBoard::BuildRows(const Row* rows, int count, i32 variant) {
    for (int i = 0; i < count; ++i) {
        const Row& row = rows[i];
        char name[64];
        std::snprintf(name, sizeof(name), row.nameFormat, static_cast<int>(variant));
        CDevice*& slot = Reference(row.role);
        slot = row.create();
        if (auto* function = dynamic_cast<CPciFunction*>(slot)) {
            if (row.parent == Parent::kModel) function->SetDeviceNumber(row.pciNumber);
            else function->SetFunctionNumber(row.pciNumber);
        }
        CEmuObjectGroup* parent = row.parent == Parent::kModel ? static_cast<CEmuObjectGroup*>(this) : isaBridge;
        if (!parent || !parent->AddChild(slot, name)) {
            delete slot;
            slot = nullptr;
            continue;
        }
        ApplySetting(row, slot);
    }
}

bool CPiixBoard::Start(int* value) {
    if (!hostBridge || !isaBridge || !ide || (needsUsb_ && !usb)) return false;
    return CChipset::Start(value);
}

void CPiixBoard::SetBoardOption2(u8 value) { CChipset::SetBoardOption2(value); }

CChipset430Fx::CChipset430Fx(i32 variant) : CPiixBoard(ChipsetModel::k430Fx, variant, "I954C30T1") {
    static constexpr Row kRows[] = {
        {"PCFB71I3FX%d", Role::kHostBridge, Make<CNorthBridge430Fx>, Parent::kModel, 0, 0},
        {"ISFB71I3FX%d", Role::kIsaBridge, Make<CPiixIsaBridge>, Parent::kModel, 1, 0},
        {"IDFB71I3FX%d", Role::kIde, Make<CPiixIde>, Parent::kIsaBridge, 1, 0},
    };
    needsUsb_ = false;
    BuildRows(kRows, 3, variant);
}

CChipset430Hx::CChipset430Hx(i32 variant) : CPiixBoard(ChipsetModel::k430Hx, variant, "I964C30T2") {
    static constexpr Row kRows[] = {
        {"PCSB71I3HX%d", Role::kHostBridge, Make<CNorthBridge430Hx>, Parent::kModel, 0, 0},
        {"ISSB71I3HX%d", Role::kIsaBridge, Make<CPiixIsaBridge>, Parent::kModel, 1, 1},
        {"IDSB71I3HX%d", Role::kIde, Make<CPiixIde>, Parent::kIsaBridge, 1, 1},
        {"USSB71I3HX%d", Role::kUsb, Make<CUhciController>, Parent::kIsaBridge, 2, 0},
    };
    BuildRows(kRows, 4, variant);
}

CChipset430Vx::CChipset430Vx(i32 variant) : CPiixBoard(ChipsetModel::k430Vx, variant, "I964C30T3") {
    static constexpr Row kRows[] = {
        {"PCSB71I3VX%d", Role::kHostBridge, Make<CNorthBridge430Vx>, Parent::kModel, 0, 0},
        {"ISSB71I3VX%d", Role::kIsaBridge, Make<CPiixIsaBridge>, Parent::kModel, 1, 1},
        {"IDSB71I3VX%d", Role::kIde, Make<CPiixIde>, Parent::kIsaBridge, 1, 1},
        {"USSB71I3VX%d", Role::kUsb, Make<CUhciController>, Parent::kIsaBridge, 2, 0},
    };
    BuildRows(kRows, 4, variant);
}

namespace {
constexpr const char* k440FxFormats[] = {"PCSB71I4FX%d", "ISSB71I4FX%d", "IDSB71I4FX%d", "USSB71I4FX%d"};
}

CChipset440Fx::CChipset440Fx(i32 variant) : CChipset440Fx(ChipsetModel::k440Fx, variant, "I964C40NT") {}

CChipset440Fx::CChipset440Fx(ChipsetModel model, i32 variant, const char* idTag) : CPiixBoard(model, variant, idTag) {
    static constexpr Row kRows[] = {
        {k440FxFormats[0], Role::kHostBridge, Make<CNorthBridge440Fx>, Parent::kModel, 0, 0},
        {k440FxFormats[1], Role::kIsaBridge, Make<CPiixIsaBridge>, Parent::kModel, 7, 1},
        {k440FxFormats[2], Role::kIde, Make<CPiixIde>, Parent::kIsaBridge, 1, 1},
        {k440FxFormats[3], Role::kUsb, Make<CUhciController>, Parent::kIsaBridge, 2, 0},
    };
    // The functions of the 440FX part always carry variant number 0 on the
    // board with power management.
    BuildRows(kRows, 4, model == ChipsetModel::k440FxPm ? 0 : variant);
}

bool CChipset440Fx::Start(int* value) {
    if (!CPiixBoard::Start(value)) return false;
    apmControl = 0;
    apmStatus = 0;
    if (!powerManagement_) return true;
    return portSpace && portSpace->SetReadHandler(0xB2, this, OnApmPortRead) &&
           portSpace->SetReadHandler(0xB3, this, OnApmPortRead) &&
           portSpace->SetWriteHandlers(0xB2, 2, this, OnApmPortWrite);
}

bool CChipset440Fx::OnApmPortRead(void* context, u32 port, u32 size, void* buffer, bool peek) {
    auto* board = static_cast<CChipset440Fx*>(context);
    if (size != 1) return false;
    u8* out = static_cast<u8*>(buffer);
    switch (port & 0xFFFF) {
    case 0xB2: *out = board->apmControl; break;
    case 0xB3:
        *out = board->apmStatus;
        if (!peek) board->apmStatus = 0;
        break;
    default: *out = 0xFF; break;
    }
    return true;
}

bool CChipset440Fx::OnApmPortWrite(void* context, u32 port, u32 size, const void* buffer) {
    auto* board = static_cast<CChipset440Fx*>(context);
    if (size != 1) return false;
    const u8 v = *static_cast<const u8*>(buffer);
    if ((port & 0xFFFF) == 0xB3) board->apmStatus = v;
    if ((port & 0xFFFF) == 0xB2) board->apmControl = v;
    return true;
}

bool CChipset440Fx::SaveState(common::CStateArchive* archive) {
    const u8 version = 0;
    return CDevice::SaveState(archive) && archive->WriteU8(version, CNarrowString("VER")) &&
           archive->WriteU8(apmControl, CNarrowString("RAMC")) && archive->WriteU8(apmStatus, CNarrowString("RAMS"));
}

bool CChipset440Fx::LoadState(common::CStateArchive* archive, void* context) {
    u8 version = 0xFF;
    if (!CDevice::LoadState(archive, context) || !archive->ReadU8(version, CNarrowString("VER")) || version != 0)
        return false;
    return archive->ReadU8(apmControl, CNarrowString("RAMC")) && archive->ReadU8(apmStatus, CNarrowString("RAMS"));
}

}  // namespace emu
