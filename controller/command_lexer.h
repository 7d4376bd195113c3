// The lexical grammar of console command lines, as a recogniser selector
// for common::CTokenizer: command words (a letter, then letters, digits and
// dots), decimal numbers, double-quoted strings, the symbols ",", "." and
// ":", and white space. Every other character is illegal and ends the line
// with a failure at its index.
#pragma once

#include "foundation/tokens.h"
#include "foundation/types.h"

namespace emu {

// Character classes of the C locale on the byte's unsigned value; bytes
// 80h-FFh belong to none.
bool IsCommandSpace(char c);
bool IsCommandDigit(char c);
bool IsCommandLetter(char c);

// Recognisers: here is the character offered (null at the end of the
// line, which every one refuses), tokenStart the token's first character,
// index the characters already taken; true takes the character and sets
// *kind.
bool RecognizeLineEnd(const char* here, const char* tokenStart, int index, u32* kind);
bool RecognizeSpace(const char* here, const char* tokenStart, int index, u32* kind);
bool RecognizeNumber(const char* here, const char* tokenStart, int index, u32* kind);
bool RecognizeIdentifier(const char* here, const char* tokenStart, int index, u32* kind);
bool RecognizeSymbol(const char* here, const char* tokenStart, int index, u32* kind);
bool RecognizeString(const char* here, const char* tokenStart, int index, u32* kind);

// The recogniser for a token starting at here; null for an illegal
// character. The previous token's kind is not used.
common::CTokenizer::Recogniser SelectCommandRecognizer(const char* here, u32 previousKind);

}  // namespace emu
