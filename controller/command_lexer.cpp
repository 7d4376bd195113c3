/*
 * Splits a console line into tokens one character at a time. SelectCommandRecognizer looks at a
 * token's first character and picks a recogniser, which is then asked about each character in turn
 * until it refuses one. The functions keep no state: what they need to know about the token so far
 * comes in as its start and the count of characters taken.
 */
#include "controller/command_lexer.h"

namespace emu {

bool IsCommandSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsCommandDigit(char c) { return c >= '0' && c <= '9'; }

bool IsCommandLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Refuses even the newline that selected it, so a newline at a token's start yields no token.
bool RecognizeLineEnd(const char*, const char*, int, u32*) { return false; }

bool RecognizeSpace(const char* here, const char*, int, u32* kind) {
    if (!here || !IsCommandSpace(*here)) return false;
    *kind = common::token::kSkip;
    return true;
}

bool RecognizeNumber(const char* here, const char*, int, u32* kind) {
    if (!here || !IsCommandDigit(*here)) return false;
    *kind = common::token::kNumber;
    return true;
}

// Digits and dots are accepted at any index; that a word starts with a letter is ensured by the
// selector. "FDD1" is therefore one word, but "1FDD" is the number 1 and then the word FDD.
bool RecognizeIdentifier(const char* here, const char*, int, u32* kind) {
    if (!here || !(IsCommandLetter(*here) || IsCommandDigit(*here) || *here == '.')) return false;
    *kind = common::token::kIdentifier;
    return true;
}

// Refusing every index but 0 makes each symbol one character long, so ".." gives two tokens.
bool RecognizeSymbol(const char* here, const char*, int index, u32* kind) {
    if (!here || index != 0) return false;
    *kind = common::token::kSymbol;
    return true;
}

// Looks back at the character taken last. For "ab" with its quotes, indexes 0 to 3 are taken, and
// at index 4 the quote at index 3 ends the token. The test starts at index 2 because at index 1
// the character before is the opening quote.
bool RecognizeString(const char* here, const char* tokenStart, int index, u32* kind) {
    if (!here) return false;
    // The closing quote ends the token; "" is the empty string.
    if (index >= 2 && tokenStart[index - 1] == '"') return false;
    *kind = common::token::kString;
    return true;
}

common::CTokenizer::Recogniser SelectCommandRecognizer(const char* here, u32) {
    if (!here) return nullptr;
    const char c = *here;
    // Has to come before the white space test, which accepts a newline too.
    if (c == '\n') return RecognizeLineEnd;
    if (IsCommandSpace(c)) return RecognizeSpace;
    if (IsCommandDigit(c)) return RecognizeNumber;
    if (IsCommandLetter(c)) return RecognizeIdentifier;
    if (c == ',' || c == '.' || c == ':') return RecognizeSymbol;
    if (c == '"') return RecognizeString;
    return nullptr;
}

}  // namespace emu
