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

    auto print = [this](const common::CStringBase& text) { m_console.Print(text, true); };
    auto printColoured = [this](const common::CStringBase& text, u32 colour) {
        m_console.PrintColored(text, &colour, true);
    };
    // An error line is printed again when it repeats the last line.
    auto printError = [this](const common::CStringBase& text, u32 colour = common::kConsoleDefaultColour) {
        PrintErrorLine(text, colour);
    };
    auto printText = [&](const char* text) { printError(common::CNarrowString(text)); };
    auto stateError = [&] {
        printError(common::CNarrowString(m_machineRunning.load() ? kActive : kNotActive), kStateErrorColour);
    };
    auto leaveCentred = [this] {
        if (!m_console.IsCentered()) return;
        m_console.Clear();
        m_console.SetCentered(false);
    };
    auto firstCpu = [this]() -> CCpuInterface* {
        return m_machine && m_machine->GetCpuCount() > 0 ? m_machine->GetCpu(0) : nullptr;
    };
    auto printInstruction = [&] {
        common::CNarrowString text;
        if (FormatCurrentInstruction(text)) print(text);
    };
    // Before resuming: the instruction the CPU stands on is passed once.
    auto arm = [&](CCpuInterface* cpu) {
        if (!cpu) return;
        m_breakArmedAnswer = m_breakArmed.load() ? 0 : 1;
        m_breakArmed = 1;
        m_breakAddress = cpu->GetLinearPc();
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
        printText(kTooMany);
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
    const bool running = m_machineRunning.load() != 0;
    // A command without parameters: any given print the error line.
    auto noParams = [&] {
        if (params == 0) return true;
        printText(kTooMany);
        return false;
    };
    // A step command: no parameters, inside the run loop; the step before
    // is cancelled.
    auto startStep = [&] {
        if (!noParams()) return false;
        if (!m_inRunLoop.load()) {
            stateError();
            return false;
        }
        CancelStep();
        return true;
    };
    auto resumeStepping = [&](CCpuInterface* cpu) {
        arm(cpu);
        m_wake = 1;
        ResumeEmulation();
    };

    if (word.Compare("HELP") == 0 || word.Compare("H") == 0) {
        printColoured(common::CNarrowString(kHelpHeading), kHelpHeadingColour);
        common::CStringList help;
        for (const char* text : kHelpLines) help.AddText(text);
        m_console.PrintLines(help);
        printColoured(common::CNarrowString(kKeysHeading), kKeysHeadingColour);
        common::CStringList keys;
        for (const char* text : kKeyLines) keys.AddText(text);
        m_console.PrintLines(keys);
        if (m_machine) {
            common::CTokenCursor cursor(tokenizer, &line);
            cursor.Next();
            cursor.Next();
            bool flag = false;
            m_machine->ExecuteCommand(common::CNarrowString("HELP"), &cursor, false, &flag);
        }
        return;
    }
    if (word.Compare("CLS") == 0) {
        if (noParams()) m_console.Clear();
        return;
    }
    if (word.Compare("DASM") == 0) {
        if (!noParams()) return;
        common::CNarrowString text;
        if (FormatCurrentInstruction(text)) {
            print(text);
        } else {
            stateError();
        }
        return;
    }
    if (word.Compare("STEP") == 0 || word.Compare("S") == 0) {
        if (!startStep()) return;
        CCpuInterface* cpu = firstCpu();
        if (cpu) {
            const CDisassembly current(cpu);
            if (IsHalt(current)) {
                // A halted processor executes its HLT again and again until an
                // interrupt ends it (the interrupt returns behind it): the step
                // runs while the PC stays on the HLT and stops at the first
                // instruction of the interrupt's handler.
                printColoured(common::CNarrowString(InterruptsEnabled(current) ? kHaltWaits : kHaltWaitsDisabled),
                              kNoticeColour);
                m_stepOverMode = 0;
                m_stepOverAddress = cpu->GetLinearPc();
                m_stepCount = -1;
                resumeStepping(cpu);
                return;
            }
        }
        m_stepCount = 1;
        resumeStepping(cpu);
        return;
    }
    const bool stepOver = word.Compare("STEPOVER") == 0 || word.Compare("SO") == 0;
    const bool stepOverForced = word.Compare("STEPOVEROVER") == 0 || word.Compare("SOO") == 0;
    if (stepOver || stepOverForced) {
        if (!startStep()) return;
        CCpuInterface* cpu = firstCpu();
        if (!cpu) return;
        const CDisassembly current(cpu);
        const CStepOverTarget target = ChooseStepOverTarget(current.length, current.flags, cpu->GetLinearPc(),
                                                            cpu->GetAddressMask(), stepOverForced);
        m_stepOverMode = target.mode;
        m_stepOverAddress = target.address;
        m_stepCount = -1;
        resumeStepping(cpu);
        return;
    }
    if (word.Compare("BREAK") == 0) {
        if (!noParams()) return;
        if (m_machineRunning.load() && !m_paused.load()) {
            PauseEmulation(false);
            m_stateChanged = 1;
        }
        if (m_machineRunning.load() && !m_consoleView.load()) {
            SetConsoleView(true, false);
            m_stateChanged = 1;
        }
        printInstruction();
        return;
    }
    if (word.Compare("START") == 0) {
        if (!noParams()) return;
        if (m_machineRunning.load() && m_consoleView.load()) {
            SetConsoleView(false, false);
            m_stateChanged = 1;
        }
        if (m_machineRunning.load() && m_paused.load()) {
            ResumeEmulation();
            m_stateChanged = 1;
        }
        if (!running) {
            StartEmulation(false, false);
            m_stateChanged = 1;
        }
        return;
    }
    if (word.Compare("GO") == 0) {
        if (!noParams()) return;
        if (m_machineRunning.load() && m_paused.load()) {
            ResumeEmulation();
            m_stateChanged = 1;
        } else if (!m_machineRunning.load()) {
            StartEmulation(true, true);
            printInstruction();
            m_stateChanged = 1;
        }
        return;
    }
    if (word.Compare("SAVE") == 0) {
        if (!running) {
            stateError();
            return;
        }
        if (!noParams()) return;
        common::CPathString folder;
        SaveStateToFile(folder, true);
        return;
    }
    if (word.Compare("LOAD") == 0) {
        if (!noParams()) return;
        common::CPathString folder;
        LoadStateFromFile(folder, true);
        return;
    }
    if (word.Compare("MOUNT") == 0 || word.Compare("M") == 0) {
        // At a break the medium changes as when stopped (the change holds
        // the loop); a running machine is told how to get there.
        if (running && !m_paused.load()) {
            stateError();
            printText(kMountWhileRunning);
            return;
        }
        if (params == 0) {
            printText("Error: Less parameters then needed");
            return;
        }
        CDriveManager* drives = m_machine ? m_machine->GetDriveManager() : nullptr;
        CDriveSlot* slot = nullptr;
        common::CNarrowString driveName;
        if (params == 2) {
            if (!drives) {
                printText("Error: No drives found!");
                return;
            }
            common::CToken* driveToken = tokenizer.GetAt(2);
            if (driveToken->GetKind() == common::token::kString) {
                common::CNarrowString quoted;
                if (driveToken->GetText(line, quoted, 0, 0) && quoted.GetLength() >= 2 &&
                    quoted.GetCharAt(quoted.GetLength() - 1) == '"')
                    driveToken->GetText(line, driveName, 1, 1);
            } else {
                tokenizer.GetTokenText(2, line, driveName);
            }
            if (!driveName.IsEmpty()) slot = FindDriveByName(drives, driveName);
        } else {
            slot = GetDriveByIndex(0);
            driveName = "FirstDrive";
        }
        if (!slot) {
            printError(IncorrectDriveName(drives));
            return;
        }
        common::CToken* fileToken = tokenizer.GetAt(tokenizer.GetCount() - 1);
        common::CNarrowString file;
        bool fileOk = false;
        if (fileToken->GetKind() == common::token::kIdentifier) {
            fileOk = fileToken->GetText(line, file, 0, 0);
        } else if (fileToken->GetKind() == common::token::kString) {
            // An unclosed string runs to the end of the line: only a real
            // closing quote is stripped.
            common::CNarrowString quoted;
            if (fileToken->GetText(line, quoted, 0, 0)) {
                const int length = quoted.GetLength();
                const bool closed = length >= 2 && quoted.GetCharAt(length - 1) == '"';
                fileOk = fileToken->GetText(line, file, 1, closed ? 1 : 0);
            }
        }
        if (!fileOk || file.IsEmpty()) {
            printText("Error: Incorrect file name!");
            return;
        }
        common::CPathString path = ExpandMountPath(file);
        // A directory is looked at as it is: a slot that mounts folders
        // takes it, any other says why not.
        if (!common::FileExists(path) && !common::IsDirectory(path) && m_machine) {
            const common::CPathString bare = common::GetFileNameFromPath(path);
            common::CPathString found;
            if (!m_machine->FindFile(bare, found) || found.IsEmpty()) {
                printText("Error: File not found!");
                return;
            }
            path = found;
        }
        // One media operation: the old medium stays when the new one does
        // not open.
        if (!InsertMedium(slot->index, path, MediumKind::kAny, true)) {
            printText("Error: Can not mount file to drive.");
            return;
        }
        const common::CPathString bare = common::GetFileNameFromPath(path);
        common::CNarrowString bareNarrow;
        bareNarrow.AssignString(bare);
        common::CNarrowString text;
        text.Format("Done: File \"%s\" successfully mounted to drive %s", bareNarrow.c_str(), driveName.c_str());
        print(text);
        return;
    }
    if (word.Compare("INFO") == 0) {
        print(common::CNarrowString(kVersion));
        return;
    }

    // Device commands.
    u32 answer = 0;
    bool deviceStateError = false;
    if (IsWordKind(commandKind) && !word.IsEmpty() && m_machine) {
        common::CTokenCursor cursor(tokenizer, &line);
        cursor.Next();
        cursor.Next();
        cursor.Next();
        u8* ignoreEqual = m_console.GetIgnoreEqualLinesFlag();
        const u8 keep = *ignoreEqual;
        *ignoreEqual = 0;
        answer = m_machine->ExecuteCommand(word, &cursor, false, &deviceStateError);
        *ignoreEqual = keep;
    }
    if (deviceStateError) {
        stateError();
    } else if (answer >= 256) {
        // done
    } else if (answer == 0) {
        common::CNarrowString text;
        text.Format("Unknown command: %s", word.c_str());
        printError(text, kDeviceErrorColour);
    } else {
        common::CNarrowString text;
        text.Format("%s: Incorrect parameter %d", word.c_str(), static_cast<i32>(answer));
        printError(text, kDeviceErrorColour);
    }
}

}  // namespace emu
