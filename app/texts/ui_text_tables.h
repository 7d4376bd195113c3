// The UI text tables of the three languages, registered by the shell at
// indexes 0 (English), 1 (Russian) and 2 (Belarusian).
#pragma once

#include "foundation/language_text.h"

namespace emu {

class CUiTextTable : public common::CLanguageTable {};

class CUiTextTableEnglish : public CUiTextTable {
public:
    bool GetText(int id, common::CStringBase& out) const override;
};

class CUiTextTableRussian : public CUiTextTable {
public:
    bool GetText(int id, common::CStringBase& out) const override;
};

class CUiTextTableBelarusian : public CUiTextTable {
public:
    bool GetText(int id, common::CStringBase& out) const override;
};

// Registers one table of each language in its slot (a filled slot keeps
// its table).
void RegisterUiTextTables();

}  // namespace emu
