#include "controller/instruction_line.h"

#include <string>

namespace emu {

namespace {

// The text left-aligned in exactly width characters, or its first
// width - 2 characters and ".." when it is longer (width at least 2).
void AppendColumn(std::string& out, const char* prefix, const char* suffix, const char* text, int length,
                  int width) {
    out += prefix;
    if (length <= width) {
        out.append(text, static_cast<size_t>(length));
        out.append(static_cast<size_t>(width - length), ' ');
    } else {
        if (width < 2) width = 2;
        out.append(text, static_cast<size_t>(width - 2));
        out += "..";
    }
    out += suffix;
}

}  // namespace

void FormatInstructionColumns(const common::CStringBase* const texts[7], const i32 widths[7], u64 linearPc,
                              u64 addressMask, common::CNarrowString& out) {
    static const char* const kPrefix[7] = {"[", " ", "  ", " ", "  ", " ", " "};
    common::CNarrowString address;
    i32 width0 = widths[0];
    const common::CStringBase* column0 = texts[0];
    if (!column0 || column0->IsEmpty()) {
        int digits;
        if (addressMask >> 32) {
            address.Format("%.16llX", static_cast<unsigned long long>(linearPc));
            digits = 16;
        } else if (addressMask <= 0xFFFF) {
            address.Format("%.4X", static_cast<u32>(linearPc));
            digits = 4;
        } else {
            address.Format("%.8X", static_cast<u32>(linearPc));
            digits = 8;
        }
        column0 = &address;
        if (width0 <= 0) width0 = digits;
    }
    std::string line;
    for (int i = 0; i < 7; ++i) {
        const common::CStringBase* text = i == 0 ? column0 : texts[i];
        const char* chars = text ? text->GetNarrowText() : "";
        const int length = text ? text->GetLength() : 0;
        AppendColumn(line, kPrefix[i], i == 0 ? "]" : "", chars, length, i == 0 ? width0 : widths[i]);
    }
    out.Assign(line.data(), static_cast<int>(line.size()));
}

CStepOverTarget ChooseStepOverTarget(i32 length, i32 flags, u64 linearPc, u64 addressMask, bool forced) {
    if (length >= 1 && (forced || (flags & 3) == 1)) {
        return {1, (linearPc + static_cast<u64>(length)) & addressMask};
    }
    return {0, linearPc};
}

}  // namespace emu
