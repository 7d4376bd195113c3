#include "controller/command_interpreter.h"

#include "controller/command_lexer.h"
#include "controller/emulation_controller.h"
#include "controller/instruction_line.h"
#include "foundation/file_stream.h"
#include "foundation/lists.h"
#include "foundation/paths.h"
#include "foundation/tokens.h"
#include "framework/cpu_interface.h"
#include "framework/console.h"
#include "framework/drive_manager.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace emu {

namespace {

using namespace console_text;

// The instruction the CPU stands on: the disassembler's seven columns, their
// widths, its flags word and the instruction's length.
struct CDisassembly {
    common::CNarrowString columns[7];
    common::CStringBase* texts[7];
    i32 flags = 0;
    i32 widths[7] = {};
    i32* widthSlots[8] = {&flags};
    i32 length = 0;

    explicit CDisassembly(CCpuInterface* cpu) {
        for (int i = 0; i < 7; ++i) {
            texts[i] = &columns[i];
            widthSlots[i + 1] = &widths[i];
        }
        length = cpu->Disassemble(texts, widthSlots);
    }
    CDisassembly(const CDisassembly&) = delete;
    CDisassembly& operator=(const CDisassembly&) = delete;
};

// The instruction is HLT (column 2 holds the instruction, 3 the flags).
bool IsHalt(const CDisassembly& d) {
    if (d.length != 1) return false;
    common::CNarrowString text(d.columns[2]);
    text.MakeUpper();
    return text.Compare("HLT") == 0;
}

// The flags column shows IF as "I" when it is set.
bool InterruptsEnabled(const CDisassembly& d) {
    const char* flags = d.columns[3].GetNarrowText();
    for (; flags && *flags; ++flags)
        if (*flags == 'I') return true;
    return false;
}

// The console's names of the drive kinds, as its drive lines show them
// ("[CDD_0]"), in DriveKind order.
constexpr const char* kConsoleDriveNames[kDriveKindCount] = {"FDD", "HDD", "CART", "CDD", "ROM"};

// A drive by the names MOUNT takes: a kind's name for its first drive
// ("FDD", "HDD", "CART", "CDROM", "ROM"), or one drive by kind and
// position: "FDD1", "CDD0", or as the console prints it, "FDD_1" (in
// quotes on the command line: a bare underscore does not tokenize); any
// case.
CDriveSlot* FindDriveByName(CDriveManager* drives, const common::CNarrowString& name) {
    std::string text = name.c_str();
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    common::CNarrowString upper(text.c_str());
    if (CDriveSlot* slot = drives->FindSlotByKindName(upper)) return slot;
    for (int kind = 0; kind < kDriveKindCount; ++kind) {
        const std::string prefix = kConsoleDriveNames[kind];
        if (text.compare(0, prefix.size(), prefix) != 0) continue;
        size_t at = prefix.size();
        if (at < text.size() && text[at] == '_') ++at;
        if (at == text.size() || text.size() - at > 2) return nullptr;
        int position = 0;
        for (size_t i = at; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') return nullptr;
            position = position * 10 + (text[i] - '0');
        }
        return drives->GetSlot(static_cast<DriveKind>(kind), position);
    }
    return nullptr;
}

// The error for a drive name MOUNT does not know, with the names it does.
common::CNarrowString IncorrectDriveName(CDriveManager* drives) {
    std::string text = "Error: Incorrect drive name! Drives:";
    const char* separator = " ";
    if (drives)
        for (int kind = 0; kind < kDriveKindCount; ++kind)
            for (int i = 0; i < drives->VisibleCount(static_cast<DriveKind>(kind)); ++i) {
                text += separator + std::string(kConsoleDriveNames[kind]) + std::to_string(i);
                separator = ", ";
            }
    text += " (or \"FDD_0\" in quotes; FDD, HDD, CART, CDROM, ROM: the first drive of the kind)";
    return common::CNarrowString(text.c_str());
}

// A line whose first word is MOUNT or M, in any case.
bool IsMountLine(const common::CNarrowString& line) {
    const char* p = line.c_str();
    while (IsCommandSpace(*p)) ++p;
    std::string word;
    while (IsCommandLetter(*p)) word += static_cast<char>(*p++ & ~0x20);
    return (word == "MOUNT" || word == "M") && IsCommandSpace(*p);
}

// A MOUNT line whose last word is a bare path ("/media/x.iso",
// "~/x.img"), which the lexer cannot take: the same line with that word in
// quotes. Empty when there is nothing to quote (one word, a quote in the
// last word).
std::string QuoteMountPath(const common::CNarrowString& line) {
    const std::string text = line.c_str();
    size_t end = text.size();
    while (end > 0 && IsCommandSpace(text[end - 1])) --end;
    size_t start = end;
    while (start > 0 && !IsCommandSpace(text[start - 1])) --start;
    if (start == 0 || start == end) return {};
    const std::string word = text.substr(start, end - start);
    if (word.find('"') != std::string::npos) return {};
    size_t first = 0;
    while (first < start && IsCommandSpace(text[first])) ++first;
    if (first == start) return {};
    return text.substr(0, start) + "\"" + word + "\"";
}

// A MOUNT path as a shell user writes it: "~/" stands for the home folder.
// Relative names stay relative to the current folder.
common::CPathString ExpandMountPath(const common::CNarrowString& file) {
    std::string name = file.c_str();
    if (name.rfind("~/", 0) == 0)
        if (const char* home = std::getenv("HOME"); home && *home) name = std::string(home) + name.substr(1);
    common::CPathString path;
    path.AssignUtf8(name.c_str());
    return path;
}

bool IsWordKind(u32 kind) { return kind == common::token::kIdentifier || kind == common::token::kString; }

// One console command's call: the controller, the line and its tokens, the
// upper-case command word, its parameter count, whether the machine ran
// when the command came, and the two flags of the controller the commands
// raise (the window's redraw, the run loop's wake).
struct CommandCall {
    CEmulationController& self;
    CDebugConsole& console;
    common::CTokenizer& tokenizer;
    common::CNarrowString& line;
    const common::CNarrowString& word;
    int params;
    bool running;
    std::atomic<u8>& stateChanged;
    std::atomic<u8>& wake;

    void Print(const common::CStringBase& text) { console.Print(text, true); }
    void PrintColoured(const common::CStringBase& text, u32 colour) { console.PrintColored(text, &colour, true); }
    // An error line is printed again when it repeats the last line.
    void PrintError(const common::CStringBase& text, u32 colour = common::kConsoleDefaultColour) {
        self.PrintErrorLine(text, colour);
    }
    void PrintText(const char* text) { PrintError(common::CNarrowString(text)); }
    void StateError() {
        PrintError(common::CNarrowString(self.IsMachineRunning() ? kActive : kNotActive), kStateErrorColour);
    }
    CCpuInterface* FirstCpu() const {
        CComputer* machine = self.GetMachine();
        return machine && machine->GetCpuCount() > 0 ? machine->GetCpu(0) : nullptr;
    }
    void PrintInstruction() {
        common::CNarrowString text;
        if (self.FormatCurrentInstruction(text)) Print(text);
    }
    // A command without parameters: any given print the error line.
    bool NoParams() {
        if (params == 0) return true;
        PrintText(kTooMany);
        return false;
    }
    // A step command: no parameters, inside the run loop; the step before
    // is cancelled.
    bool StartStep() {
        if (!NoParams()) return false;
        if (!self.IsInRunLoop()) {
            StateError();
            return false;
        }
        self.CancelStep();
        return true;
    }
    // Before resuming: the instruction the CPU stands on is passed once.
    void ResumeStepping(CCpuInterface* cpu) {
        if (cpu) {
            self.m_breakArmedAnswer = self.m_breakArmed.load() ? 0 : 1;
            self.m_breakArmed = 1;
            self.m_breakAddress = cpu->GetLinearPc();
        }
        wake = 1;
        self.ResumeEmulation();
    }
};

void RunHelp(CommandCall& c) {
    c.PrintColoured(common::CNarrowString(kHelpHeading), kHelpHeadingColour);
    common::CStringList help;
    for (const char* text : kHelpLines) help.AddText(text);
    c.console.PrintLines(help);
    c.PrintColoured(common::CNarrowString(kKeysHeading), kKeysHeadingColour);
    common::CStringList keys;
    for (const char* text : kKeyLines) keys.AddText(text);
    c.console.PrintLines(keys);
    if (CComputer* machine = c.self.GetMachine()) {
        common::CTokenCursor cursor(c.tokenizer, &c.line);
        cursor.Next();
        cursor.Next();
        bool flag = false;
        machine->ExecuteCommand(common::CNarrowString("HELP"), &cursor, false, &flag);
    }
}

void RunCls(CommandCall& c) {
    if (c.NoParams()) c.console.Clear();
}

void RunDasm(CommandCall& c) {
    if (!c.NoParams()) return;
    common::CNarrowString text;
    if (c.self.FormatCurrentInstruction(text)) {
        c.Print(text);
    } else {
        c.StateError();
    }
}

void RunStep(CommandCall& c) {
    if (!c.StartStep()) return;
    CCpuInterface* cpu = c.FirstCpu();
    if (cpu) {
        const CDisassembly current(cpu);
        if (IsHalt(current)) {
            // A halted processor executes its HLT again and again until an
            // interrupt ends it (the interrupt returns behind it): the step
            // runs while the PC stays on the HLT and stops at the first
            // instruction of the interrupt's handler.
            c.PrintColoured(common::CNarrowString(InterruptsEnabled(current) ? kHaltWaits : kHaltWaitsDisabled),
                            kNoticeColour);
            c.self.m_stepOverMode = 0;
            c.self.m_stepOverAddress = cpu->GetLinearPc();
            c.self.m_stepCount = -1;
            c.ResumeStepping(cpu);
            return;
        }
    }
    c.self.m_stepCount = 1;
    c.ResumeStepping(cpu);
}

// STEPOVER, and STEPOVEROVER when forced.
void StepOver(CommandCall& c, bool forced) {
    if (!c.StartStep()) return;
    CCpuInterface* cpu = c.FirstCpu();
    if (!cpu) return;
    const CDisassembly current(cpu);
    const CStepOverTarget target =
        ChooseStepOverTarget(current.length, current.flags, cpu->GetLinearPc(), cpu->GetAddressMask(), forced);
    c.self.m_stepOverMode = target.mode;
    c.self.m_stepOverAddress = target.address;
    c.self.m_stepCount = -1;
    c.ResumeStepping(cpu);
}

void RunStepOver(CommandCall& c) { StepOver(c, false); }
void RunStepOverForced(CommandCall& c) { StepOver(c, true); }

void RunBreak(CommandCall& c) {
    if (!c.NoParams()) return;
    if (c.self.IsMachineRunning() && !c.self.IsPaused()) {
        c.self.PauseEmulation(false);
        c.stateChanged = 1;
    }
    if (c.self.IsMachineRunning() && !c.self.IsConsoleView()) {
        c.self.SetConsoleView(true, false);
        c.stateChanged = 1;
    }
    c.PrintInstruction();
}

void RunStart(CommandCall& c) {
    if (!c.NoParams()) return;
    if (c.self.IsMachineRunning() && c.self.IsConsoleView()) {
        c.self.SetConsoleView(false, false);
        c.stateChanged = 1;
    }
    if (c.self.IsMachineRunning() && c.self.IsPaused()) {
        c.self.ResumeEmulation();
        c.stateChanged = 1;
    }
    if (!c.running) {
        c.self.StartEmulation(false, false);
        c.stateChanged = 1;
    }
}

void RunGo(CommandCall& c) {
    if (!c.NoParams()) return;
    if (c.self.IsMachineRunning() && c.self.IsPaused()) {
        c.self.ResumeEmulation();
        c.stateChanged = 1;
    } else if (!c.self.IsMachineRunning()) {
        c.self.StartEmulation(true, true);
        c.PrintInstruction();
        c.stateChanged = 1;
    }
}

void RunSave(CommandCall& c) {
    if (!c.running) {
        c.StateError();
        return;
    }
    if (!c.NoParams()) return;
    common::CPathString folder;
    c.self.SaveStateToFile(folder, true);
}

void RunLoad(CommandCall& c) {
    if (!c.NoParams()) return;
    common::CPathString folder;
    c.self.LoadStateFromFile(folder, true);
}

// MOUNT's drive: the named one with two parameters, else the first; the
// name the done line shows in driveName. Null after the error line.
CDriveSlot* MountSlot(CommandCall& c, common::CNarrowString& driveName) {
    CComputer* machine = c.self.GetMachine();
    CDriveManager* drives = machine ? machine->GetDriveManager() : nullptr;
    CDriveSlot* slot = nullptr;
    if (c.params == 2) {
        if (!drives) {
            c.PrintText("Error: No drives found!");
            return nullptr;
        }
        common::CToken* driveToken = c.tokenizer.GetAt(2);
        if (driveToken->GetKind() == common::token::kString) {
            common::CNarrowString quoted;
            if (driveToken->GetText(c.line, quoted, 0, 0) && quoted.GetLength() >= 2 &&
                quoted.GetCharAt(quoted.GetLength() - 1) == '"')
                driveToken->GetText(c.line, driveName, 1, 1);
        } else {
            c.tokenizer.GetTokenText(2, c.line, driveName);
        }
        if (!driveName.IsEmpty()) slot = FindDriveByName(drives, driveName);
    } else {
        slot = c.self.GetDriveByIndex(0);
        driveName = "FirstDrive";
    }
    if (!slot) c.PrintError(IncorrectDriveName(drives));
    return slot;
}

// MOUNT's file, the last word: a name or a string. False when it is empty.
bool MountFile(CommandCall& c, common::CNarrowString& file) {
    common::CToken* fileToken = c.tokenizer.GetAt(c.tokenizer.GetCount() - 1);
    bool fileOk = false;
    if (fileToken->GetKind() == common::token::kIdentifier) {
        fileOk = fileToken->GetText(c.line, file, 0, 0);
    } else if (fileToken->GetKind() == common::token::kString) {
        // An unclosed string runs to the end of the line: only a real
        // closing quote is stripped.
        common::CNarrowString quoted;
        if (fileToken->GetText(c.line, quoted, 0, 0)) {
            const int length = quoted.GetLength();
            const bool closed = length >= 2 && quoted.GetCharAt(length - 1) == '"';
            fileOk = fileToken->GetText(c.line, file, 1, closed ? 1 : 0);
        }
    }
    return fileOk && !file.IsEmpty();
}

void RunMount(CommandCall& c) {
    // At a break the medium changes as when stopped (the change holds
    // the loop); a running machine is told how to get there.
    if (c.running && !c.self.IsPaused()) {
        c.StateError();
        c.PrintText(kMountWhileRunning);
        return;
    }
    if (c.params == 0) {
        c.PrintText("Error: Less parameters then needed");
        return;
    }
    common::CNarrowString driveName;
    CDriveSlot* slot = MountSlot(c, driveName);
    if (!slot) return;
    common::CNarrowString file;
    if (!MountFile(c, file)) {
        c.PrintText("Error: Incorrect file name!");
        return;
    }
    common::CPathString path = ExpandMountPath(file);
    // A directory is looked at as it is: a slot that mounts folders
    // takes it, any other says why not.
    CComputer* machine = c.self.GetMachine();
    if (!common::FileExists(path) && !common::IsDirectory(path) && machine) {
        const common::CPathString bare = common::GetFileNameFromPath(path);
        common::CPathString found;
        if (!machine->FindFile(bare, found) || found.IsEmpty()) {
            c.PrintText("Error: File not found!");
            return;
        }
        path = found;
    }
    // One media operation: the old medium stays when the new one does
    // not open.
    if (!c.self.InsertMedium(slot->index, path, CEmulationController::MediumKind::kAny, true)) {
        c.PrintText("Error: Can not mount file to drive.");
        return;
    }
    const common::CPathString bare = common::GetFileNameFromPath(path);
    common::CNarrowString bareNarrow;
    bareNarrow.AssignString(bare);
    common::CNarrowString text;
    text.Format("Done: File \"%s\" successfully mounted to drive %s", bareNarrow.c_str(), driveName.c_str());
    c.Print(text);
}

void RunInfo(CommandCall& c) { c.Print(common::CNarrowString(kVersion)); }

// Any other word goes to the machine's devices, which answer 0 for a
// command none knows, 1-255 for the parameter they refused and 256 or more
// when done.
void RunDeviceCommand(CommandCall& c, bool isWord) {
    u32 answer = 0;
    bool deviceStateError = false;
    CComputer* machine = c.self.GetMachine();
    if (isWord && !c.word.IsEmpty() && machine) {
        common::CTokenCursor cursor(c.tokenizer, &c.line);
        cursor.Next();
        cursor.Next();
        cursor.Next();
        u8* ignoreEqual = c.console.GetIgnoreEqualLinesFlag();
        const u8 keep = *ignoreEqual;
        *ignoreEqual = 0;
        answer = machine->ExecuteCommand(c.word, &cursor, false, &deviceStateError);
        *ignoreEqual = keep;
    }
    if (deviceStateError) {
        c.StateError();
    } else if (answer >= 256) {
        // done
    } else if (answer == 0) {
        common::CNarrowString text;
        text.Format("Unknown command: %s", c.word.c_str());
        c.PrintError(text, kDeviceErrorColour);
    } else {
        common::CNarrowString text;
        text.Format("%s: Incorrect parameter %d", c.word.c_str(), static_cast<i32>(answer));
        c.PrintError(text, kDeviceErrorColour);
    }
}

// The console's own commands by their names (a second name or null).
struct CommandRow {
    const char* names[2];
    void (*run)(CommandCall&);
};
constexpr CommandRow kCommands[] = {
    {{"HELP", "H"}, RunHelp},
    {{"CLS", nullptr}, RunCls},
    {{"DASM", nullptr}, RunDasm},
    {{"STEP", "S"}, RunStep},
    {{"STEPOVER", "SO"}, RunStepOver},
    {{"STEPOVEROVER", "SOO"}, RunStepOverForced},
    {{"BREAK", nullptr}, RunBreak},
    {{"START", nullptr}, RunStart},
    {{"GO", nullptr}, RunGo},
    {{"SAVE", nullptr}, RunSave},
    {{"LOAD", nullptr}, RunLoad},
    {{"MOUNT", "M"}, RunMount},
    {{"INFO", nullptr}, RunInfo},
};

}  // namespace

bool CEmulationController::FormatCurrentInstruction(common::CNarrowString& out) {
    if (!m_machineRunning.load(std::memory_order_acquire) || !m_machine) return false;
    CCpuInterface* cpu = m_machine->GetCpuCount() > 0 ? m_machine->GetCpu(0) : nullptr;
    if (!cpu) return false;
    out.Clear();
    const CDisassembly line(cpu);
    FormatInstructionColumns(line.texts, line.widths, cpu->GetLinearPc(), cpu->GetAddressMask(), out);
    return true;
}

void CEmulationController::OnConsoleCommand(void* context, const common::CStringBase& line) {
    if (context) static_cast<CEmulationController*>(context)->ExecuteCommandLine(line);
}

void CEmulationController::ExecuteCommandLine(const common::CStringBase& lineIn) {
    if (!m_active.load(std::memory_order_acquire)) return;
    common::CScopedLock state(m_stateLock);

    // An error line is printed again when it repeats the last line.
    auto printError = [this](const common::CStringBase& text) {
        PrintErrorLine(text, common::kConsoleDefaultColour);
    };
    auto leaveCentred = [this] {
        if (!m_console.IsCentered()) return;
        m_console.Clear();
        m_console.SetCentered(false);
    };

    common::CNarrowString line;
    line.AssignString(lineIn);
    common::CTokenizer plain, retry;
    common::CTokenizer* chosen = &plain;
    const common::CTokenizer::Result* result = plain.Tokenize(line, SelectCommandRecognizer, nullptr);
    if ((!result || !result->ok || plain.GetCount() > 4) && IsMountLine(line)) {
        // A bare path as MOUNT's last word ("/media/x.iso", which the lexer
        // refuses or splits) is taken as if it were quoted.
        const common::CNarrowString quoted(QuoteMountPath(line).c_str());
        const common::CTokenizer::Result* again =
            quoted.IsEmpty() ? nullptr : retry.Tokenize(quoted, SelectCommandRecognizer, nullptr);
        if (again && again->ok && retry.GetCount() <= 4) {
            line = quoted;
            result = again;
            chosen = &retry;
        }
    }
    common::CTokenizer& tokenizer = *chosen;
    if (!result || !result->ok) {
        leaveCentred();
        common::CNarrowString text;
        text.Format("Error: Illegal symbol at position %d", result ? result->position : 0);
        printError(text);
        // The console's own drive names have an underscore: MOUNT says
        // which names it takes.
        if (result && line.GetCharAt(result->position) == '_' && IsMountLine(line) && m_machine)
            printError(IncorrectDriveName(m_machine->GetDriveManager()));
        return;
    }
    if (tokenizer.GetCount() < 2) return;
    leaveCentred();

    common::CToken* command = tokenizer.GetAt(1);
    const u32 commandKind = command->GetKind();
    if (commandKind != common::token::kIdentifier && commandKind != common::token::kSymbol &&
        commandKind != common::token::kString) {
        common::CNarrowString text;
        text.Format("Unknown command: %s", line.c_str());
        printError(text);
        return;
    }
    const int params = tokenizer.GetCount() - 2;
    if (params > 2) {
        printError(common::CNarrowString(kTooMany));
        return;
    }

    if (!Hold(true)) return;  // the hold printed its error line
    struct HoldRelease {
        CEmulationController* self;
        ~HoldRelease() { self->Hold(false); }
    } release{this};

    common::CNarrowString word;
    if (!command->GetText(line, word, 0, 0)) word.Clear();
    word.MakeUpper();
    CommandCall call{*this, m_console, tokenizer, line, word, params, m_machineRunning.load() != 0, m_stateChanged,
                     m_wake};
    for (const CommandRow& row : kCommands) {
        if (word.Compare(row.names[0]) == 0 || (row.names[1] && word.Compare(row.names[1]) == 0)) {
            row.run(call);
            return;
        }
    }
    RunDeviceCommand(call, IsWordKind(commandKind));
}

}  // namespace emu
