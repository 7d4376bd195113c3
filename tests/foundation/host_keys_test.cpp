/*
 * Checks how host key values become one-byte key codes, and how those codes become characters or
 * arrow codes. A helper builds the expected table as a map, and one test walks all 512 table
 * indexes against MapHostKey, where 255 stands for no key. The remaining tests use short tables
 * for ignored bits, letter case and Shift. The typed-character and arrow tests feed MapHostKey's
 * answers onward, so a wrong mapping shows up there too.
 */
#include "foundation/host_keys.h"

#include <gtest/gtest.h>

#include <map>

using common::KeyCodeToArrow;
using common::KeyCodeToChar;
using common::MapHostKey;

namespace {

// The whole mapping, written out as the keyboard layout lists it: index
// (virtual key, + 0x100 when extended) to key code.
std::map<u32, int> ExpectedMapping() {
    // Single keys; an index found neither here nor in the ranges below must map to 255. The
    // extended bit can select another code for the same virtual key: 0x00D gives 0x0D, but 0x10D
    // gives 0x6C.
    std::map<u32, int> m = {
        {0x008, 0x08}, {0x009, 0x09}, {0x00C, 0x65}, {0x00D, 0x0D}, {0x010, 0xE0}, {0x011, 0xE2},
        {0x012, 0xE4}, {0x013, 0x13}, {0x014, 0x14}, {0x01B, 0x1B}, {0x020, 0x20}, {0x021, 0x69},
        {0x022, 0x63}, {0x023, 0x61}, {0x024, 0x67}, {0x025, 0x64}, {0x026, 0x68}, {0x027, 0x66},
        {0x028, 0x62}, {0x02C, 0x2C}, {0x02D, 0x60}, {0x02E, 0x6E}, {0x090, 0x90}, {0x091, 0x91},
        {0x0BA, 0xEA}, {0x0BB, 0xE7}, {0x0BC, 0xEB}, {0x0BD, 0xE6}, {0x0BE, 0xEC}, {0x0BF, 0xEF},
        {0x0C0, 0xF1}, {0x0DB, 0xE8}, {0x0DC, 0xEE}, {0x0DD, 0xE9}, {0x0DE, 0xF0}, {0x10D, 0x6C},
        {0x110, 0xE1}, {0x111, 0xE3}, {0x112, 0xE5}, {0x12D, 0x2D}, {0x12E, 0x2E}, {0x16A, 0x6A},
        {0x16B, 0x6B}, {0x16D, 0x6D}, {0x16F, 0x6F},
    };
    // Fills an inclusive range whose code is the low byte of the index, so the extended bit drops
    // out: 0x121 gives 0x21.
    auto same = [&m](u32 first, u32 last) {
        for (u32 i = first; i <= last; ++i) m[i] = static_cast<int>(i & 0xFF);
    };
    same(0x030, 0x039);
    same(0x041, 0x05A);
    same(0x060, 0x06B);
    // 0x06C is skipped between these two ranges and therefore stays unmapped.
    same(0x06D, 0x06F);
    same(0x070, 0x07B);
    // With the extended bit these keys keep their own value, while the plain ones in the table get
    // other codes: 0x125 gives 0x25, 0x025 gives 0x64.
    same(0x121, 0x128);
    return m;
}

TEST(HostKeys, MappingTableMatchesLayout) {
    const std::map<u32, int> expected = ExpectedMapping();
    // 45 single entries plus 71 from the ranges. An overlap between them would collapse in the map
    // and lower this count.
    EXPECT_EQ(expected.size(), 116u);
    int mapped = 0;
    for (u32 index = 0; index < 0x200; ++index) {
        // Moves the extended flag from index bit 8 to bit 16, where MapHostKey expects it: 0x10D
        // becomes 0x1000D.
        const u32 hostKey = (index & 0xFF) | ((index & 0x100) << 8);
        const auto it = expected.find(index);
        const int want = it == expected.end() ? 255 : it->second;
        EXPECT_EQ(MapHostKey(hostKey), want) << std::hex << "index 0x" << index;
        if (MapHostKey(hostKey) != 255) ++mapped;
    }
    EXPECT_EQ(mapped, 116);
}

// Bits 8 to 15 and 24 to 31 must not matter, so 0xFF41 and 0xFF000041 both act as 0x41. Bit 16
// does matter: 0x10041 has no mapping.
TEST(HostKeys, IgnoredBitsAndEdges) {
    const struct {
        u32 hostKey;
        int code;
    } cases[] = {
        {0x41, 0x41},       {0x10041, 255},   {0xFF41, 0x41},      {0xFF000041, 0x41},
        {0x25, 0x64},       {0x10025, 0x25},  {0x0D, 0x0D},        {0x1000D, 0x6C},
        {0x10, 0xE0},       {0x10010, 0xE1},  {0x07, 255},         {0x10170, 255},
        {0x1015B, 255},     {0x1015C, 255},   {0x1015D, 255},      {0x6C, 255},
        {0x10008, 255},     {0x10009, 255},   {0x100FF, 255},      {0, 255},
    };
    for (const auto& c : cases) EXPECT_EQ(MapHostKey(c.hostKey), c.code) << std::hex << c.hostKey;
}

// A negative caseSelect gives lower case, zero or positive gives upper case, and only letters
// react to it: 0x41 yields 'a' for -1 and 'A' for 0, while 0x31 stays '1'.
TEST(HostKeys, KeyCodeToChar) {
    const struct {
        u8 code;
        int caseSelect;
        char expected;  // 0: no character
    } cases[] = {
        {0x41, -1, 'a'}, {0x41, 1, 'A'},  {0x41, 0, 'A'},  {0x5A, -5, 'z'}, {0x31, -1, '1'},
        {0x31, 1, '1'},  {0x20, -1, ' '}, {0x6A, 0, '*'},  {0x6B, 0, '+'},  {0x6D, 0, '-'},
        {0x6E, 0, '.'},  {0x6F, 0, '/'},  {0x98, 0, '_'},  {0xE6, -1, '-'}, {0xE7, 0, '+'},
        {0xE8, 0, '['},  {0xE9, 0, ']'},  {0xEA, 0, ':'},  {0xEB, 0, ','},  {0xEC, 0, '.'},
        {0xEE, 0, '\\'}, {0xEF, 0, '/'},  {0xF0, 0, '"'},  {0xF1, 0, 0},    {0x0D, 0, 0},
        {0x40, 0, 0},    {0x5B, 0, 0},    {0x60, 0, 0},    {0xED, 0, 0},    {0xFF, 0, 0},
    };
    for (const auto& c : cases) {
        // No case expects '#', so it reveals a call that reports no character but still writes
        // one.
        char out = '#';
        EXPECT_EQ(KeyCodeToChar(c.code, &out, c.caseSelect), c.expected != 0) << std::hex << int(c.code);
        EXPECT_EQ(out, c.expected != 0 ? c.expected : '#') << std::hex << int(c.code);
    }
}

// The US layout's keycaps, lower then upper legend, row by row; the key
// codes of the keys from MapHostKey.
TEST(HostKeys, KeyCodeToTypedCharFollowsTheUsKeycaps) {
    using namespace common::vk;
    const struct {
        u32 vk;
        const char* legends;  // without, with Shift
    } keys[] = {
        {VK_OEM_3, "`~"}, {VK_0 + 1, "1!"}, {VK_0 + 2, "2@"}, {VK_0 + 3, "3#"},     {VK_0 + 4, "4$"},
        {VK_0 + 5, "5%"}, {VK_0 + 6, "6^"}, {VK_0 + 7, "7&"}, {VK_0 + 8, "8*"},     {VK_0 + 9, "9("},
        {VK_0, "0)"},     {VK_OEM_MINUS, "-_"}, {VK_OEM_PLUS, "=+"}, {VK_OEM_4, "[{"}, {VK_OEM_6, "]}"},
        {VK_OEM_5, "\\|"}, {VK_OEM_1, ";:"}, {VK_OEM_7, "'\""}, {VK_OEM_COMMA, ",<"}, {VK_OEM_PERIOD, ".>"},
        {VK_OEM_2, "/?"}, {VK_A, "aA"}, {VK_A + 25, "zZ"}, {VK_SPACE, "  "},
        // The keypad's operators type the same with and without Shift.
        {VK_MULTIPLY | common::kHostKeyExtended, "**"}, {VK_SUBTRACT, "--"}, {VK_ADD, "++"},
    };
    for (const auto& k : keys)
        for (int shift = 0; shift < 2; ++shift) {
            // KeyCodeToTypedChar takes key codes, not virtual keys. It also differs from
            // KeyCodeToChar: code 0xF1 has no character there but types a backquote here.
            const int code = MapHostKey(k.vk);
            // Stops here because 255 would otherwise be looked up below as if it were a real key
            // code.
            ASSERT_NE(code, 255) << std::hex << k.vk;
            char out = '#';
            EXPECT_TRUE(common::KeyCodeToTypedChar(static_cast<u8>(code), shift != 0, &out)) << std::hex << k.vk;
            EXPECT_EQ(out, k.legends[shift]) << std::hex << k.vk << " shift " << shift;
        }
    // No character: Enter, F1, the left Shift itself.
    for (u32 vk : {VK_RETURN, VK_F1, VK_SHIFT}) {
        char out = '#';
        EXPECT_FALSE(common::KeyCodeToTypedChar(static_cast<u8>(MapHostKey(vk)), true, &out)) << vk;
        EXPECT_EQ(out, '#');
    }
}

TEST(HostKeys, KeyCodeToArrow) {
    // The counter is an int because a u8 could not reach 256 and the loop would not end.
    for (int code = 0; code < 256; ++code) {
        // -7 lies outside the byte range, so an untouched output cannot be mistaken for a code.
        int out = -7;
        const bool arrow = code >= 0x25 && code <= 0x28;
        EXPECT_EQ(KeyCodeToArrow(static_cast<u8>(code), &out), arrow) << code;
        EXPECT_EQ(out, arrow ? code : -7);
    }
    // The keypad 4 code is the same key with Num Lock off, but no arrow.
    int out = 0;
    // Plain VK_LEFT maps to 0x64 and is refused; with the extended bit it maps to 0x25 and is
    // accepted.
    EXPECT_FALSE(KeyCodeToArrow(static_cast<u8>(MapHostKey(common::vk::VK_LEFT)), &out));
    EXPECT_TRUE(KeyCodeToArrow(static_cast<u8>(MapHostKey(common::vk::VK_LEFT | common::kHostKeyExtended)), &out));
    EXPECT_EQ(out, 0x25);
}

}  // namespace
