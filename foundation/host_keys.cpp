#include "foundation/host_keys.h"

#include <array>
#include <cctype>

namespace common {

namespace {

// Indexes 0x008-0x16F: virtual key, plus 0x100 for the extended form.
constexpr int kFirstIndex = 0x008;
constexpr int kLastIndex = 0x16F;
constexpr u32 kExtended = 0x100;

struct KeyTable {
    std::array<u8, kLastIndex - kFirstIndex + 1> codes{};

    constexpr void Set(u32 index, u8 code) { codes[index - kFirstIndex] = code; }
    constexpr void SetRange(u32 first, u32 last, u8 code) {
        for (u32 i = first; i <= last; ++i) Set(i, static_cast<u8>(code + (i - first)));
    }
};

constexpr KeyTable BuildKeyTable() {
    using namespace vk;
    KeyTable t;
    for (u8& c : t.codes) c = kNoKeyCode;

    t.Set(VK_BACK, 0x08);
    t.Set(VK_TAB, 0x09);
    t.Set(VK_RETURN, 0x0D);
    t.Set(VK_PAUSE, 0x13);
    t.Set(VK_CAPITAL, 0x14);
    t.Set(VK_ESCAPE, 0x1B);
    t.Set(VK_SPACE, 0x20);
    t.Set(VK_SNAPSHOT, 0x2C);
    t.SetRange(VK_0, VK_0 + 9, 0x30);
    t.SetRange(VK_A, VK_A + 25, 0x41);
    t.SetRange(VK_NUMPAD0, VK_ADD, 0x60);
    t.SetRange(VK_SUBTRACT, VK_DIVIDE, 0x6D);
    t.SetRange(VK_F1, VK_F12, 0x70);
    t.Set(VK_NUMLOCK, 0x90);
    t.Set(VK_SCROLL, 0x91);

    // Without the extended flag the navigation keys are the keypad's own
    // keys with Num Lock off: they get the keypad codes.
    t.Set(VK_CLEAR, 0x65);
    t.Set(VK_PRIOR, 0x69);
    t.Set(VK_NEXT, 0x63);
    t.Set(VK_END, 0x61);
    t.Set(VK_HOME, 0x67);
    t.Set(VK_LEFT, 0x64);
    t.Set(VK_UP, 0x68);
    t.Set(VK_RIGHT, 0x66);
    t.Set(VK_DOWN, 0x62);
    t.Set(VK_INSERT, 0x60);
    t.Set(VK_DELETE, 0x6E);

    // Modifiers: the left key plain, the right key extended.
    t.Set(VK_SHIFT, 0xE0);
    t.Set(VK_CONTROL, 0xE2);
    t.Set(VK_MENU, 0xE4);
    t.Set(kExtended | VK_SHIFT, 0xE1);
    t.Set(kExtended | VK_CONTROL, 0xE3);
    t.Set(kExtended | VK_MENU, 0xE5);

    // Punctuation keys of the main block.
    t.Set(VK_OEM_1, 0xEA);
    t.Set(VK_OEM_PLUS, 0xE7);
    t.Set(VK_OEM_COMMA, 0xEB);
    t.Set(VK_OEM_MINUS, 0xE6);
    t.Set(VK_OEM_PERIOD, 0xEC);
    t.Set(VK_OEM_2, 0xEF);
    t.Set(VK_OEM_3, 0xF1);
    t.Set(VK_OEM_4, 0xE8);
    t.Set(VK_OEM_5, 0xEE);
    t.Set(VK_OEM_6, 0xE9);
    t.Set(VK_OEM_7, 0xF0);

    // Extended forms: the dedicated navigation block and keypad keys.
    t.Set(kExtended | VK_RETURN, 0x6C);
    t.SetRange(kExtended | VK_PRIOR, kExtended | VK_DOWN, 0x21);
    t.Set(kExtended | VK_INSERT, 0x2D);
    t.Set(kExtended | VK_DELETE, 0x2E);
    t.Set(kExtended | VK_MULTIPLY, 0x6A);
    t.Set(kExtended | VK_ADD, 0x6B);
    t.Set(kExtended | VK_SUBTRACT, 0x6D);
    t.Set(kExtended | VK_DIVIDE, 0x6F);
    return t;
}

constexpr KeyTable kKeyTable = BuildKeyTable();

}  // namespace

int MapHostKey(u32 hostKey) {
    const u32 index = (hostKey & 0xFF) | ((hostKey & kHostKeyExtended) >> 8);
    if (index - kFirstIndex > static_cast<u32>(kLastIndex - kFirstIndex)) return kNoKeyCode;
    return kKeyTable.codes[index - kFirstIndex];
}

bool KeyCodeToChar(u8 code, char* out, int caseSelect) {
    if ((code >= 0x30 && code <= 0x39) || (code >= 0x41 && code <= 0x5A)) {
        char c = static_cast<char>(code);
        if (caseSelect < 0) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        *out = c;
        return true;
    }
    char c;
    switch (code) {
    case 0x20: c = ' '; break;
    case 0x6A: c = '*'; break;
    case 0x6B: c = '+'; break;
    case 0x6D: c = '-'; break;
    case 0x6E: c = '.'; break;
    case 0x6F: c = '/'; break;
    case 0x98: c = '_'; break;
    case 0xE6: c = '-'; break;
    case 0xE7: c = '+'; break;
    case 0xE8: c = '['; break;
    case 0xE9: c = ']'; break;
    case 0xEA: c = ':'; break;
    case 0xEB: c = ','; break;
    case 0xEC: c = '.'; break;
    case 0xEE: c = '\\'; break;
    case 0xEF: c = '/'; break;
    case 0xF0: c = '"'; break;
    default: return false;
    }
    *out = c;
    return true;
}

bool KeyCodeToTypedChar(u8 code, bool shift, char* out) {
    // Unshifted and shifted characters by key.
    static constexpr struct {
        u8 code;
        char plain, shifted;
    } kKeys[] = {
        {0x30, '0', ')'},  {0x31, '1', '!'}, {0x32, '2', '@'}, {0x33, '3', '#'}, {0x34, '4', '$'},
        {0x35, '5', '%'},  {0x36, '6', '^'}, {0x37, '7', '&'}, {0x38, '8', '*'}, {0x39, '9', '('},
        {0xE6, '-', '_'},  {0xE7, '=', '+'}, {0xE8, '[', '{'}, {0xE9, ']', '}'}, {0xEA, ';', ':'},
        {0xEB, ',', '<'},  {0xEC, '.', '>'}, {0xEE, '\\', '|'}, {0xEF, '/', '?'}, {0xF0, '\'', '"'},
        {0xF1, '`', '~'},
    };
    for (const auto& k : kKeys)
        if (k.code == code) {
            *out = shift ? k.shifted : k.plain;
            return true;
        }
    return KeyCodeToChar(code, out, shift ? 1 : -1);
}

bool KeyCodeToArrow(u8 code, int* out) {
    if (code < 0x25 || code > 0x28) return false;
    *out = code;
    return true;
}

}  // namespace common
