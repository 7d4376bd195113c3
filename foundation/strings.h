// Polymorphic strings: narrow (8-bit units), wide (UTF-16 units) and path
// strings, each assignable from, appendable to and comparable with any other.
// The view of the other width is converted on demand and cached until the
// next change.
#pragma once

#include <cstdarg>
#include <memory>
#include <string>

#include "foundation/types.h"

namespace common {

class CNarrowString;
class CWideString;

class CStringBase {
public:
    virtual int GetKind() const { return 0; }
    virtual ~CStringBase() = default;
    virtual const void* GetData() const = 0;
    virtual int GetByteSize() const = 0;
    virtual int GetCharSize() const = 0;
    virtual int GetLength() const = 0;
    virtual std::unique_ptr<CStringBase> Mid(int start, int count) const = 0;
    virtual bool IsEmpty() const = 0;
    virtual void Clear() = 0;
    virtual char GetCharAt(int index) const = 0;
    virtual const char* GetNarrowText() const = 0;
    virtual void Assign(const char* text, int count = -1) = 0;
    virtual void Append(const char* text) = 0;
    virtual void Insert(const char* text, int pos);
    virtual void InsertChar(char c, int pos);
    virtual int Compare(const char* text) const = 0;
    virtual char16_t GetWideCharAt(int index) const = 0;
    virtual const char16_t* GetWideText() const = 0;
    virtual void AssignW(const char16_t* text) = 0;
    virtual void AppendW(const char16_t* text) = 0;
    virtual int CompareW(const char16_t* text) const = 0;
    virtual void AssignString(const CStringBase& other) = 0;
    virtual void AppendString(const CStringBase& other) = 0;
    virtual int CompareString(const CStringBase& other) const = 0;
    virtual bool EqualsRight(const CStringBase& other, int count) const;
    virtual void AssignNarrow(const CNarrowString& other) = 0;
    virtual void AppendNarrow(const CNarrowString& other) = 0;
    virtual int CompareNarrow(const CNarrowString& other) const = 0;
    virtual void AssignWide(const CWideString& other) = 0;
    virtual void AppendWide(const CWideString& other) = 0;
    virtual int CompareWide(const CWideString& other) const = 0;
    virtual void Delete(int pos, int count) = 0;
    virtual void Trim() = 0;
    virtual void MakeUpper() = 0;

    // printf-style formatting. "l" and "I32" mean 32-bit integers, "ll" and
    // "I64" 64-bit ones; "%s" takes a narrow text, "%ls" a wide (char16_t)
    // text and "%lc" a wide unit, both narrowed as GetNarrowText does. The
    // compiler checks literal formats by the C library's rules, so code
    // writes "%d" for 32-bit values and narrows wide texts before "%s".
    [[gnu::format(printf, 2, 3)]] void Format(const char* format, ...);
    [[gnu::format(printf, 2, 3)]] void AppendFormat(const char* format, ...);
    [[gnu::format(printf, 2, 0)]] void AppendFormatV(const char* format, va_list args);
    int Find(char c, int start = 0) const;
    int FindW(char16_t unit, int start = 0) const;
    int ReverseFind(char c, int start = -1) const;
    int ReverseFindW(char16_t unit, int start = -1) const;
    std::unique_ptr<CStringBase> Right(int n) const;
    std::unique_ptr<CStringBase> Duplicate() const;
    void DeleteRight(int n);
    void DeleteAfter(int pos);
    void AssignMid(const CStringBase& source, int start, int count = -1);

protected:
    CStringBase() = default;
    CStringBase(const CStringBase&) = default;
    CStringBase& operator=(const CStringBase&) = default;
};

class CNarrowString : public CStringBase {
public:
    CNarrowString() = default;
    CNarrowString(const char* text);
    CNarrowString(const char* text, int count);
    CNarrowString(const CNarrowString& other);
    CNarrowString(CNarrowString&& other) noexcept;
    CNarrowString& operator=(const CNarrowString& other);
    CNarrowString& operator=(CNarrowString&& other) noexcept;
    CNarrowString& operator=(const char* text);
    ~CNarrowString() override = default;

    int GetKind() const override { return 1; }
    const void* GetData() const override { return text_.c_str(); }
    int GetByteSize() const override { return GetLength(); }
    int GetCharSize() const override { return 1; }
    int GetLength() const override { return static_cast<int>(text_.size()); }
    std::unique_ptr<CStringBase> Mid(int start, int count) const override;
    bool IsEmpty() const override { return text_.empty(); }
    void Clear() override;
    char GetCharAt(int index) const override;
    const char* GetNarrowText() const override { return text_.c_str(); }
    void Assign(const char* text, int count = -1) override;
    void Append(const char* text) override;
    int Compare(const char* text) const override;
    char16_t GetWideCharAt(int index) const override;
    const char16_t* GetWideText() const override;
    void AssignW(const char16_t* text) override;
    void AppendW(const char16_t* text) override;
    int CompareW(const char16_t* text) const override;
    void AssignString(const CStringBase& other) override;
    void AppendString(const CStringBase& other) override;
    int CompareString(const CStringBase& other) const override;
    void AssignNarrow(const CNarrowString& other) override;
    void AppendNarrow(const CNarrowString& other) override;
    int CompareNarrow(const CNarrowString& other) const override;
    void AssignWide(const CWideString& other) override;
    void AppendWide(const CWideString& other) override;
    int CompareWide(const CWideString& other) const override;
    void Delete(int pos, int count) override;
    void Trim() override;
    void MakeUpper() override;

    // The text as a C string; bytes after an inner 0 are still part of it.
    const char* c_str() const { return text_.c_str(); }
    const std::string& str() const { return text_; }

    static bool IsLess(const CNarrowString& a, const CNarrowString& b);

private:
    void Changed() { wide_.reset(); }

    std::string text_;
    mutable std::unique_ptr<char16_t[]> wide_;
};

class CWideString : public CStringBase {
public:
    CWideString() = default;
    CWideString(const char* text);
    CWideString(const char16_t* text);
    CWideString(const CNarrowString& other);
    CWideString(const CWideString& other);
    CWideString(CWideString&& other) noexcept;
    CWideString& operator=(const CWideString& other);
    CWideString& operator=(CWideString&& other) noexcept;
    ~CWideString() override = default;

    int GetKind() const override { return 2; }
    const void* GetData() const override { return text_.c_str(); }
    int GetByteSize() const override { return 2 * GetLength(); }
    int GetCharSize() const override { return 2; }
    int GetLength() const override { return static_cast<int>(text_.size()); }
    std::unique_ptr<CStringBase> Mid(int start, int count) const override;
    bool IsEmpty() const override { return text_.empty(); }
    void Clear() override;
    char GetCharAt(int index) const override;
    const char* GetNarrowText() const override;
    void Assign(const char* text, int count = -1) override;
    void Append(const char* text) override;
    int Compare(const char* text) const override;
    char16_t GetWideCharAt(int index) const override;
    const char16_t* GetWideText() const override { return text_.c_str(); }
    void AssignW(const char16_t* text) override;
    void AppendW(const char16_t* text) override;
    int CompareW(const char16_t* text) const override;
    void AssignString(const CStringBase& other) override;
    void AppendString(const CStringBase& other) override;
    int CompareString(const CStringBase& other) const override;
    void AssignNarrow(const CNarrowString& other) override;
    void AppendNarrow(const CNarrowString& other) override;
    int CompareNarrow(const CNarrowString& other) const override;
    void AssignWide(const CWideString& other) override;
    void AppendWide(const CWideString& other) override;
    int CompareWide(const CWideString& other) const override;
    void Delete(int pos, int count) override;
    void Trim() override;
    void MakeUpper() override;

    const std::u16string& str() const { return text_; }
    // The text as UTF-8, for the host's file system and toolkit.
    std::string ToUtf8() const;
    // Replaces the text by UTF-8 text decoded to UTF-16; bad sequences
    // become U+FFFD.
    void AssignUtf8(const char* text);

    static bool IsLess(const CWideString& a, const CWideString& b);

protected:
    void Changed() { narrow_.reset(); }

    std::u16string text_;
    mutable std::unique_ptr<char[]> narrow_;
};

// A wide string that names a host path.
class CPathString : public CWideString {
public:
    CPathString() = default;
    CPathString(const char* text) : CWideString(text) {}
    CPathString(const char16_t* text) : CWideString(text) {}
    CPathString(const CNarrowString& other) : CWideString(other) {}
    CPathString(const CPathString& other) : CWideString(other) {}
    CPathString(const CWideString& other) : CWideString(other) {}
    CPathString& operator=(const CPathString& other) {
        CWideString::operator=(other);
        return *this;
    }

    virtual std::unique_ptr<CPathString> Clone() const;
    virtual std::unique_ptr<CPathString> CreateEmpty() const;
};

CWideString operator+(const CWideString& left, const char* right);
CWideString operator+(const CWideString& left, const CWideString& right);

// Byte-to-unit mapping of the default C locale: 0x00-0xFF become U+0000-U+00FF.
inline char16_t WidenChar(char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); }
// Unit-to-byte mapping: the low byte of the unit.
inline char NarrowChar(char16_t u) { return static_cast<char>(u & 0xFF); }

// Length of a zero-terminated wide text (0 for null).
int WideLength(const char16_t* text);

// printf-style formatting into a std::string with the system's length prefixes.
[[gnu::format(printf, 1, 2)]] std::string FormatText(const char* format, ...);
[[gnu::format(printf, 1, 0)]] std::string FormatTextV(const char* format, va_list args);

}  // namespace common
