// Replacing the controller's machine and filling its seven device menus.
#include "controller/emulation_controller.h"

namespace emu {

namespace {

// Text ids of the controller's own menu items.
constexpr int kTextSyncFrequency = 33;
constexpr int kTextFirstRate = 34;
constexpr int kTextIgnoreEqualLines = 40;
constexpr int kTextDebugPlaceholder = 158;

// Node positions of the menu kinds.
constexpr int kNodeComputer = 0;
constexpr int kNodeSettings = 4;
constexpr int kNodeDebug = 5;

}  // namespace

void CEmulationController::BindOptions(u32* syncFreq, u8* ignoreConsoleDupStr, bool fastInit) {
    m_optSyncFreq = syncFreq ? syncFreq : &m_defaultSyncFreq;
    m_optIgnoreDup = ignoreConsoleDupStr ? ignoreConsoleDupStr : &m_defaultIgnoreDup;
    m_fastInit = fastInit ? 1 : 0;
}

CDeviceMenuItem* CEmulationController::GetDeviceMenuByKind(int kind) {
    for (int i = 0; i < 7; ++i) {
        if (kMenuKinds[i] == kind) return m_deviceMenus[i];
    }
    return nullptr;
}

bool CEmulationController::SetMachine(CComputer* machine) {
    if (machine == m_machine) return true;
    common::CScopedLock state(m_stateLock);
    if (m_machineRunning.load()) return false;
    // Machine changes happen with the thread standing still.
    const bool held = Hold(true);
    if (!held) return false;
    if (m_machine) {
        m_machine->SetHostBreakHandler(nullptr, nullptr);
        m_machine->stepCounter = nullptr;
        if (machine) m_machine->SaveSettingsFiles();
        m_machine->AttachScreen(nullptr);
        m_machine->SetSoundOutput(nullptr);
        delete m_machine;
    }
    m_machine = machine;
    if (!machine) {
        RebuildDeviceMenus();
        Hold(false);
        return true;
    }
    machine->AttachScreen(m_screen);
    machine->SetSoundOutput(m_sound);
    machine->SetConsole(&m_console);
    machine->SetHostBreakHandler(nullptr, this);
    machine->stepCounter = &m_stepCount;
    m_console.Clear();
    m_console.SetCentered(true);
    if (!machine->BuildDevices()) machine->DestroyDevices();
    machine->LoadSettingsFiles();
    PrintDescription();
    RebuildDeviceMenus();
    Hold(false);
    return true;
}

void CEmulationController::RebuildDeviceMenus() {
    for (CDeviceMenuItem* node : m_deviceMenus) {
        if (node) node->DeleteChildren();
    }
    if (!m_machine) return;
    for (CDeviceMenuItem* node : m_deviceMenus) {
        if (!node) return;
    }
    static const int kFillOrder[7] = {kMenuComputer, kMenuDrives,   kMenuInput, kMenuVideo,
                                      kMenuSound,    kMenuSettings, kMenuDebug};
    for (int kind : kFillOrder) m_machine->BuildMenu(GetDeviceMenuByKind(kind), kind);

    CDeviceMenuItem* debug = m_deviceMenus[kNodeDebug];
    if (debug->GetChildCount() == 0) {
        if (common::CMenuItemBase* item = debug->AddItemById(kTextDebugPlaceholder)) item->SetEnabled(false);
    }
    debug->AddSeparator();
    m_machine->BuildMenu(debug, kMenuDebugTail);
    debug->AddSeparator();
    m_machine->BuildMenu(debug, kMenuDebugEnd);

    CDeviceMenuItem* settings = m_deviceMenus[kNodeSettings];
    if (settings->GetChildCount() != 0) settings->AddSeparator();
    m_console.SetIgnoreEqualLines(*m_optIgnoreDup != 0);
    if (common::CMenuItemBase* item =
            settings->AddCheckItemById(kTextIgnoreEqualLines, m_console.GetIgnoreEqualLinesFlag(), 1)) {
        item->OnActivateToggleByte(m_optIgnoreDup);
    }

    CDeviceMenuItem* computer = m_deviceMenus[kNodeComputer];
    if (m_machine->SupportsSyncOption()) {
        if (computer->GetChildCount() != 0) computer->AddSeparator();
        common::CMenuItemBase* sync = computer->AddItemById(kTextSyncFrequency);
        if (sync) {
            static_assert(sizeof(std::atomic<u8>) == 1, "the menu reads the running flag as a byte");
            u8* running = reinterpret_cast<u8*>(&m_machineRunning);
            for (u32 value = 0; value < 5; ++value) {
                common::CMenuItemBase* radio =
                    sync->AddRadioItemById(kTextFirstRate + static_cast<int>(value), m_optSyncFreq, value, running, 0);
                if (!radio) continue;
                radio->OnActivateSetDword(m_optSyncFreq, value);
                sync->CheckWhenItem(radio, true);
            }
        }
    }
    m_machine->BuildMenu(computer, kMenuComputerTail);
}

}  // namespace emu
