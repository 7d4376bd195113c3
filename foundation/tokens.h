// Tokens and a rule-free lexing engine. The caller's selector picks a
// recogniser for the character at hand; the recogniser takes characters one
// at a time and reports through a state word what they form; a factory
// turns each reported kind into a token. Tokens copy no text: they keep a
// position relative to the root token of their line and a length, and cut
// their text out of the source on request, so the source must stay at hand
// and unchanged. Text-keeping variants hold a copy instead.
#pragma once

#include <list>
#include <memory>

#include "foundation/types.h"

namespace common {

class CStringBase;
class CTokenWithText;

// Token kinds (one bit each) and recogniser states.
namespace token {
inline constexpr u32 kText = 0;  // a text copy; also "no kind": the token fails
inline constexpr u32 kSkip = 2;  // characters consumed, no token
inline constexpr u32 kBasic = 4;
inline constexpr u32 kRoot = 8;  // as a state: line break
inline constexpr u32 kLineBreak = 8;
inline constexpr u32 kSymbol = 0x10;
inline constexpr u32 kChar = 0x20;
inline constexpr u32 kNumber = 0x40;
inline constexpr u32 kString = 0x100;
inline constexpr u32 kIdentifier = 0x200;
inline constexpr u32 kSpecial = 0x800;
// A mark for the selector: it reaches the selector's previous-kind value
// but is cleared before a state is used or stored in a token.
inline constexpr u32 kSelectorMark = 0x1000;
}  // namespace token

class CToken {
public:
    virtual ~CToken() = default;
    // The token's characters less skipStart at the front and skipEnd at
    // the back, cut from line (the whole source text).
    virtual bool GetText(const CStringBase& line, CStringBase& out, int skipStart, int skipEnd) const = 0;
    virtual bool GetFirstChar(const CStringBase& line, char* out) const = 0;
    virtual u32 GetKind() const = 0;
    // The root token of the token's line; a root answers itself.
    virtual CToken* GetAnchor() const = 0;
    virtual int GetLength() const = 0;
    // Keeps as many low bits as the kind's length field holds.
    virtual void SetLength(int length) = 0;
    virtual void SetAnchor(CToken* anchor) = 0;
    // A root token's line index; 0 for the others.
    virtual int GetExtra() const { return 0; }

    // A copy of this token's text, or null when it has none.
    std::unique_ptr<CTokenWithText> CreateTextCopy(const CStringBase& line) const;
    // Offset in the source text; -1 without an anchor.
    int GetAbsolutePosition() const;

    // Relative to the anchor; a root's is absolute. -1 when fresh.
    i32 GetPosition() const { return position_; }
    void SetPosition(i32 position) { position_ = position; }
    // The state reported before this token, without the selector mark.
    u32 GetPreviousKind() const { return previousKind_; }
    void SetPreviousKind(u32 kind) { previousKind_ = kind; }

protected:
    CToken() = default;
    CToken(const CToken&) = delete;
    CToken& operator=(const CToken&) = delete;

    // Cuts count characters at absolute position p out of line.
    static bool CutText(const CStringBase& line, CStringBase& out, i64 p, i64 count, int skipStart, int skipEnd,
                        bool skipLineFeed);
    static bool CharAt(const CStringBase& line, i64 p, char* out);
    // The same on a whole borrowed text.
    static bool CutBorrowed(const CStringBase* text, CStringBase& out, int skipStart, int skipEnd);
    static bool FirstCharOf(const CStringBase* text, char* out);

    i32 position_ = -1;
    u32 previousKind_ = 0;
};

// A token placed in its line through its anchor, with a length field of
// type LengthT.
template <typename LengthT, u32 Kind>
class TAnchoredToken : public CToken {
public:
    bool GetText(const CStringBase& line, CStringBase& out, int skipStart, int skipEnd) const override {
        if (!anchor_) return false;
        return CutText(line, out, static_cast<i64>(position_) + anchor_->GetPosition(), length_, skipStart, skipEnd,
                       false);
    }
    bool GetFirstChar(const CStringBase& line, char* out) const override {
        if (length_ == 0 || !anchor_) return false;
        return CharAt(line, static_cast<i64>(position_) + anchor_->GetPosition(), out);
    }
    u32 GetKind() const override { return Kind; }
    CToken* GetAnchor() const override { return anchor_; }
    int GetLength() const override { return static_cast<int>(length_); }
    void SetLength(int length) override { length_ = static_cast<LengthT>(length); }
    void SetAnchor(CToken* anchor) override { anchor_ = anchor; }

protected:
    LengthT length_ = 0;
    CToken* anchor_ = nullptr;
};

class CBasicToken : public TAnchoredToken<u8, token::kBasic> {};
class CSymbolToken : public TAnchoredToken<u8, token::kSymbol> {};
class CCharToken : public TAnchoredToken<u8, token::kChar> {};
class CNumberToken : public TAnchoredToken<u16, token::kNumber> {};
class CStringToken : public TAnchoredToken<u32, token::kString> {};
class CIdentifierToken : public TAnchoredToken<u16, token::kIdentifier> {};
class CSpecialToken : public TAnchoredToken<u32, token::kSpecial> {};

// The root of a line: its position is the absolute offset at which the
// line begins (the line feed that ended the line before, from line 1 on).
class CRootToken : public CToken {
public:
    bool GetText(const CStringBase& line, CStringBase& out, int skipStart, int skipEnd) const override;
    bool GetFirstChar(const CStringBase& line, char* out) const override;
    u32 GetKind() const override { return token::kRoot; }
    CToken* GetAnchor() const override { return const_cast<CRootToken*>(this); }
    int GetLength() const override { return static_cast<int>(length_); }
    void SetLength(int length) override { length_ = static_cast<u32>(length); }
    void SetAnchor(CToken*) override {}
    int GetExtra() const override { return lineIndex_; }

    void SetLineIndex(i32 index) { lineIndex_ = index; }

private:
    u32 length_ = 0;
    i32 lineIndex_ = -1;
};

// A copy of a token's text; it has no place of its own (no anchor, length 0).
class CTokenWithText : public CToken {
public:
    CTokenWithText() = default;
    CTokenWithText(std::unique_ptr<CStringBase> text, u32 sourceKind);
    ~CTokenWithText() override;

    bool GetText(const CStringBase&, CStringBase&, int, int) const override { return false; }
    bool GetFirstChar(const CStringBase&, char*) const override { return false; }
    u32 GetKind() const override { return token::kText; }
    CToken* GetAnchor() const override { return nullptr; }
    int GetLength() const override { return 0; }
    void SetLength(int) override {}
    void SetAnchor(CToken*) override {}

    const CStringBase* GetTextObject() const { return text_.get(); }
    // The kind of the token whose text this is.
    u32 GetSourceKind() const { return sourceKind_; }

    // A token placed like source whose text is text's copy, which it
    // borrows: text must outlive it. Null for a source kind without a class.
    static std::unique_ptr<CToken> MakeTyped(const CToken& source, const CTokenWithText& text);

private:
    std::unique_ptr<CStringBase> text_;
    u32 sourceKind_ = 0;
};

// A token of kind Base that reads its text from a borrowed string instead
// of the source line.
template <class Base>
class TBorrowedTextToken : public Base {
public:
    explicit TBorrowedTextToken(const CStringBase* text) : text_(text) {}

    bool GetText(const CStringBase&, CStringBase& out, int skipStart, int skipEnd) const override {
        return CToken::CutBorrowed(text_, out, skipStart, skipEnd);
    }
    bool GetFirstChar(const CStringBase&, char* out) const override { return CToken::FirstCharOf(text_, out); }

private:
    const CStringBase* text_;
};

class CSymbolTokenWithText : public TBorrowedTextToken<CSymbolToken> {
public:
    using TBorrowedTextToken::TBorrowedTextToken;
};
class CCharTokenWithText : public TBorrowedTextToken<CCharToken> {
public:
    using TBorrowedTextToken::TBorrowedTextToken;
};
class CNumberTokenWithText : public TBorrowedTextToken<CNumberToken> {
public:
    using TBorrowedTextToken::TBorrowedTextToken;
};
class CStringTokenWithText : public TBorrowedTextToken<CStringToken> {
public:
    using TBorrowedTextToken::TBorrowedTextToken;
};
class CIdentifierTokenWithText : public TBorrowedTextToken<CIdentifierToken> {
public:
    using TBorrowedTextToken::TBorrowedTextToken;
};
class CSpecialTokenWithText : public TBorrowedTextToken<CSpecialToken> {
public:
    using TBorrowedTextToken::TBorrowedTextToken;
};

// The default factory: a fresh token of the kind's class, or null.
std::unique_ptr<CToken> CreateToken(u32 kind);

class CTokenizer {
public:
    struct Result {
        bool ok = false;
        // Where a failing run stopped: line index, column in the line,
        // absolute offset, and the characters the failing recogniser took.
        i32 line = 0;
        i32 column = 0;
        i32 position = 0;
        i32 length = 0;
    };

    // here: the character offered, null for the end-of-text call; index:
    // characters already taken. True takes the character.
    using Recogniser = bool (*)(const char* here, const char* tokenStart, int index, u32* state);
    using Selector = Recogniser (*)(const char* here, u32 previousKind);
    using Factory = std::unique_ptr<CToken> (*)(u32 kind);

    CTokenizer() = default;
    CTokenizer(const CTokenizer&) = delete;
    CTokenizer& operator=(const CTokenizer&) = delete;
    virtual ~CTokenizer();

    // Appends the tokens of text; a null factory means CreateToken.
    const Result* Tokenize(const CStringBase& text, Selector selector, Factory factory);
    // Null outside 0 .. count - 1.
    CToken* GetAt(int index);
    bool GetTokenText(int index, const CStringBase& line, CStringBase& out);
    void Clear();

    int GetCount() const { return static_cast<int>(tokens_.size()); }
    const Result& GetResult() const { return result_; }

private:
    friend class CTokenCursor;
    using List = std::list<std::unique_ptr<CToken>>;

    void Fail(const CRootToken& root, int position, int length);

    List tokens_;
    List::iterator cursorNode_;
    int cursorIndex_ = -1;
    Result result_;
};

// Walks a tokenizer's list; the tokenizer must outlive it and keep its list.
class CTokenCursor {
public:
    // defaultLine, copied, serves GetText when it is given no line.
    explicit CTokenCursor(const CTokenizer& tokenizer, const CStringBase* defaultLine = nullptr);
    ~CTokenCursor();

    // -1 before the first entry; the count once parked at the end.
    int GetIndex() const { return index_; }
    CToken* GetToken() const;

    void Next();
    // The first token at or after the current entry of that kind; the
    // cursor stays on it, or parks at the end when there is none.
    CToken* FindNextOfKind(int kind);
    bool GetText(CStringBase& out, const CStringBase* line);

private:
    const CTokenizer::List* list_;
    CTokenizer::List::const_iterator node_;
    int index_ = -1;
    std::unique_ptr<CStringBase> defaultLine_;
};

}  // namespace common
