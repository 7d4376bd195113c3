// The catalogue's options file: the bytes a save writes, the values a load
// takes and corrects, and where the file is looked for. Expected files are
// composed here from the settings block layout: "ZANINI", two zero words,
// per key 01h + string record + typed value, FFh.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "controller/machine_catalog.h"
#include "foundation/language_text.h"
#include "foundation/paths.h"
#include "foundation/settings.h"
#include "framework/screen_surface.h"
#include "framework/sound_output.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// A narrow string record: 81h, 81h ^ length bytes, u16 length, the text.
void PutString(Bytes* out, const std::string& text) {
    // "EmuSyncFreq" has 11 letters, so its record starts 81h, 8Ah (81h ^ 0Bh ^ 00h), 0Bh, 00h. The
    // length field has 16 bits: a text over 65535 bytes would get a wrapped length.
    const unsigned n = static_cast<unsigned>(text.size());
    out->push_back(0x81);
    out->push_back(static_cast<unsigned char>(0x81 ^ (n & 0xFF) ^ (n >> 8)));
    out->push_back(static_cast<unsigned char>(n));
    out->push_back(static_cast<unsigned char>(n >> 8));
    out->insert(out->end(), text.begin(), text.end());
}

// Typed values: check nibble (type ^ type >> 4) & 0Fh, then the type.
void PutFlag(Bytes* out, const std::string& key, bool v) {
    // Type 40h has the check nibble (40h ^ 04h) & 0Fh = 4. True is stored as FFh, not as 1.
    out->push_back(0x01);
    PutString(out, key);
    out->insert(out->end(), {0x04, 0x40, static_cast<unsigned char>(v ? 0xFF : 0x00)});
}
void PutInt(Bytes* out, const std::string& key, int v) {
    out->push_back(0x01);
    PutString(out, key);
    // Type 34h gives (34h ^ 03h) & 0Fh = 7. The value follows low byte first; going through
    // unsigned turns -1 into four FFh bytes.
    const unsigned u = static_cast<unsigned>(v);
    out->insert(out->end(), {0x07, 0x34, static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                             static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)});
}
void PutText(Bytes* out, const std::string& key, const std::string& v) {
    out->push_back(0x01);
    PutString(out, key);
    // Type 80h gives the nibble 8. The value is a string record of its own, so an empty text still
    // takes four bytes: 81h, 81h, 00h, 00h.
    out->insert(out->end(), {0x08, 0x80});
    PutString(out, v);
}
Bytes Head(const char* header = "ZANINI") {
    // The header goes in without its terminating zero; the four zero bytes after it are the two
    // words. A test passes another header to get a file that must be refused.
    Bytes out(header, header + std::strlen(header));
    out.insert(out.end(), {0, 0, 0, 0});
    return out;
}
// A whole file holding EmuSyncFreq alone.
Bytes SyncFreqFile(int value) {
    // This comes to 33 bytes: 10 of header, 16 for the tag and key, 6 for the typed value and the
    // end mark.
    Bytes out = Head();
    PutInt(&out, "EmuSyncFreq", value);
    out.push_back(0xFF);
    return out;
}

// Output kinds with fixed names for the index and name corrections.
class NamedSound : public emu::CSoundOutput {
public:
    // The pointer is kept, not the text, so the name has to outlive the object; the tests pass
    // string literals.
    explicit NamedSound(const char* name) : name_(name) {}
    const char* GetName() override { return name_; }
    const char* name_;
};
class NamedScreen : public emu::CScreenSurface {
public:
    explicit NamedScreen(const char* name) : name_(name) {}
    const char* GetName() override { return name_; }
    const char* name_;
};

// Empty tables in the given language slots: those languages count as
// registered.
void RegisterLanguages(std::initializer_list<int> slots) {
    // The table belongs to the whole process, not to a catalogue, so what is registered here stays
    // until RemoveLanguages runs.
    for (int slot : slots) common::CLanguageTable::RegisterLanguage(slot, new common::CLanguageTextArray(nullptr, 0));
}

// The order matters: "No Sound" and "WinGDI" stand at index 0, where an empty or unknown name
// falls back to.
emu::COutputKinds TwoOfEach() {
    emu::COutputKinds kinds;
    kinds.sound = {new NamedSound("No Sound"), new NamedSound("WaveSound")};
    kinds.screen = {new NamedScreen("WinGDI"), new NamedScreen("OpenGL")};
    return kinds;
}

class Options : public ::testing::Test {
protected:
    // LC_ALL and LC_MESSAGES outrank LANG, so they must go for LANG=C to count. The save test
    // relies on this when it expects language 0.
    void SetUp() override {
        // A fresh catalogue starts "guiLanguage" at the system language.
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::setenv("LANG", "C", 1);
        // The process id keeps test processes that run side by side out of each other's files.
        root_ = fs::path(::testing::TempDir()) / ("options-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "prog");
        fs::create_directories(root_ / "home");
        // Installed under /usr, so the data folder is the user's one; the
        // program folder then moves to a writable place.
        common::InitHostFoldersFrom(common::CWideString("/usr/lib/zan/zanat"),
                                    common::CWideString((root_ / "home").string().c_str()));
        common::CWideString program((root_ / "prog").string().c_str());
        // A fatal failure in SetUp skips the test body, so no test runs with the program folder
        // left under /usr.
        ASSERT_TRUE(common::SetProgramFolder(program, common::CWideString(), false));
    }
    void TearDown() override {
        common::CLanguageTable::RemoveLanguages();
        fs::remove_all(root_);
    }

    // Saves go here and loads look here first; the program folder's file is read when this one is
    // missing.
    fs::path DataFile() const { return root_ / "home" / "ZANVorluEmu" / "zanat.ini"; }
    fs::path ProgramFile() const { return root_ / "prog" / "zanat.ini"; }
    // The stream closes on return, so a catalogue made afterwards sees the whole file.
    static void Write(const fs::path& path, const Bytes& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A missing file reads as no bytes, which makes a comparison with an expected file fail
    // plainly.
    static Bytes Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    fs::path root_;
};

// The keys sort by byte value, capitals before small letters, so "EmuSyncFreq" comes before
// "dbgIgnoreConsoleDupStr". The whole file is compared, so a new option needs its record at the
// right place here and a new count below.
TEST_F(Options, SaveWritesElevenRecordsInKeyOrderAfterTheHeader) {
    emu::CMachineCatalog catalog(TwoOfEach());
    Bytes expected = Head();
    PutFlag(&expected, "EmuCaptureMouseOnDblClick", true);
    PutText(&expected, "EmuDefaultConfig", "");
    // The kind names are still empty although kinds exist: it is a load that fills in the first
    // kind's name, and none has run.
    PutText(&expected, "EmuDefaultScreen", "");
    PutText(&expected, "EmuDefaultSound", "");
    PutFlag(&expected, "EmuFastInit", false);
    PutInt(&expected, "EmuSyncFreq", 0);
    PutFlag(&expected, "dbgIgnoreConsoleDupStr", true);
    PutFlag(&expected, "guiAutoStartEmulation", false);
    PutInt(&expected, "guiLanguage", 0);
    PutFlag(&expected, "guiMaximizeOnStartup", false);
    PutFlag(&expected, "guiShowToolbar", true);
    expected.push_back(0xFF);
    // Never loaded: the defaults are written.
    ASSERT_TRUE(catalog.SaveOptions());
    EXPECT_EQ(Read(DataFile()), expected);
    // The save goes through a temporary name, which must not be left behind.
    EXPECT_FALSE(fs::exists(DataFile().string() + ".tmp"));
    EXPECT_FALSE(fs::exists(ProgramFile()));

    std::unique_ptr<common::CSettingsRegistry> registry(catalog.CreateOptionsRegistry());
    EXPECT_EQ(registry->GetEntryCount(), 11);
}

TEST_F(Options, LoadedValuesAreCorrected) {
    // The sync value may be 0 to 5 and the language one of the registered slots 0 to 2; anything
    // else becomes 0. Each row spoils at most one of the two, so the other shows that a good value
    // survives.
    struct Case {
        const char* what;
        int syncFreq, language;
        int wantSyncFreq, wantLanguage;
    };
    const Case cases[] = {
        {"sync 5 kept", 5, 1, 5, 1},       {"sync 6 cleared", 6, 0, 0, 0},
        {"sync -1 cleared", -1, 2, 0, 2},  {"sync 0 kept", 0, 0, 0, 0},
        {"language 3 cleared", 4, 3, 4, 0}, {"language -1 cleared", 1, -1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = Head();
        PutInt(&file, "EmuSyncFreq", c.syncFreq);
        PutInt(&file, "guiLanguage", c.language);
        file.push_back(0xFF);
        Write(DataFile(), file);
        emu::CMachineCatalog catalog(TwoOfEach());
        RegisterLanguages({0, 1, 2});
        // Start from a language other than the wanted one (2 when 1 is wanted, else 1), so that a
        // load which never switches is caught.
        common::CLanguageTable::SetCurrentLanguage(c.wantLanguage == 1 ? 2 : 1);
        // Corrected values do not count as a failure: the load still returns true.
        EXPECT_TRUE(catalog.LoadOptions());
        EXPECT_EQ(catalog.emuSyncFreq, c.wantSyncFreq);
        EXPECT_EQ(catalog.guiLanguage, c.wantLanguage);
        EXPECT_EQ(common::CLanguageTable::GetCurrentLanguage(), c.wantLanguage);
        // The next row registers the same slots again, so they are emptied first.
        common::CLanguageTable::RemoveLanguages();
    }
}

TEST_F(Options, ALanguageWithoutTextsBecomesEnglish) {
    Bytes file = Head();
    // Slot 2 passes in the table above, where it is registered. Here only 0 and 1 are, so the same
    // number falls back to 0.
    PutInt(&file, "guiLanguage", 2);
    file.push_back(0xFF);
    Write(DataFile(), file);
    emu::CMachineCatalog catalog(TwoOfEach());
    RegisterLanguages({0, 1});
    common::CLanguageTable::SetCurrentLanguage(1);
    EXPECT_TRUE(catalog.LoadOptions());
    EXPECT_EQ(catalog.guiLanguage, 0);
    EXPECT_EQ(common::CLanguageTable::GetCurrentLanguage(), 0);
}

TEST_F(Options, KindNamesSelectKindsOrFallBackToTheFirst) {
    // Screen and sound are matched separately. For a name that no kind has, index and stored name
    // both move to the first kind, so the two keep agreeing.
    struct Case {
        const char* screen;
        const char* sound;
        int wantScreenIndex;
        const char* wantScreen;
        int wantSoundIndex;
        const char* wantSound;
    };
    const Case cases[] = {
        {"OpenGL", "WaveSound", 1, "OpenGL", 1, "WaveSound"},
        {"Gone", "", 0, "WinGDI", 0, "No Sound"},
        {"WinGDI", "DirectSound", 0, "WinGDI", 0, "No Sound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        Bytes file = Head();
        PutText(&file, "EmuDefaultScreen", c.screen);
        PutText(&file, "EmuDefaultSound", c.sound);
        file.push_back(0xFF);
        Write(DataFile(), file);
        emu::CMachineCatalog catalog(TwoOfEach());
        EXPECT_TRUE(catalog.LoadOptions());
        EXPECT_EQ(catalog.m_screenIndex, c.wantScreenIndex);
        EXPECT_STREQ(catalog.emuDefaultScreen.c_str(), c.wantScreen);
        EXPECT_EQ(catalog.m_soundIndex, c.wantSoundIndex);
        EXPECT_STREQ(catalog.emuDefaultSound.c_str(), c.wantSound);
    }
}

TEST_F(Options, BadFilesKeepWhatWasReadAndStillCorrect) {
    // The first three files make the load return false, yet records read before the break stay in
    // force and the corrections still run.
    struct Case {
        const char* what;
        Bytes file;
        bool loads;
        int wantSyncFreq;
        bool wantToolbar;
    };
    // Only the sixth letter is wrong. The good record behind it must not be taken, so the sync
    // value ends at 0, not 3.
    Bytes wrongHeader = Head("ZANINX");
    PutInt(&wrongHeader, "EmuSyncFreq", 3);
    wrongHeader.push_back(0xFF);
    // A record kind the block does not have, after one good record.
    Bytes damaged = Head();
    PutInt(&damaged, "EmuSyncFreq", 3);
    damaged.push_back(0x05);
    PutFlag(&damaged, "guiShowToolbar", false);
    damaged.push_back(0xFF);
    // There is no end mark, and dropping the last byte removes the flag's value: the file stops
    // after 04h, 40h. The toolbar keeps its default, true.
    Bytes cut = Head();
    PutInt(&cut, "EmuSyncFreq", 2);
    PutFlag(&cut, "guiShowToolbar", false);
    cut.resize(cut.size() - 1);
    // An unknown key is skipped, the rest taken.
    Bytes unknown = Head();
    PutInt(&unknown, "NoSuchOption", 1);
    PutFlag(&unknown, "guiShowToolbar", false);
    unknown.push_back(0xFF);
    const Case cases[] = {
        {"wrong header", wrongHeader, false, 0, true},
        {"bad record", damaged, false, 3, true},
        {"cut value", cut, false, 2, true},
        {"unknown key", unknown, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(DataFile(), c.file);
        emu::CMachineCatalog catalog(TwoOfEach());
        // An out-of-range value set before the load: the corrections ran
        // only if it is gone.
        catalog.emuSyncFreq = 9;
        // Where 0 is wanted, the file gave no sync value and the correction cleared the 9; in the
        // other two rows the file's own 3 or 2 replaced it.
        EXPECT_EQ(catalog.LoadOptions(), c.loads);
        EXPECT_EQ(catalog.emuSyncFreq, c.wantSyncFreq);
        EXPECT_EQ(catalog.guiShowToolbar, c.wantToolbar);
    }
}

TEST_F(Options, NoFileLeavesEverythingAndLoadsOnce) {
    emu::CMachineCatalog catalog(TwoOfEach());
    // With a file present, 9 would be corrected to 0, so it serves as a marker that nothing was
    // touched.
    catalog.emuSyncFreq = 9;
    RegisterLanguages({0, 1, 2});
    common::CLanguageTable::SetCurrentLanguage(2);
    EXPECT_FALSE(catalog.LoadOptions());
    // The corrections do not run without a file.
    EXPECT_EQ(catalog.emuSyncFreq, 9);
    EXPECT_EQ(common::CLanguageTable::GetCurrentLanguage(), 2);
    EXPECT_EQ(catalog.m_screenIndex, 0);
    EXPECT_TRUE(catalog.emuDefaultScreen.IsEmpty());
    EXPECT_TRUE(catalog.emuDefaultSound.IsEmpty());

    // A file that appears later is not read: the load ran once.
    const Bytes file = SyncFreqFile(1);
    Write(DataFile(), file);
    // The second call returns true although the first returned false and no file was ever read:
    // true is no proof that values were taken.
    EXPECT_TRUE(catalog.LoadOptions());
    EXPECT_EQ(catalog.emuSyncFreq, 9);
}

TEST_F(Options, AFileOnlyInTheProgramFolderIsReadThenTheSavedOne) {
    const Bytes file = SyncFreqFile(4);
    Write(ProgramFile(), file);
    {
        emu::CMachineCatalog catalog(TwoOfEach());
        EXPECT_TRUE(catalog.LoadOptions());
        EXPECT_EQ(catalog.emuSyncFreq, 4);
        // The changed value goes to the data folder, although the options came from the program
        // folder, whose file must stay the same byte for byte.
        catalog.emuSyncFreq = 2;
        ASSERT_TRUE(catalog.SaveOptions());
    }
    EXPECT_TRUE(fs::exists(DataFile()));
    EXPECT_EQ(Read(ProgramFile()), file);
    // A load runs once per catalogue, so a new one is needed. Both files exist now, with 4 and 2,
    // and the data folder's 2 wins.
    emu::CMachineCatalog catalog(TwoOfEach());
    EXPECT_TRUE(catalog.LoadOptions());
    EXPECT_EQ(catalog.emuSyncFreq, 2);
}

TEST_F(Options, AFailedSaveKeepsTheOldFile) {
    const Bytes file = SyncFreqFile(4);
    Write(DataFile(), file);
    // The temporary name is taken by a folder, so no file can be made there.
    fs::create_directories(DataFile().string() + ".tmp");
    emu::CMachineCatalog catalog(TwoOfEach());
    // A value other than the file's 4, so that a save which reached the old file would show in the
    // bytes.
    catalog.emuSyncFreq = 1;
    EXPECT_FALSE(catalog.SaveOptions());
    EXPECT_EQ(Read(DataFile()), file);
}

}  // namespace
