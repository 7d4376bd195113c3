// The three UI text tables as data, sorted by id, generated at build time
// from app/texts/en.txt, ru.txt and be.txt.
#pragma once

#include <cstddef>

#include "foundation/language_text.h"

namespace emu {

struct SEnglishText {
    int id;
    const char* text;  // ASCII
};

extern const SEnglishText kEnglishTexts[];
extern const std::size_t kEnglishTextCount;
extern const common::SLanguageText kRussianTexts[];
extern const std::size_t kRussianTextCount;
extern const common::SLanguageText kBelarusianTexts[];
extern const std::size_t kBelarusianTextCount;

}  // namespace emu
