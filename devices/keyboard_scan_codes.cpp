#include "devices/keyboard_scan_codes.h"

#include <initializer_list>

namespace emu {

namespace {

// Make code of each key code: low byte the code, 0xE0 in the high byte for
// the extended keys; 0 for none.
constexpr u16 MakeCode(u8 code) {
    constexpr u8 kDigits[10] = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
    constexpr u8 kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                 0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    constexpr u8 kKeypad[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
    if (code >= 48 && code <= 57) return kDigits[code - 48];
    if (code >= 65 && code <= 90) return kLetters[code - 65];
    if (code >= 96 && code <= 105) return kKeypad[code - 96];
    if (code >= 112 && code <= 121) return static_cast<u16>(0x3B + (code - 112));  // F1-F10
    switch (code) {
    case 8: return 0x0E;     // Backspace
    case 9: return 0x0F;     // Tab
    case 13: return 0x1C;    // Enter
    case 20: return 0x3A;    // Caps Lock
    case 27: return 0x01;    // Esc
    case 32: return 0x39;    // Space
    case 33: return 0xE049;  // Page Up
    case 34: return 0xE051;  // Page Down
    case 35: return 0xE04F;  // End
    case 36: return 0xE047;  // Home
    case 37: return 0xE04B;  // Left
    case 38: return 0xE048;  // Up
    case 39: return 0xE04D;  // Right
    case 40: return 0xE050;  // Down
    case 45: return 0xE052;  // Insert
    case 46: return 0xE053;  // Delete
    case 106: return 0x37;   // keypad *
    case 107: return 0x4E;   // keypad +
    case 108: return 0xE01C; // keypad Enter
    case 109: return 0x4A;   // keypad -
    case 110: return 0x53;   // keypad .
    case 111: return 0xE035; // keypad /
    case 144: return 0x45;   // Num Lock
    case 145: return 0x46;   // Scroll Lock
    case 152: return 0x0C;   // underscore, sent between Shift make and break
    case 224: return 0x2A;   // left Shift
    case 225: return 0x36;   // right Shift
    case 226: return 0x1D;   // left Ctrl
    case 227: return 0xE01D; // right Ctrl
    case 228: return 0x38;   // left Alt
    case 229: return 0xE038; // right Alt
    case 230: return 0x0C;   // -
    case 231: return 0x0D;   // =
    case 232: return 0x1A;   // [
    case 233: return 0x1B;   // ]
    case 234: return 0x27;   // ;
    case 235: return 0x33;   // ,
    case 236: return 0x34;   // .
    case 238: return 0x2B;   // backslash
    case 239: return 0x35;   // /
    case 240: return 0x28;   // '
    case 241: return 0x29;   // `
    default: return 0;
    }
}

ScanCodeSequence Sequence(std::initializer_list<u8> bytes) {
    ScanCodeSequence s;
    for (u8 b : bytes) s.bytes[s.count++] = b;
    return s;
}

}  // namespace

ScanCodeSequence TranslateKey(u8 code, bool down) {
    if (code == 19) return down ? Sequence({0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}) : Sequence({0x80});
    if (code == 44) return down ? Sequence({0xE0, 0x2A, 0xE0, 0x37}) : Sequence({0xE0, 0xB7, 0xE0, 0xAA});
    const u16 make = MakeCode(code);
    if (make == 0) return {};
    const u8 m = static_cast<u8>(make & 0xFF);
    const u8 key = down ? m : static_cast<u8>(m + 0x80);
    if (make & 0xFF00) return Sequence({0xE0, key});
    return Sequence({key});
}

}  // namespace emu
