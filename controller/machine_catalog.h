// The machine catalogue: what can be emulated and how. It holds the
// application options (bound to the options file), the machine models, the
// screen and sound output kinds offered by its creator (a window shell, the
// headless runner, a test), the chosen kinds, and the live emulation
// controllers, which it creates, starts and destroys.
#pragma once

#include <string>

#include <functional>
#include <vector>

#include "foundation/language_text.h"
#include "foundation/strings.h"
#include "foundation/types.h"

namespace common {
class CSettingsRegistry;
}  // namespace common

namespace emu {

class CComputer;
class CEmulationController;
class CScreenSurface;
class CSoundOutput;

// Output kinds handed to a catalogue, in list order. Each kind is a
// factory (CreateNew) and a name (GetName); the catalogue takes them over.
struct COutputKinds {
    std::vector<CSoundOutput*> sound;
    // Offered in order: a kind that is not available is deleted at once.
    std::vector<CScreenSurface*> screen;
};

// The kinds of a run without a host window: the silent output ("No Sound")
// and a memory surface.
COutputKinds MakeHeadlessOutputKinds();
// The memory surface kind alone; the caller owns it.
CScreenSurface* CreateHeadlessScreenKind();

class CMachineCatalog {
public:
    // Program folder files and data folder of the options.
    static constexpr const char* kDataFolderName = "ZANVorluEmu";
    static constexpr const char* kOptionsHeader = "ZANINI";
    static constexpr const char* kOptionsExtension = "ini";
    static constexpr i32 kMaxSyncFreq = 5;
    static constexpr i32 kLanguageCount = 3;

    // With the headless output kinds.
    CMachineCatalog();
    explicit CMachineCatalog(COutputKinds kinds);
    ~CMachineCatalog();
    CMachineCatalog(const CMachineCatalog&) = delete;
    CMachineCatalog& operator=(const CMachineCatalog&) = delete;

    // The i-th entry; null for a negative index or one past the list.
    CComputer* GetModel(int i) const;
    CSoundOutput* GetSoundOutputKind(int i) const;
    CScreenSurface* GetScreenOutputKind(int i) const;
    int GetModelCount() const { return static_cast<int>(m_models.size()); }
    int GetSoundKindCount() const { return static_cast<int>(m_soundKinds.size()); }
    int GetScreenKindCount() const { return static_cast<int>(m_screenKinds.size()); }

    // A new output of kind i owned by the caller; null out of range.
    CSoundOutput* CreateSoundOutput(int i) const;
    CScreenSurface* CreateScreenOutput(int i) const;
    // In range: the index becomes i and the option string the kind's name;
    // otherwise only the option string is cleared.
    void SelectSoundOutput(int i);
    void SelectScreenOutput(int i);

    // Lists a prototype that can make a machine; deletes one that cannot.
    void AddModel(CComputer* model);
    // A controller with a new machine of the model (negative: the default
    // model), its thread started; null, with nothing left behind, when the
    // index is out of range or a part cannot be made or started.
    CEmulationController* CreateController(int modelIndex);
    // Gives controller a new machine of the model, stopping a run first;
    // creates the controller when there is none.
    bool SelectMachine(CEmulationController*& controller, int modelIndex);
    void SetDefaultConfig(int modelIndex);
    // Destroys the controller whether or not it is listed; null is ignored.
    void RemoveController(CEmulationController* controller);
    void DestroyController(CEmulationController* controller);
    const std::vector<CEmulationController*>& GetControllers() const { return m_controllers; }

    // ---- options
    // A new registry with the eleven option keys bound; the caller owns it.
    common::CSettingsRegistry* CreateOptionsRegistry();
    // Reads the options file once (later calls answer true), then corrects
    // the values read; false when no file opens or it does not load.
    bool LoadOptions();
    // Writes the options file into the data folder; false when it cannot.
    bool SaveOptions();
    // The file LoadOptions reads and SaveOptions writes.
    common::CPathString GetOptionsPath(bool forWriting) const;
    bool AreOptionsLoaded() const { return m_optionsLoaded; }
    // The error line of an options file that did not load (empty when it
    // did, or there was none), for the window's console once it has one.
    const std::string& GetOptionsProblem() const { return m_optionsProblem; }

    // A handle on the UI language registry, so that the language at hand
    // (the system default until the shell switches) is there to start
    // "guiLanguage" with.
    common::CLanguageTable m_languages;

    // Options, named by their keys.
    bool guiMaximizeOnStartup = false;
    bool guiAutoStartEmulation = false;
    bool guiShowToolbar = true;
    i32 guiLanguage = common::CLanguageTable::GetCurrentLanguage();
    bool emuFastInit = false;
    bool emuCaptureMouseOnDblClick = true;
    bool dbgIgnoreConsoleDupStr = true;
    i32 emuSyncFreq = 0;
    common::CNarrowString m_titleSuffix;
    common::CNarrowString emuDefaultConfig;
    common::CNarrowString emuDefaultScreen;
    i32 m_screenIndex = 0;
    common::CNarrowString emuDefaultSound;
    i32 m_soundIndex = 0;

private:
    // Applied after a load, whatever its result.
    void CorrectOptions();

    std::vector<CEmulationController*> m_controllers;
    std::vector<CComputer*> m_models;
    std::vector<CSoundOutput*> m_soundKinds;
    std::vector<CScreenSurface*> m_screenKinds;
    bool m_optionsLoaded = false;
    std::string m_optionsProblem;
};

}  // namespace emu
