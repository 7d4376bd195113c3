#include "controller/machine_catalog.h"

#include <cstring>

#include "controller/emulation_controller.h"
#include "controller/outputs/memory_surface.h"
#include "framework/computer.h"
#include "framework/screen_surface.h"
#include "framework/sound_output.h"
#include "machine/pc_at_computer.h"

namespace emu {

namespace {

// The memory surface as an output kind: each instance makes the next.
// Nothing shows its frames; a dump draws the picture when it asks.
class CHeadlessScreenKind : public CMemoryScreenSurface {
public:
    CHeadlessScreenKind() { SetFramesWanted(false); }
    CScreenSurface* CreateNew() override { return new CHeadlessScreenKind; }
};

template <typename T>
T* EntryAt(const std::vector<T*>& list, int i) {
    return i >= 0 && static_cast<size_t>(i) < list.size() ? list[static_cast<size_t>(i)] : nullptr;
}

bool SameText(const char* a, const common::CNarrowString& b) { return a && std::strcmp(a, b.c_str()) == 0; }

}  // namespace

CScreenSurface* CreateHeadlessScreenKind() { return new CHeadlessScreenKind; }

COutputKinds MakeHeadlessOutputKinds() {
    COutputKinds kinds;
    // Nothing plays or keeps the samples of a headless machine.
    auto* sound = new CSoundOutput;
    sound->SetSamplesWanted(false);
    kinds.sound.push_back(sound);
    kinds.screen.push_back(CreateHeadlessScreenKind());
    return kinds;
}

CMachineCatalog::CMachineCatalog() : CMachineCatalog(MakeHeadlessOutputKinds()) {}

CMachineCatalog::CMachineCatalog(COutputKinds kinds) {
    AddModel(new CPcAtComputer);
    m_titleSuffix.Assign("/AT x64", -1);
    for (CSoundOutput* kind : kinds.sound)
        if (kind) m_soundKinds.push_back(kind);
    for (CScreenSurface* kind : kinds.screen) {
        if (!kind) continue;
        if (kind->IsAvailable())
            m_screenKinds.push_back(kind);
        else
            delete kind;
    }
    m_screenIndex = 0;
    m_soundIndex = 0;
}

CMachineCatalog::~CMachineCatalog() {
    // DestroyController may not change the list while it is walked.
    std::vector<CEmulationController*> controllers;
    controllers.swap(m_controllers);
    for (CEmulationController* controller : controllers) DestroyController(controller);
    for (CComputer* model : m_models) delete model;
    for (CSoundOutput* kind : m_soundKinds) delete kind;
    for (CScreenSurface* kind : m_screenKinds) delete kind;
}

CComputer* CMachineCatalog::GetModel(int i) const { return EntryAt(m_models, i); }
CSoundOutput* CMachineCatalog::GetSoundOutputKind(int i) const { return EntryAt(m_soundKinds, i); }
CScreenSurface* CMachineCatalog::GetScreenOutputKind(int i) const { return EntryAt(m_screenKinds, i); }

CSoundOutput* CMachineCatalog::CreateSoundOutput(int i) const {
    CSoundOutput* kind = GetSoundOutputKind(i);
    return kind ? kind->CreateNew().release() : nullptr;
}

CScreenSurface* CMachineCatalog::CreateScreenOutput(int i) const {
    CScreenSurface* kind = GetScreenOutputKind(i);
    return kind ? kind->CreateNew() : nullptr;
}

void CMachineCatalog::SelectSoundOutput(int i) {
    if (CSoundOutput* kind = GetSoundOutputKind(i)) {
        m_soundIndex = i;
        emuDefaultSound.Assign(kind->GetName(), -1);
    } else {
        emuDefaultSound.Clear();
    }
}

void CMachineCatalog::SelectScreenOutput(int i) {
    if (CScreenSurface* kind = GetScreenOutputKind(i)) {
        m_screenIndex = i;
        emuDefaultScreen.Assign(kind->GetName(), -1);
    } else {
        emuDefaultScreen.Clear();
    }
}

void CMachineCatalog::AddModel(CComputer* model) {
    if (!model) return;
    CComputer* machine = model->CreateNew();
    if (!machine) {
        delete model;
        return;
    }
    delete machine;
    m_models.push_back(model);
}

CEmulationController* CMachineCatalog::CreateController(int modelIndex) {
    if (modelIndex < 0) {
        modelIndex = 0;
        if (!emuDefaultConfig.IsEmpty()) {
            for (size_t i = 0; i < m_models.size(); ++i) {
                if (SameText(m_models[i]->GetTypeId(), emuDefaultConfig)) {
                    modelIndex = static_cast<int>(i);
                    break;
                }
            }
        }
    }
    CComputer* model = GetModel(modelIndex);
    if (!model) return nullptr;
    CComputer* machine = model->CreateNew();
    if (!machine) return nullptr;
    CSoundOutput* sound = CreateSoundOutput(m_soundIndex);
    if (!sound) {
        delete machine;
        return nullptr;
    }
    CScreenSurface* screen = CreateScreenOutput(m_screenIndex);
    if (!screen) {
        delete sound;
        delete machine;
        return nullptr;
    }
    auto* controller = new CEmulationController(this, machine, screen, sound, GetScreenOutputKind(0));
    controller->m_modelIndex = modelIndex;
    emuDefaultConfig.Assign(model->GetTypeId() ? model->GetTypeId() : "", -1);
    // The controller reads the rate choice and the console's duplicate-line
    // option from the catalogue; signedness and bool are the same bytes.
    controller->BindOptions(reinterpret_cast<u32*>(&emuSyncFreq), reinterpret_cast<u8*>(&dbgIgnoreConsoleDupStr),
                            emuFastInit);
    // The menus built by the constructor did not know the options yet.
    controller->RebuildDeviceMenus();
    if (!controller->ThreadMain()) {
        delete controller;
        return nullptr;
    }
    m_controllers.push_back(controller);
    return controller;
}

bool CMachineCatalog::SelectMachine(CEmulationController*& controller, int modelIndex) {
    if (!controller) {
        controller = CreateController(modelIndex);
        return controller != nullptr;
    }
    CComputer* model = GetModel(modelIndex);
    if (!model) return false;
    CComputer* machine = model->CreateNew();
    if (!machine) return false;
    if (controller->IsMachineRunning()) controller->StopEmulation();
    if (!controller->SetMachine(machine)) {
        delete machine;
        return false;
    }
    controller->m_modelIndex = modelIndex;
    return true;
}

void CMachineCatalog::SetDefaultConfig(int modelIndex) {
    CComputer* model = GetModel(modelIndex);
    if (model && model->GetTypeId())
        emuDefaultConfig.Assign(model->GetTypeId(), -1);
    else
        emuDefaultConfig.Clear();
}

void CMachineCatalog::RemoveController(CEmulationController* controller) {
    if (!controller) return;
    for (auto it = m_controllers.begin(); it != m_controllers.end(); ++it) {
        if (*it == controller) {
            m_controllers.erase(it);
            break;
        }
    }
    DestroyController(controller);
}

void CMachineCatalog::DestroyController(CEmulationController* controller) {
    if (!controller) return;
    controller->Shutdown();
    delete controller;
}

}  // namespace emu
