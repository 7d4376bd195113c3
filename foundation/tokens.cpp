#include "foundation/tokens.h"

#include <new>

#include "foundation/strings.h"

namespace common {

// ---------------------------------------------------------------------------
// CToken

bool CToken::CutText(const CStringBase& line, CStringBase& out, i64 p, i64 count, int skipStart, int skipEnd,
                     bool skipLineFeed) {
    const i64 lineLength = line.GetLength();
    if (count <= 0 || p < 0 || p + count > lineLength) return false;
    i64 first = p + skipStart;
    const i64 last = p + count - 1 - skipEnd;
    if (first > last + 1) return false;
    if (first == last + 1) {
        out.Clear();
        return true;
    }
    // Negative skips would reach outside the line.
    if (first < 0 || last >= lineLength) return false;
    const char* text = line.GetNarrowText();
    if (!text) return false;
    // A root's line starts at the line feed that ended the line before.
    if (skipLineFeed && text[first] == '\n') ++first;
    const i64 n = last - first + 1;
    if (n <= 0) {
        out.Clear();
        return true;
    }
    out.Assign(text + first, static_cast<int>(n));
    return true;
}

bool CToken::CharAt(const CStringBase& line, i64 p, char* out) {
    if (p < 0 || p >= line.GetLength()) return false;
    const char* text = line.GetNarrowText();
    if (!text) return false;
    *out = text[p];
    return true;
}

bool CToken::CutBorrowed(const CStringBase* text, CStringBase& out, int skipStart, int skipEnd) {
    if (!text) return false;
    const i64 length = text->GetLength();
    const i64 first = skipStart;
    const i64 last = length - 1 - skipEnd;
    if (first > last + 1) return false;
    if (first == last + 1) {
        out.Clear();
        return true;
    }
    if (first < 0 || last >= length) return false;
    const char* narrow = text->GetNarrowText();
    if (!narrow) return false;
    out.Assign(narrow + first, static_cast<int>(last - first + 1));
    return true;
}

bool CToken::FirstCharOf(const CStringBase* text, char* out) {
    if (!text || text->IsEmpty()) return false;
    const char* narrow = text->GetNarrowText();
    if (!narrow) return false;
    *out = narrow[0];
    return true;
}

int CToken::GetAbsolutePosition() const {
    const CToken* anchor = GetAnchor();
    if (!anchor) return -1;
    if (anchor == this) return position_;
    return position_ + anchor->position_;
}

std::unique_ptr<CTokenWithText> CToken::CreateTextCopy(const CStringBase& line) const {
    std::unique_ptr<CStringBase> text = line.Mid(0, 0);
    if (!text || !GetText(line, *text, 0, 0)) return nullptr;
    return std::make_unique<CTokenWithText>(std::move(text), GetKind());
}

// ---------------------------------------------------------------------------
// CRootToken

bool CRootToken::GetText(const CStringBase& line, CStringBase& out, int skipStart, int skipEnd) const {
    return CutText(line, out, position_, length_, skipStart, skipEnd, true);
}

bool CRootToken::GetFirstChar(const CStringBase& line, char* out) const {
    if (length_ == 0) return false;
    return CharAt(line, position_, out);
}

// ---------------------------------------------------------------------------
// CTokenWithText

CTokenWithText::CTokenWithText(std::unique_ptr<CStringBase> text, u32 sourceKind)
    : text_(std::move(text)), sourceKind_(sourceKind) {}

CTokenWithText::~CTokenWithText() = default;

std::unique_ptr<CToken> CTokenWithText::MakeTyped(const CToken& source, const CTokenWithText& text) {
    const CStringBase* borrowed = text.GetTextObject();
    std::unique_ptr<CToken> t;
    switch (text.GetSourceKind()) {
    case token::kBasic: t = std::make_unique<CBasicToken>(); break;
    case token::kRoot: {
        auto root = std::make_unique<CRootToken>();
        const CToken* anchor = source.GetAnchor();
        root->SetLineIndex(anchor ? anchor->GetExtra() : -1);
        t = std::move(root);
        break;
    }
    case token::kSymbol: t = std::make_unique<CSymbolTokenWithText>(borrowed); break;
    case token::kChar: t = std::make_unique<CCharTokenWithText>(borrowed); break;
    case token::kNumber: t = std::make_unique<CNumberTokenWithText>(borrowed); break;
    case token::kString: t = std::make_unique<CStringTokenWithText>(borrowed); break;
    case token::kIdentifier: t = std::make_unique<CIdentifierTokenWithText>(borrowed); break;
    case token::kSpecial: t = std::make_unique<CSpecialTokenWithText>(borrowed); break;
    default: return nullptr;
    }
    t->SetPosition(source.GetPosition());
    t->SetLength(source.GetLength());
    t->SetAnchor(source.GetAnchor());
    return t;
}

// ---------------------------------------------------------------------------
// Factory

std::unique_ptr<CToken> CreateToken(u32 kind) {
    switch (kind) {
    case token::kBasic: return std::make_unique<CBasicToken>();
    case token::kRoot: return std::make_unique<CRootToken>();
    case token::kSymbol: return std::make_unique<CSymbolToken>();
    case token::kChar: return std::make_unique<CCharToken>();
    case token::kNumber: return std::make_unique<CNumberToken>();
    case token::kString: return std::make_unique<CStringToken>();
    case token::kIdentifier: return std::make_unique<CIdentifierToken>();
    case token::kSpecial: return std::make_unique<CSpecialToken>();
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------
// CTokenizer

CTokenizer::~CTokenizer() { Clear(); }

void CTokenizer::Clear() {
    tokens_.clear();
    cursorIndex_ = -1;
}

void CTokenizer::Fail(const CRootToken& root, int position, int length) {
    result_.ok = false;
    result_.line = root.GetExtra();
    result_.position = position;
    result_.column = position - root.GetPosition();
    result_.length = length;
}

const CTokenizer::Result* CTokenizer::Tokenize(const CStringBase& text, Selector selector, Factory factory) {
    result_ = Result{};
    if (text.IsEmpty()) {
        result_.ok = true;
        return &result_;
    }
    const char* s = text.GetNarrowText();
    if (!s || !selector) return &result_;
    if (!factory) factory = CreateToken;

    // A line's root enters the list just before the line's first token; a
    // line that makes none leaves no root behind.
    std::unique_ptr<CRootToken> pending;
    CRootToken* root = nullptr;
    try {
        pending = std::make_unique<CRootToken>();
        pending->SetPosition(0);
        pending->SetLineIndex(0);
        root = pending.get();

        auto newLine = [&](int at) {
            root->SetLength(at - root->GetPosition());
            auto next = std::make_unique<CRootToken>();
            next->SetPosition(at);
            next->SetLineIndex(root->GetExtra() + 1);
            pending = std::move(next);  // a pending root whose line made no token goes
            root = pending.get();
        };

        u32 previous = 0;
        u32 state = 0;
        int i = 0;
        const int n = text.GetLength();
        while (i < n) {
            const Recogniser r = selector(s + i, previous);
            if (!r) {
                Fail(*root, i, 1);
                return &result_;
            }
            int j = 0;
            while (r(s + i, s + i - j, j, &state)) {
                if (state == token::kLineBreak) newLine(i);
                ++i;
                ++j;
                if (i >= n) break;
            }
            const u32 newPrevious = state > 1 ? state : previous;
            state &= ~token::kSelectorMark;
            if (state == token::kLineBreak) state = token::kSkip;
            if (i >= n) {
                r(nullptr, s + i - j, j, &state);
                state &= ~token::kSelectorMark;
            }
            if (j == 0 || state == 0) {
                Fail(*root, i - j, j);
                return &result_;
            }
            if (state == token::kLineBreak) {
                newLine(i);
            } else if (state != token::kSkip) {
                if (pending) {
                    pending->SetPreviousKind(previous & ~token::kSelectorMark);
                    tokens_.push_back(std::move(pending));
                    cursorIndex_ = -1;
                }
                std::unique_ptr<CToken> t = factory(state);
                if (!t) {
                    Fail(*root, i - j, j);
                    return &result_;
                }
                t->SetPosition(i - j - root->GetPosition());
                t->SetLength(j);
                t->SetAnchor(root);
                t->SetPreviousKind(previous & ~token::kSelectorMark);
                tokens_.push_back(std::move(t));
            }
            previous = newPrevious;
        }
        root->SetLength(n - root->GetPosition());
    } catch (const std::bad_alloc&) {
        // Out of memory: the run fails where it stood; what is in the list stays.
        result_ = Result{};
        if (root) {
            result_.line = root->GetExtra();
            result_.position = root->GetPosition();
        }
        return &result_;
    }
    result_.ok = true;
    return &result_;
}

CToken* CTokenizer::GetAt(int index) {
    if (index < 0 || index >= GetCount()) return nullptr;
    if (cursorIndex_ == -1) {
        cursorNode_ = tokens_.begin();
        cursorIndex_ = 0;
    }
    if (index == cursorIndex_ + 1) {
        ++cursorNode_;
        ++cursorIndex_;
    } else if (index == cursorIndex_ - 1) {
        --cursorNode_;
        --cursorIndex_;
    }
    while (cursorIndex_ < index) {
        ++cursorNode_;
        ++cursorIndex_;
    }
    while (cursorIndex_ > index) {
        --cursorNode_;
        --cursorIndex_;
    }
    return cursorNode_->get();
}

bool CTokenizer::GetTokenText(int index, const CStringBase& line, CStringBase& out) {
    const CToken* t = GetAt(index);
    return t && t->GetText(line, out, 0, 0);
}

// ---------------------------------------------------------------------------
// CTokenCursor

CTokenCursor::CTokenCursor(const CTokenizer& tokenizer, const CStringBase* defaultLine)
    : list_(&tokenizer.tokens_), node_(list_->begin()) {
    if (defaultLine) defaultLine_ = defaultLine->Duplicate();
}

CTokenCursor::~CTokenCursor() = default;

CToken* CTokenCursor::GetToken() const {
    if (index_ < 0 || index_ >= static_cast<int>(list_->size())) return nullptr;
    return node_->get();
}

void CTokenCursor::Next() {
    const int count = static_cast<int>(list_->size());
    if (index_ >= count) {
        index_ = count;
        node_ = list_->end();
        return;
    }
    if (index_ == -1) {
        node_ = list_->begin();
    } else {
        ++node_;
    }
    ++index_;
}

CToken* CTokenCursor::FindNextOfKind(int kind) {
    const int count = static_cast<int>(list_->size());
    if (index_ == -1 || index_ >= count) return nullptr;
    for (; node_ != list_->end(); ++node_, ++index_) {
        if (*node_ && (*node_)->GetKind() == static_cast<u32>(kind)) return node_->get();
    }
    index_ = count;
    return nullptr;
}

bool CTokenCursor::GetText(CStringBase& out, const CStringBase* line) {
    const int count = static_cast<int>(list_->size());
    if (index_ < 0 || index_ >= count) return false;
    const CToken* t = node_->get();
    if (!t) return false;
    if (!line) line = defaultLine_.get();
    if (!line) {
        out.Clear();
        return false;
    }
    return t->GetText(*line, out, 0, 0);
}

}  // namespace common
