// Host key mapping. The system numbers keyboard keys with its own one-byte
// key codes; these travel in the host input words to the emulated keyboard
// and to the debug console. The host side is described by virtual-key codes
// (the numbering below) plus an extended flag; the window toolkit translates
// its own key events into that form before calling MapHostKey.
#pragma once

#include "foundation/types.h"

namespace common {

// Virtual-key codes of the host keyboard, one per key or key group.
namespace vk {
inline constexpr u32 VK_BACK = 0x08;
inline constexpr u32 VK_TAB = 0x09;
inline constexpr u32 VK_CLEAR = 0x0C;
inline constexpr u32 VK_RETURN = 0x0D;
inline constexpr u32 VK_SHIFT = 0x10;
inline constexpr u32 VK_CONTROL = 0x11;
inline constexpr u32 VK_MENU = 0x12;  // Alt
inline constexpr u32 VK_PAUSE = 0x13;
inline constexpr u32 VK_CAPITAL = 0x14;
inline constexpr u32 VK_ESCAPE = 0x1B;
inline constexpr u32 VK_SPACE = 0x20;
inline constexpr u32 VK_PRIOR = 0x21;  // Page Up
inline constexpr u32 VK_NEXT = 0x22;   // Page Down
inline constexpr u32 VK_END = 0x23;
inline constexpr u32 VK_HOME = 0x24;
inline constexpr u32 VK_LEFT = 0x25;
inline constexpr u32 VK_UP = 0x26;
inline constexpr u32 VK_RIGHT = 0x27;
inline constexpr u32 VK_DOWN = 0x28;
inline constexpr u32 VK_SNAPSHOT = 0x2C;  // Print Screen
inline constexpr u32 VK_INSERT = 0x2D;
inline constexpr u32 VK_DELETE = 0x2E;
inline constexpr u32 VK_0 = 0x30;  // digits 0x30-0x39
inline constexpr u32 VK_A = 0x41;  // letters 0x41-0x5A
inline constexpr u32 VK_LWIN = 0x5B;
inline constexpr u32 VK_RWIN = 0x5C;
inline constexpr u32 VK_APPS = 0x5D;
inline constexpr u32 VK_NUMPAD0 = 0x60;  // keypad digits 0x60-0x69
inline constexpr u32 VK_MULTIPLY = 0x6A;
inline constexpr u32 VK_ADD = 0x6B;
inline constexpr u32 VK_SEPARATOR = 0x6C;
inline constexpr u32 VK_SUBTRACT = 0x6D;
inline constexpr u32 VK_DECIMAL = 0x6E;
inline constexpr u32 VK_DIVIDE = 0x6F;
inline constexpr u32 VK_F1 = 0x70;  // F1-F12 0x70-0x7B
inline constexpr u32 VK_F12 = 0x7B;
inline constexpr u32 VK_NUMLOCK = 0x90;
inline constexpr u32 VK_SCROLL = 0x91;
inline constexpr u32 VK_OEM_1 = 0xBA;  // semicolon
inline constexpr u32 VK_OEM_PLUS = 0xBB;
inline constexpr u32 VK_OEM_COMMA = 0xBC;
inline constexpr u32 VK_OEM_MINUS = 0xBD;
inline constexpr u32 VK_OEM_PERIOD = 0xBE;
inline constexpr u32 VK_OEM_2 = 0xBF;  // slash
inline constexpr u32 VK_OEM_3 = 0xC0;  // grave accent
inline constexpr u32 VK_OEM_4 = 0xDB;  // left bracket
inline constexpr u32 VK_OEM_5 = 0xDC;  // backslash
inline constexpr u32 VK_OEM_6 = 0xDD;  // right bracket
inline constexpr u32 VK_OEM_7 = 0xDE;  // apostrophe
}  // namespace vk

// Bit 16 of a host key: the key's extended flag (right-hand modifiers, the
// navigation block, keypad Enter and /).
inline constexpr u32 kHostKeyExtended = 0x10000;

// The key code that stands for no key.
inline constexpr int kNoKeyCode = 255;

// Key codes with a role of their own: the shell's keys (Alt+Enter, F11 and
// F12 for the state commands, Ctrl held), and the keys the keyboard
// controller presses for Ctrl+Alt+Del.
inline constexpr u8 kKeyEnter = 0x0D;
inline constexpr u8 kKeyDelete = 0x2E;
inline constexpr u8 kKeyF11 = 0x7A;
inline constexpr u8 kKeyF12 = 0x7B;
inline constexpr u8 kKeyLeftCtrl = 0xE2;
inline constexpr u8 kKeyRightCtrl = 0xE3;
inline constexpr u8 kKeyLeftAlt = 0xE4;
// Codes no host key maps to: Ctrl+Alt+Del as one key, and the underscore
// (its key's code with Shift held around it).
inline constexpr u8 kKeyCtrlAltDel = 7;
inline constexpr u8 kKeyUnderscore = 152;

// hostKey: virtual-key code in bits 0-7, extended flag in bit 16; every
// other bit is ignored. Answers the key code, or kNoKeyCode.
int MapHostKey(u32 hostKey);

// The character the debug console types for a key code; caseSelect < 0
// asks for lower-case letters. *out is left alone when there is none.
bool KeyCodeToChar(u8 code, char* out, int caseSelect);

// The character a key of the main block types on the US layout, Shift
// applied ('1' and '!', '=' and '+', '`' and '~'); the other keys as
// KeyCodeToChar gives them. *out is left alone when there is none.
bool KeyCodeToTypedChar(u8 code, bool shift, char* out);

// True for the four arrow-key codes (0x25-0x28), which are stored in *out.
bool KeyCodeToArrow(u8 code, int* out);

}  // namespace common
