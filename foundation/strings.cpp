#include "foundation/strings.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

namespace common {

namespace {

bool IsSpaceUnit(u32 u) { return u == 0x20 || (u >= 0x09 && u <= 0x0D); }
u32 UpperUnit(u32 u) { return (u >= 'a' && u <= 'z') ? u - 0x20 : u; }

template <typename A, typename B>
int CompareUnits(const A* a, size_t na, const B* b, size_t nb) {
    size_t n = na < nb ? na : nb;
    for (size_t i = 0; i < n; ++i) {
        u32 x = static_cast<std::make_unsigned_t<A>>(a[i]);
        u32 y = static_cast<std::make_unsigned_t<B>>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (na == nb) return 0;
    return na < nb ? -1 : 1;
}

size_t NarrowLength(const char* text) { return text ? std::strlen(text) : 0; }

std::u16string Widen(const char* text, size_t n) {
    std::u16string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(WidenChar(text[i]));
    return out;
}

std::string NarrowUnits(const char16_t* text, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(NarrowChar(text[i]));
    return out;
}

// Resolves a (start, count) range against a length; false when empty.
bool SelectRange(int length, int start, int count, int* first, int* n) {
    if (count <= 0) return false;
    i64 last = static_cast<i64>(start) + count - 1;
    if (last < 0) return false;
    i64 begin = start < 0 ? 0 : start;
    if (begin >= length) return false;
    if (last >= length) last = length - 1;
    *first = static_cast<int>(begin);
    *n = static_cast<int>(last - begin + 1);
    return true;
}

template <typename S>
void TrimText(S& text) {
    size_t end = text.size();
    while (end > 0 && IsSpaceUnit(static_cast<std::make_unsigned_t<typename S::value_type>>(text[end - 1]))) --end;
    size_t begin = 0;
    while (begin < end && IsSpaceUnit(static_cast<std::make_unsigned_t<typename S::value_type>>(text[begin]))) ++begin;
    text = text.substr(begin, end - begin);
}

// Length prefixes of one conversion. "l" and "I32" name 32-bit integers
// (and, on "s" and "c", wide texts and units); "ll", "I64" and "q" 64-bit ones.
enum class Length { kDefault, kChar, kShort, kWide, k64, kMax, kSize, kPtrdiff, kLongDouble };

const char* ReadLength(const char* p, Length* length) {
    if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
        *length = Length::kDefault;
        return p + 3;
    }
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
        *length = Length::k64;
        return p + 3;
    }
    if (p[0] == 'h' && p[1] == 'h') {
        *length = Length::kChar;
        return p + 2;
    }
    if (p[0] == 'l' && p[1] == 'l') {
        *length = Length::k64;
        return p + 2;
    }
    switch (*p) {
    case 'h': *length = Length::kShort; return p + 1;
    case 'l': *length = Length::kWide; return p + 1;
    case 'q': *length = Length::k64; return p + 1;
    case 'j': *length = Length::kMax; return p + 1;
    case 'z': *length = Length::kSize; return p + 1;
    case 't': *length = Length::kPtrdiff; return p + 1;
    case 'L': *length = Length::kLongDouble; return p + 1;
    default: *length = Length::kDefault; return p;
    }
}

// Longest text one conversion may give; a longer one gives none.
constexpr int kMaxConversionLength = 1 << 24;

// The C library's text for one conversion with one value.
template <typename T>
void AppendConversion(std::string& out, const std::string& pattern, T value) {
    char stackBuffer[256];
    const int n = std::snprintf(stackBuffer, sizeof stackBuffer, pattern.c_str(), value);
    if (n < 0 || n > kMaxConversionLength) return;
    if (static_cast<size_t>(n) < sizeof stackBuffer) {
        out.append(stackBuffer, static_cast<size_t>(n));
        return;
    }
    std::vector<char> heap(static_cast<size_t>(n) + 1);
    std::snprintf(heap.data(), heap.size(), pattern.c_str(), value);
    out.append(heap.data(), static_cast<size_t>(n));
}

// An integer conversion: the argument is taken in the width its prefix names
// and handed on with the C library's prefix for that width.
template <typename Signed, typename Unsigned>
void AppendInteger(std::string& out, std::string pattern, const char* prefix, char conversion, va_list& args) {
    pattern += prefix;
    pattern.push_back(conversion);
    if (conversion == 'd' || conversion == 'i') {
        AppendConversion(out, pattern, va_arg(args, Signed));
    } else {
        AppendConversion(out, pattern, va_arg(args, Unsigned));
    }
}

// Flags, width and precision, with "*" taken from the arguments.
const char* ReadFieldPattern(const char* p, va_list& args, std::string* pattern) {
    while (*p && std::strchr("-+ #0", *p)) pattern->push_back(*p++);
    if (*p == '*') {
        ++p;
        const long long width = va_arg(args, int);
        if (width < 0) pattern->push_back('-');
        *pattern += std::to_string(width < 0 ? -width : width);
    } else {
        while (std::isdigit(static_cast<unsigned char>(*p))) pattern->push_back(*p++);
    }
    if (*p != '.') return p;
    ++p;
    if (*p == '*') {
        ++p;
        // A negative precision counts as none.
        const int precision = va_arg(args, int);
        if (precision >= 0) *pattern += "." + std::to_string(precision);
        return p;
    }
    pattern->push_back('.');
    while (std::isdigit(static_cast<unsigned char>(*p))) pattern->push_back(*p++);
    return p;
}

}  // namespace

int WideLength(const char16_t* text) {
    if (!text) return 0;
    int n = 0;
    while (text[n]) ++n;
    return n;
}

namespace {

// True when every conversion of format means for the C library what it
// means here (no "l", "I32", "I64" or "q" prefix, no "%n", no precision on
// "%s", nothing the library would read differently), so that the library
// may format the whole text at once.
bool IsPlainFormat(const char* p) {
    while (*p) {
        if (*p++ != '%') continue;
        if (*p == '%') {
            ++p;
            continue;
        }
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') ++p;
        if (*p == '*') {
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') ++p;
        }
        bool precision = false;
        if (*p == '.') {
            precision = true;
            ++p;
            if (*p == '*') {
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') ++p;
            }
        }
        bool longDouble = false;
        if (p[0] == 'h' && p[1] == 'h') p += 2;
        else if (p[0] == 'l' && p[1] == 'l') p += 2;
        else if (*p == 'h' || *p == 'j' || *p == 'z' || *p == 't') ++p;
        else if (*p == 'L') longDouble = *p++ == 'L';
        const char conversion = *p++;
        switch (conversion) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'c':
        case 'p':
            if (longDouble) return false;
            break;
        case 's':
            if (longDouble || precision) return false;
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': break;
        default: return false;
        }
    }
    return true;
}

// The whole text by the C library into out when the format is plain and
// the text fits; false leaves the work to the conversion-by-conversion path.
template <size_t N>
bool FormatPlain(char (&out)[N], int& length, const char* format, va_list args) {
    if (!IsPlainFormat(format)) return false;
    va_list ap;
    va_copy(ap, args);
    length = std::vsnprintf(out, N, format, ap);
    va_end(ap);
    return length >= 0 && static_cast<size_t>(length) < N;
}

}  // namespace

// Conversion by conversion, so that wide texts can be narrowed on the way.
std::string FormatTextV(const char* format, va_list args) {
    if (!format) return {};
    char plain[256];
    int plainLength = 0;
    if (FormatPlain(plain, plainLength, format, args)) return std::string(plain, static_cast<size_t>(plainLength));
    va_list ap;
    va_copy(ap, args);
    std::string out;
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            out.push_back(*p++);
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            out.push_back(*p++);
            continue;
        }
        std::string pattern = "%";
        p = ReadFieldPattern(p, ap, &pattern);
        Length length;
        p = ReadLength(p, &length);
        const char conversion = *p;
        if (conversion == '\0') {
            out.append(start);
            break;
        }
        ++p;
        switch (conversion) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            switch (length) {
            case Length::k64:
            case Length::kLongDouble:
                AppendInteger<long long, unsigned long long>(out, pattern, "ll", conversion, ap);
                break;
            case Length::kMax:
                AppendInteger<std::intmax_t, std::uintmax_t>(out, pattern, "j", conversion, ap);
                break;
            case Length::kSize:
                AppendInteger<std::make_signed_t<size_t>, size_t>(out, pattern, "z", conversion, ap);
                break;
            case Length::kPtrdiff:
                AppendInteger<std::ptrdiff_t, std::make_unsigned_t<std::ptrdiff_t>>(out, pattern, "t", conversion, ap);
                break;
            case Length::kChar:
                AppendInteger<int, unsigned>(out, pattern, "hh", conversion, ap);
                break;
            case Length::kShort:
                AppendInteger<int, unsigned>(out, pattern, "h", conversion, ap);
                break;
            default:
                AppendInteger<int, unsigned>(out, pattern, "", conversion, ap);
                break;
            }
            break;
        case 'c': {
            // A wide unit arrives promoted to int.
            const int value = va_arg(ap, int);
            const int unit =
                length == Length::kWide ? static_cast<unsigned char>(NarrowChar(static_cast<char16_t>(value))) : value;
            AppendConversion(out, pattern + "c", unit);
            break;
        }
        case 's':
            if (length == Length::kWide) {
                const char16_t* text = va_arg(ap, const char16_t*);
                const std::string narrow = text ? NarrowUnits(text, static_cast<size_t>(WideLength(text))) : "(null)";
                AppendConversion(out, pattern + "s", narrow.c_str());
            } else {
                const char* text = va_arg(ap, const char*);
                AppendConversion(out, pattern + "s", text ? text : "(null)");
            }
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (length == Length::kLongDouble) {
                AppendConversion(out, pattern + 'L' + conversion, va_arg(ap, long double));
            } else {
                AppendConversion(out, pattern + conversion, va_arg(ap, double));
            }
            break;
        case 'p':
            AppendConversion(out, pattern + "p", va_arg(ap, void*));
            break;
        case 'n':
            // Counts are not written back.
            va_arg(ap, void*);
            break;
        default:
            // Not a conversion: the text stays as written and takes no argument.
            out.append(start, static_cast<size_t>(p - start));
            break;
        }
    }
    va_end(ap);
    return out;
}

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = FormatTextV(format, args);
    va_end(args);
    return s;
}

// ---- CStringBase -----------------------------------------------------------

void CStringBase::Insert(const char* text, int pos) {
    if (!text) return;
    if (IsEmpty()) {
        Assign(text, -1);
        return;
    }
    int length = GetLength();
    if (pos >= length) {
        Append(text);
        return;
    }
    if (pos < 0) pos = 0;
    std::unique_ptr<CStringBase> tail = Mid(pos, length - pos);
    Delete(pos, length - pos);
    Append(text);
    AppendString(*tail);
}

void CStringBase::InsertChar(char c, int pos) {
    if (c == 0) return;
    char text[2] = {c, 0};
    Insert(text, pos);
}

bool CStringBase::EqualsRight(const CStringBase& other, int count) const {
    if (count <= 0) return true;
    int la = GetLength(), lb = other.GetLength();
    if (count > la || count > lb) return la == lb;
    int size = GetCharSize();
    if (size == other.GetCharSize() && (size == 1 || size == 2)) {
        const char* a = static_cast<const char*>(GetData()) + static_cast<size_t>(la - count) * size;
        const char* b = static_cast<const char*>(other.GetData()) + static_cast<size_t>(lb - count) * size;
        return std::memcmp(a, b, static_cast<size_t>(count) * size) == 0;
    }
    std::unique_ptr<CStringBase> ra = la > count ? Right(count) : nullptr;
    std::unique_ptr<CStringBase> rb = lb > count ? other.Right(count) : nullptr;
    const CStringBase& a = ra ? *ra : *this;
    const CStringBase& b = rb ? *rb : other;
    return a.CompareString(b) == 0;
}

void CStringBase::Format(const char* format, ...) {
    Clear();
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
}

void CStringBase::AppendFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
}

void CStringBase::AppendFormatV(const char* format, va_list args) {
    if (!format) return;
    char plain[256];
    int plainLength = 0;
    if (FormatPlain(plain, plainLength, format, args)) {
        Append(plain);
        return;
    }
    std::string text = FormatTextV(format, args);
    Append(text.c_str());
}

int CStringBase::Find(char c, int start) const {
    if (start < 0) start = 0;
    int length = GetLength();
    if (GetCharSize() == 1) {
        const char* data = static_cast<const char*>(GetData());
        for (int i = start; i < length; ++i)
            if (data[i] == c) return i;
        return -1;
    }
    return FindW(WidenChar(c), start);
}

int CStringBase::FindW(char16_t unit, int start) const {
    if (start < 0) start = 0;
    const char16_t* wide = GetWideText();
    int length = WideLength(wide);
    for (int i = start; i < length; ++i)
        if (wide[i] == unit) return i;
    return -1;
}

int CStringBase::ReverseFind(char c, int start) const {
    if (GetCharSize() != 1) return ReverseFindW(WidenChar(c), start);
    int length = GetLength();
    int n = (start >= 0 && start <= length) ? start : length;
    const char* data = static_cast<const char*>(GetData());
    for (int i = n - 1; i >= 0; --i)
        if (data[i] == c) return i;
    return -1;
}

int CStringBase::ReverseFindW(char16_t unit, int start) const {
    const char16_t* wide = GetWideText();
    int length = WideLength(wide);
    int n = (start >= 0 && start <= length) ? start : length;
    for (int i = n - 1; i >= 0; --i)
        if (wide[i] == unit) return i;
    return -1;
}

std::unique_ptr<CStringBase> CStringBase::Right(int n) const { return Mid(GetLength() - n, n); }

std::unique_ptr<CStringBase> CStringBase::Duplicate() const { return Mid(0, GetLength()); }

void CStringBase::DeleteRight(int n) { Delete(GetLength() - n, n); }

void CStringBase::DeleteAfter(int pos) { Delete(pos + 1, GetLength() - pos - 1); }

void CStringBase::AssignMid(const CStringBase& source, int start, int count) {
    if (count < 0) count = source.GetLength() - start;
    std::unique_ptr<CStringBase> part = source.Mid(start, count);
    AssignString(*part);
}

// ---- CNarrowString ---------------------------------------------------------

CNarrowString::CNarrowString(const char* text) : text_(text ? text : "") {}

CNarrowString::CNarrowString(const char* text, int count) { Assign(text, count); }

CNarrowString::CNarrowString(const CNarrowString& other) : CStringBase(), text_(other.text_.c_str()) {}

CNarrowString::CNarrowString(CNarrowString&& other) noexcept : text_(std::move(other.text_)) {
    other.Changed();
}

CNarrowString& CNarrowString::operator=(const CNarrowString& other) {
    if (this != &other) AssignNarrow(other);
    return *this;
}

CNarrowString& CNarrowString::operator=(CNarrowString&& other) noexcept {
    if (this != &other) {
        text_ = std::move(other.text_);
        other.text_.clear();
        other.Changed();
        Changed();
    }
    return *this;
}

CNarrowString& CNarrowString::operator=(const char* text) {
    Assign(text, -1);
    return *this;
}

std::unique_ptr<CStringBase> CNarrowString::Mid(int start, int count) const {
    auto out = std::make_unique<CNarrowString>();
    int first, n;
    if (SelectRange(GetLength(), start, count, &first, &n)) out->text_.assign(text_, first, n);
    return out;
}

void CNarrowString::Clear() {
    text_.clear();
    Changed();
}

char CNarrowString::GetCharAt(int index) const {
    return (index >= 0 && index < GetLength()) ? text_[index] : 0;
}

void CNarrowString::Assign(const char* text, int count) {
    if (!text || count == 0)
        text_.clear();
    else if (count < 0)
        text_.assign(text);
    else
        text_.assign(text, static_cast<size_t>(count));
    Changed();
}

void CNarrowString::Append(const char* text) {
    if (!text || !*text) return;
    text_.append(text);
    Changed();
}

int CNarrowString::Compare(const char* text) const {
    return CompareUnits(text_.data(), text_.size(), text ? text : "", NarrowLength(text));
}

char16_t CNarrowString::GetWideCharAt(int index) const {
    return (index >= 0 && index < GetLength()) ? WidenChar(text_[index]) : 0;
}

const char16_t* CNarrowString::GetWideText() const {
    if (!wide_) {
        size_t n = std::strlen(text_.c_str());
        if (n == 0) return u"";
        wide_ = std::make_unique<char16_t[]>(n + 1);
        for (size_t i = 0; i < n; ++i) wide_[i] = WidenChar(text_[i]);
        wide_[n] = 0;
    }
    return wide_.get();
}

void CNarrowString::AssignW(const char16_t* text) {
    text_ = NarrowUnits(text, WideLength(text));
    Changed();
}

void CNarrowString::AppendW(const char16_t* text) {
    int n = WideLength(text);
    if (n == 0) return;
    text_ += NarrowUnits(text, n);
    Changed();
}

int CNarrowString::CompareW(const char16_t* text) const {
    const char16_t* own = GetWideText();
    return CompareUnits(own, WideLength(own), text ? text : u"", WideLength(text));
}

void CNarrowString::AssignString(const CStringBase& other) {
    if (&other == this) return;
    Assign(other.GetNarrowText(), -1);
}

void CNarrowString::AppendString(const CStringBase& other) {
    if (&other == this) {
        std::string copy = text_;
        Append(copy.c_str());
        return;
    }
    Append(other.GetNarrowText());
}

int CNarrowString::CompareString(const CStringBase& other) const { return -other.CompareNarrow(*this); }

void CNarrowString::AssignNarrow(const CNarrowString& other) {
    if (&other == this) return;
    text_.assign(other.text_.c_str());
    Changed();
}

void CNarrowString::AppendNarrow(const CNarrowString& other) {
    if (other.text_.empty()) return;
    std::string copy = other.text_;
    text_ += copy;
    Changed();
}

int CNarrowString::CompareNarrow(const CNarrowString& other) const {
    return CompareUnits(text_.data(), text_.size(), other.text_.data(), other.text_.size());
}

void CNarrowString::AssignWide(const CWideString& other) { AssignW(other.GetWideText()); }

void CNarrowString::AppendWide(const CWideString& other) { AppendW(other.GetWideText()); }

int CNarrowString::CompareWide(const CWideString& other) const { return CompareW(other.GetWideText()); }

void CNarrowString::Delete(int pos, int count) {
    int first, n;
    if (!SelectRange(GetLength(), pos, count, &first, &n)) return;
    text_.erase(first, n);
    Changed();
}

void CNarrowString::Trim() {
    size_t before = text_.size();
    TrimText(text_);
    if (text_.size() != before) Changed();
}

void CNarrowString::MakeUpper() {
    if (text_.empty()) return;
    for (char& c : text_) c = static_cast<char>(UpperUnit(static_cast<unsigned char>(c)));
    Changed();
}

bool CNarrowString::IsLess(const CNarrowString& a, const CNarrowString& b) { return a.CompareNarrow(b) < 0; }

// ---- CWideString -----------------------------------------------------------

CWideString::CWideString(const char* text) : text_(Widen(text, NarrowLength(text))) {}

CWideString::CWideString(const char16_t* text) : text_(text ? text : u"") {}

CWideString::CWideString(const CNarrowString& other)
    : CStringBase(), text_(Widen(other.c_str(), std::strlen(other.c_str()))) {}

CWideString::CWideString(const CWideString& other) : CStringBase(), text_(other.text_) {}

CWideString::CWideString(CWideString&& other) noexcept : text_(std::move(other.text_)) { other.Changed(); }

CWideString& CWideString::operator=(const CWideString& other) {
    if (this != &other) {
        text_ = other.text_;
        Changed();
    }
    return *this;
}

CWideString& CWideString::operator=(CWideString&& other) noexcept {
    if (this != &other) {
        text_ = std::move(other.text_);
        other.text_.clear();
        other.Changed();
        Changed();
    }
    return *this;
}

std::unique_ptr<CStringBase> CWideString::Mid(int start, int count) const {
    auto out = std::make_unique<CWideString>();
    int first, n;
    if (SelectRange(GetLength(), start, count, &first, &n)) out->text_.assign(text_, first, n);
    return out;
}

void CWideString::Clear() {
    text_.clear();
    Changed();
}

char CWideString::GetCharAt(int index) const {
    return (index >= 0 && index < GetLength()) ? NarrowChar(text_[index]) : 0;
}

const char* CWideString::GetNarrowText() const {
    if (text_.empty()) return "";
    if (!narrow_) {
        size_t n = text_.size();
        narrow_ = std::make_unique<char[]>(n + 1);
        for (size_t i = 0; i < n; ++i) narrow_[i] = NarrowChar(text_[i]);
        narrow_[n] = 0;
    }
    return narrow_.get();
}

void CWideString::Assign(const char* text, int count) {
    std::u16string wide = Widen(text, NarrowLength(text));
    if (wide.empty() || count == 0)
        text_.clear();
    else if (count < 0)
        text_ = std::move(wide);
    else
        text_.assign(wide, 0, static_cast<size_t>(count));
    Changed();
}

void CWideString::Append(const char* text) {
    size_t n = NarrowLength(text);
    if (n == 0) return;
    text_ += Widen(text, n);
    Changed();
}

int CWideString::Compare(const char* text) const {
    std::u16string wide = Widen(text, NarrowLength(text));
    return CompareUnits(text_.data(), text_.size(), wide.data(), wide.size());
}

char16_t CWideString::GetWideCharAt(int index) const {
    return (index >= 0 && index < GetLength()) ? text_[index] : 0;
}

void CWideString::AssignW(const char16_t* text) {
    text_.assign(text ? text : u"");
    Changed();
}

void CWideString::AppendW(const char16_t* text) {
    if (!text || !*text) return;
    text_.append(text);
    Changed();
}

int CWideString::CompareW(const char16_t* text) const {
    return CompareUnits(text_.data(), text_.size(), text ? text : u"", WideLength(text));
}

void CWideString::AssignString(const CStringBase& other) {
    if (&other == this) return;
    AssignW(other.GetWideText());
}

void CWideString::AppendString(const CStringBase& other) {
    if (&other == this) {
        std::u16string copy = text_;
        AppendW(copy.c_str());
        return;
    }
    AppendW(other.GetWideText());
}

int CWideString::CompareString(const CStringBase& other) const {
    const char16_t* wide = other.GetWideText();
    return CompareUnits(text_.data(), text_.size(), wide, WideLength(wide));
}

void CWideString::AssignNarrow(const CNarrowString& other) { Assign(other.c_str(), -1); }

void CWideString::AppendNarrow(const CNarrowString& other) { Append(other.c_str()); }

int CWideString::CompareNarrow(const CNarrowString& other) const { return Compare(other.c_str()); }

void CWideString::AssignWide(const CWideString& other) {
    if (&other == this) return;
    text_.assign(other.text_.c_str());
    Changed();
}

void CWideString::AppendWide(const CWideString& other) {
    if (other.text_.empty()) return;
    std::u16string copy = other.text_;
    text_ += copy;
    Changed();
}

int CWideString::CompareWide(const CWideString& other) const {
    return CompareUnits(text_.data(), text_.size(), other.text_.data(), other.text_.size());
}

void CWideString::Delete(int pos, int count) {
    int first, n;
    if (!SelectRange(GetLength(), pos, count, &first, &n)) return;
    text_.erase(first, n);
    Changed();
}

void CWideString::Trim() {
    size_t before = text_.size();
    TrimText(text_);
    if (text_.size() != before) Changed();
}

void CWideString::MakeUpper() {
    if (text_.empty()) return;
    for (char16_t& u : text_) u = static_cast<char16_t>(UpperUnit(u));
    Changed();
}

std::string CWideString::ToUtf8() const {
    std::string out;
    out.reserve(text_.size());
    for (size_t i = 0; i < text_.size(); ++i) {
        u32 cp = text_[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text_.size() && text_[i + 1] >= 0xDC00 && text_[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text_[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

void CWideString::AssignUtf8(const char* text) {
    std::u16string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*p) {
        u32 cp;
        int extra;
        if (*p < 0x80) {
            cp = *p;
            extra = 0;
        } else if ((*p & 0xE0) == 0xC0) {
            cp = *p & 0x1F;
            extra = 1;
        } else if ((*p & 0xF0) == 0xE0) {
            cp = *p & 0x0F;
            extra = 2;
        } else if ((*p & 0xF8) == 0xF0) {
            cp = *p & 0x07;
            extra = 3;
        } else {
            out.push_back(0xFFFD);
            ++p;
            continue;
        }
        ++p;
        bool ok = true;
        for (int i = 0; i < extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        static const u32 kMinimum[4] = {0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            while (*p && (*p & 0xC0) == 0x80) ++p;
            continue;
        }
        p += extra;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    text_ = std::move(out);
    Changed();
}

bool CWideString::IsLess(const CWideString& a, const CWideString& b) { return a.CompareWide(b) < 0; }

// ---- CPathString -----------------------------------------------------------

std::unique_ptr<CPathString> CPathString::Clone() const { return std::make_unique<CPathString>(*this); }

std::unique_ptr<CPathString> CPathString::CreateEmpty() const { return std::make_unique<CPathString>(); }

CWideString operator+(const CWideString& left, const char* right) {
    CWideString out(left);
    out.Append(right);
    return out;
}

CWideString operator+(const CWideString& left, const CWideString& right) {
    CWideString out(left);
    out.AppendWide(right);
    return out;
}

}  // namespace common
