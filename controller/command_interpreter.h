// The console's command interpreter: CEmulationController::ExecuteCommandLine
// splits a line with the command lexer, runs the controller's own commands
// (help, clearing, disassembly, stepping, break, start, save, load, mounting
// media, version) and offers every other word to the machine's devices.
// Its texts and colours are collected here.
#pragma once

#include "foundation/types.h"

namespace emu {

namespace console_text {
// Colours are 32-bit values with alpha in the top byte, then red, green and blue: 0xFFFF6060 is
// opaque light red. A zero top byte would leave the colour fully transparent to a renderer that
// honours alpha.
inline constexpr u32 kStateErrorColour = 0xFFFF6060;
inline constexpr u32 kDeviceErrorColour = 0xFFFF4040;
inline constexpr u32 kHelpHeadingColour = 0xFFFFA0A0;
inline constexpr u32 kNoticeColour = 0xFF9696FF;
inline constexpr u32 kKeysHeadingColour = 0xFF00FF00;

// Two opposite preconditions: this text is for a command that needs a running machine, kActive for
// one that needs a stopped one.
inline constexpr const char* kNotActive = "Error: Emulation should be active to execute this command";
inline constexpr const char* kActive = "Error: Emulation should NOT be active to execute this command";
// The key named here has to agree with CDebugConsole::OnKey, which turns Ctrl+F12 into BREAK.
inline constexpr const char* kMountWhileRunning =
    "MOUNT: the machine runs; BREAK (Ctrl+F12) pauses it for MOUNT, or use the Drives menu";
inline constexpr const char* kTooMany = "Error: Too many parameters";
// STEP on a halted processor has no next instruction to run until an interrupt arrives, so the
// wait is announced instead of looking like a hang.
inline constexpr const char* kHaltWaits = "STEP: the processor is halted (HLT) and waits for an interrupt";
// With interrupts disabled a maskable interrupt cannot end the halt, so this variant also tells
// the user how to get out of the wait.
inline constexpr const char* kHaltWaitsDisabled =
    "STEP: the processor is halted (HLT) with interrupts disabled and waits for one (BREAK stops the wait)";
inline constexpr const char* kVersion = "Version: Release (with internal debugger support)";

inline constexpr const char* kHelpHeading = ">HELP - Emulation Commands:";
inline constexpr const char* kKeysHeading = "Console Keys:";
// The bound is part of the type: a fifteenth text does not compile, while a missing one leaves a
// null pointer at the end for code that walks all 14. GO takes two entries, so entries and
// commands do not match one to one. The key column repeats the mapping in CDebugConsole::OnKey by
// hand and has to change with it.
inline constexpr const char* kHelpLines[14] = {
    "  HELP (or H) - List of commands and keys",
    "  CLS      - Clear console",
    "  START    - Start/continue emulation and switch to emulation window             F5",
    "  GO       - Start/continue emulation and stay in console window                 Ctrl+F5",
    "             When starting emulation, break on the first CPU instruction.",
    "  BREAK    - Break emulation and switch to console window                        Ctrl+F12",
    "  DASM     - Disassemble current CPU instruction",
    "  STEP         (or S)   - Execute one CPU instruction                            F7",
    "  STEPOVER     (or SO)  - Execute until next CPU instruction (if can reach it)   F8",
    "  STEPOVEROVER (or SOO) - Execute until next CPU instruction (force it always)   Shift+F8",
    "  SAVE     - Save emulation state to file                                        F11",
    "  LOAD     - Load emulation state from file                                      F12",
    "  MOUNT    (or M) [drive] file - Mount a media file to a drive (FDD, HDD, CDROM, FDD1, CDD0, ...)",
    "  INFO     - Show the version",
};
// None of these keys has a case in CDebugConsole::OnKey, so in console view they fall through to
// common::CConsole::OnKey. The bound of 9 follows the same rule as kHelpLines.
inline constexpr const char* kKeyLines[9] = {
    "  Up/Down              - Move one line up/down in console text",
    "  PageUp/PageDown      - Move one page up/down in console text",
    "  Ctrl+PageUp/PageDown - Move to first/last line in console text",
    "  Left/Right           - Move cursor by one symbol left/right in command line",
    "  Home/End             - Move cursor to first/last symbol in command line",
    "  Backspace            - Remove one symbol before cursor in command line",
    "  Delete               - Delete one symbol at cursor in command line",
    "  Escape               - Clear all text in command line",
    "  Enter                - Execute command in command line",
};
}  // namespace console_text

}  // namespace emu
