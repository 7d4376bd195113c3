#include "foundation/variant.h"

#include <limits>
#include <type_traits>

#include "foundation/state_archive.h"

namespace common {

namespace {

int IntWidth(i32 type) { return type & 0x0F; }
bool IntSigned(i32 type) { return (type & 0x20) != 0; }

// Whether v is representable in an integer of width bytes and signedness.
bool Fits(SVariantInt v, int width, bool isSigned) {
    const int bits = width * 8;
    if (isSigned) {
        const i64 hi = bits == 64 ? std::numeric_limits<i64>::max() : (i64(1) << (bits - 1)) - 1;
        const i64 lo = -hi - 1;
        if (!v.isSigned) return v.bits <= static_cast<u64>(hi);
        const i64 s = static_cast<i64>(v.bits);
        return s >= lo && s <= hi;
    }
    if (v.isSigned && static_cast<i64>(v.bits) < 0) return false;
    const u64 hi = bits == 64 ? std::numeric_limits<u64>::max() : (u64(1) << bits) - 1;
    return v.bits <= hi;
}

template <typename T>
bool ConvertTo(SVariantInt v, T* out) {
    if (!out || !Fits(v, sizeof(T), std::is_signed_v<T>)) return false;
    *out = static_cast<T>(v.bits);
    return true;
}

SVariantInt FromUnsigned(u64 v) { return {v, false}; }
SVariantInt FromSigned(i64 v) { return {static_cast<u64>(v), true}; }

bool WriteLe(CStream* stream, u64 value, int width) {
    u8 bytes[8];
    for (int i = 0; i < width; ++i) bytes[i] = static_cast<u8>(value >> (8 * i));
    return stream->Write(bytes, width) == width;
}

bool ReadLe(CStream* stream, int width, u64* value) {
    u8 bytes[8];
    if (stream->Read(bytes, width) != width) return false;
    u64 v = 0;
    for (int i = 0; i < width; ++i) v |= u64(bytes[i]) << (8 * i);
    *value = v;
    return true;
}

bool IsKnownType(i32 type) {
    return type == kVariantBool || type == kVariantFlag || type == kVariantString ||
           IsVariantIntegerType(type);
}

}  // namespace

bool IsVariantIntegerType(i32 type) {
    switch (type) {
    case kVariantU8: case kVariantU16: case kVariantU32: case kVariantU64:
    case kVariantS8: case kVariantS16: case kVariantS32: case kVariantS64:
        return true;
    default:
        return false;
    }
}

u8 VariantStreamCheck(u8 type) { return static_cast<u8>((type ^ (type >> 4)) & 0x0F); }

// ---------------------------------------------------------------------------
// Shared operations

bool CVariantBase::Assign(const CVariantBase& src) {
    switch (src.type_) {
    case kVariantBool: {
        u32 v;
        return src.GetBool(&v) && SetBool(v);
    }
    case kVariantU8: {
        u8 v;
        return src.GetByte(&v) && SetByte(v);
    }
    case kVariantU16: {
        u16 v;
        return src.GetWord(&v) && SetWord(v);
    }
    case kVariantU32: {
        u32 v;
        return src.GetDword(&v) && SetDword(v);
    }
    case kVariantU64: {
        u64 v;
        return src.GetQword(&v) && SetQword(v);
    }
    case kVariantS8: {
        i8 v;
        return src.GetS8(&v) && SetS8(v);
    }
    case kVariantS16: {
        i16 v;
        return src.GetS16(&v) && SetS16(v);
    }
    case kVariantS32: {
        i32 v;
        return src.GetS32(&v) && SetS32(v);
    }
    case kVariantS64: {
        i64 v;
        return src.GetS64(&v) && SetS64(v);
    }
    case kVariantFlag: {
        bool v;
        return src.GetFlag(&v) && SetFlag(v);
    }
    case kVariantString: {
        // Copy first: src may be this value, whose string the setter replaces.
        std::unique_ptr<CStringBase> copy = src.CopyString();
        return copy && SetString(*copy);
    }
    default:
        return false;
    }
}

bool CVariantBase::Equals(const CVariantBase& other) const {
    switch (type_) {
    case kVariantEmpty:
        return other.type_ == kVariantEmpty;
    case kVariantBool: {
        u32 a, b;
        return GetBool(&a) && other.GetBool(&b) && a == b;
    }
    case kVariantU8: case kVariantU16: case kVariantU32: case kVariantU64: {
        u64 a, b;
        return GetQword(&a) && other.GetQword(&b) && a == b;
    }
    case kVariantS8: case kVariantS16: case kVariantS32: case kVariantS64: {
        i64 a, b;
        return GetS64(&a) && other.GetS64(&b) && a == b;
    }
    case kVariantFlag: {
        bool a, b;
        return GetFlag(&a) && other.GetFlag(&b) && a == b;
    }
    case kVariantString: {
        CStringBase* a = nullptr;
        CStringBase* b = nullptr;
        if (!GetStringObject(&a) || !other.GetStringObject(&b)) return false;
        if (a == b) return true;
        return a && b && a->CompareString(*b) == 0;
    }
    default:
        return false;
    }
}

bool CVariantBase::WriteToStream(CStream* stream) const {
    if (!stream) return false;
    const u8 code = static_cast<u8>(type_);
    const u8 header[2] = {VariantStreamCheck(code), code};
    if (stream->Write(header, 2) != 2) return false;
    switch (type_) {
    case kVariantU8: { u8 v; return GetByte(&v) && WriteLe(stream, v, 1); }
    case kVariantU16: { u16 v; return GetWord(&v) && WriteLe(stream, v, 2); }
    case kVariantU32: { u32 v; return GetDword(&v) && WriteLe(stream, v, 4); }
    case kVariantU64: { u64 v; return GetQword(&v) && WriteLe(stream, v, 8); }
    case kVariantS8: { i8 v; return GetS8(&v) && WriteLe(stream, static_cast<u64>(v), 1); }
    case kVariantS16: { i16 v; return GetS16(&v) && WriteLe(stream, static_cast<u64>(v), 2); }
    case kVariantS32: { i32 v; return GetS32(&v) && WriteLe(stream, static_cast<u64>(v), 4); }
    case kVariantS64: { i64 v; return GetS64(&v) && WriteLe(stream, static_cast<u64>(v), 8); }
    case kVariantFlag: {
        bool v;
        if (!GetFlag(&v)) return false;
        // Stored as the negated flag byte: true is 0xFF.
        const u8 b = v ? 0xFF : 0x00;
        return stream->Write(&b, 1) == 1;
    }
    case kVariantString: {
        std::unique_ptr<CStringBase> copy = CopyString();
        return copy && StreamWriteString(*stream, *copy);
    }
    default:
        return false;
    }
}

bool CVariantBase::ReadFromStream(CStream* stream) { return ReadFromStream(stream, nullptr); }

bool CVariantBase::ReadFromStream(CStream* stream, bool* changed) {
    if (!stream) return false;
    u8 header[2];
    if (stream->Read(header, 2) != 2) return false;
    if (header[0] != VariantStreamCheck(header[1])) return false;
    const i32 code = header[1];

    if (IsVariantIntegerType(code)) {
        u64 bits;
        if (!ReadLe(stream, IntWidth(code), &bits)) return false;
        switch (code) {
        case kVariantU8: {
            u8 held;
            if (changed) *changed = !(GetByte(&held) && held == static_cast<u8>(bits));
            return SetByte(static_cast<u8>(bits));
        }
        case kVariantU16: {
            u16 held;
            if (changed) *changed = !(GetWord(&held) && held == static_cast<u16>(bits));
            return SetWord(static_cast<u16>(bits));
        }
        case kVariantU32: {
            u32 held;
            if (changed) *changed = !(GetDword(&held) && held == static_cast<u32>(bits));
            return SetDword(static_cast<u32>(bits));
        }
        case kVariantU64: {
            u64 held;
            if (changed) *changed = !(GetQword(&held) && held == bits);
            return SetQword(bits);
        }
        case kVariantS8: {
            i8 held;
            if (changed) *changed = !(GetS8(&held) && held == static_cast<i8>(bits));
            return SetS8(static_cast<i8>(bits));
        }
        case kVariantS16: {
            i16 held;
            if (changed) *changed = !(GetS16(&held) && held == static_cast<i16>(bits));
            return SetS16(static_cast<i16>(bits));
        }
        case kVariantS32: {
            i32 held;
            if (changed) *changed = !(GetS32(&held) && held == static_cast<i32>(bits));
            return SetS32(static_cast<i32>(bits));
        }
        default: {
            i64 held;
            if (changed) *changed = !(GetS64(&held) && held == static_cast<i64>(bits));
            return SetS64(static_cast<i64>(bits));
        }
        }
    }
    if (code == kVariantFlag) {
        u8 b;
        if (stream->Read(&b, 1) != 1) return false;
        const bool incoming = b != 0;
        bool held;
        if (changed) *changed = !(GetFlag(&held) && held == incoming);
        return SetFlag(incoming);
    }
    if (code == kVariantString) {
        std::unique_ptr<CStringBase> text = StreamReadString(*stream);
        if (!text) return false;
        if (changed) {
            CStringBase* held = nullptr;
            *changed = !(GetStringObject(&held) && held && held->CompareString(*text) == 0);
        }
        return SetString(*text);
    }
    return false;
}

// ---------------------------------------------------------------------------
// Owning value

CVariant::~CVariant() = default;

void CVariant::ReleaseString() {
    if (type_ == kVariantString) string_.reset();
    type_ = kVariantEmpty;
}

void CVariant::Reset() {
    ReleaseString();
    value_ = 0;
}

void CVariant::ZeroValue() {
    if (type_ == kVariantString) {
        if (string_) string_->Clear();
    } else if (type_ != kVariantEmpty) {
        value_ = 0;
    }
}

void CVariant::StoreInt(i32 type, u64 bits) {
    string_.reset();
    value_ = bits;
    type_ = type;
}

bool CVariant::LoadInt(SVariantInt* out) const {
    if (!IsVariantIntegerType(type_)) return false;
    // value_ was zero- or sign-extended to 64 bits when stored.
    *out = {value_, IntSigned(type_)};
    return true;
}

bool CVariant::SetU8(u8 value) { StoreInt(kVariantU8, value); return true; }
bool CVariant::SetU16(u16 value) { StoreInt(kVariantU16, value); return true; }
bool CVariant::SetU32(u32 value) { StoreInt(kVariantU32, value); return true; }
bool CVariant::SetU64(u64 value) { StoreInt(kVariantU64, value); return true; }
bool CVariant::SetS8(i8 value) { StoreInt(kVariantS8, static_cast<u64>(i64(value))); return true; }
bool CVariant::SetS16(i16 value) { StoreInt(kVariantS16, static_cast<u64>(i64(value))); return true; }
bool CVariant::SetS32(i32 value) { StoreInt(kVariantS32, static_cast<u64>(i64(value))); return true; }
bool CVariant::SetS64(i64 value) { StoreInt(kVariantS64, static_cast<u64>(value)); return true; }
bool CVariant::SetFlag(bool value) { StoreInt(kVariantFlag, value ? 1 : 0); return true; }
bool CVariant::SetBool(u32 value) { StoreInt(kVariantBool, value); return true; }

bool CVariant::SetString(const CStringBase& text) {
    // Duplicate before releasing: text may be the string held here.
    std::unique_ptr<CStringBase> copy = text.Duplicate();
    if (!copy) return false;
    string_ = std::move(copy);
    value_ = 0;
    type_ = kVariantString;
    return true;
}

bool CVariant::GetU8(u8* out) const { SVariantInt v; return LoadInt(&v) && ConvertTo(v, out); }
bool CVariant::GetU16(u16* out) const { SVariantInt v; return LoadInt(&v) && ConvertTo(v, out); }
bool CVariant::GetU32(u32* out) const { SVariantInt v; return LoadInt(&v) && ConvertTo(v, out); }
bool CVariant::GetU64(u64* out) const { SVariantInt v; return LoadInt(&v) && ConvertTo(v, out); }
bool CVariant::GetS8(i8* out) const { SVariantInt v; return LoadInt(&v) && ConvertTo(v, out); }
bool CVariant::GetS16(i16* out) const { SVariantInt v; return LoadInt(&v) && ConvertTo(v, out); }
bool CVariant::GetS32(i32* out) const { SVariantInt v; return LoadInt(&v) && ConvertTo(v, out); }
bool CVariant::GetS64(i64* out) const { SVariantInt v; return LoadInt(&v) && ConvertTo(v, out); }

bool CVariant::GetFlag(bool* out) const {
    if (type_ != kVariantFlag || !out) return false;
    *out = (value_ & 0xFF) != 0;
    return true;
}

bool CVariant::GetBool(u32* out) const {
    if (type_ != kVariantBool || !out) return false;
    *out = static_cast<u32>(value_);
    return true;
}

bool CVariant::GetString(CStringBase& out) const {
    if (type_ != kVariantString || !string_) return false;
    if (&out != string_.get()) out.AssignString(*string_);
    return true;
}

bool CVariant::GetStringObject(CStringBase** out) const {
    if (type_ != kVariantString || !out) return false;
    *out = string_.get();
    return true;
}

std::unique_ptr<CStringBase> CVariant::CopyString() const {
    if (type_ != kVariantString || !string_) return nullptr;
    return string_->Duplicate();
}

// ---------------------------------------------------------------------------
// Bound value

bool CVariantRef::Bind(void* variable, i32 type) {
    if (type_ != kVariantEmpty || !variable || !IsKnownType(type)) return false;
    variable_ = variable;
    type_ = type;
    return true;
}

bool CVariantRef::StoreInt(SVariantInt value) {
    if (!IsVariantIntegerType(type_) || !Fits(value, IntWidth(type_), IntSigned(type_))) return false;
    // The variable is written with its own width only.
    switch (IntWidth(type_)) {
    case 1: *static_cast<u8*>(variable_) = static_cast<u8>(value.bits); break;
    case 2: *static_cast<u16*>(variable_) = static_cast<u16>(value.bits); break;
    case 4: *static_cast<u32*>(variable_) = static_cast<u32>(value.bits); break;
    default: *static_cast<u64*>(variable_) = value.bits; break;
    }
    return true;
}

bool CVariantRef::LoadInt(SVariantInt* out) const {
    if (!IsVariantIntegerType(type_)) return false;
    const bool isSigned = IntSigned(type_);
    u64 bits;
    switch (IntWidth(type_)) {
    case 1: {
        const u8 v = *static_cast<const u8*>(variable_);
        bits = isSigned ? static_cast<u64>(i64(static_cast<i8>(v))) : v;
        break;
    }
    case 2: {
        const u16 v = *static_cast<const u16*>(variable_);
        bits = isSigned ? static_cast<u64>(i64(static_cast<i16>(v))) : v;
        break;
    }
    case 4: {
        const u32 v = *static_cast<const u32*>(variable_);
        bits = isSigned ? static_cast<u64>(i64(static_cast<i32>(v))) : v;
        break;
    }
    default:
        bits = *static_cast<const u64*>(variable_);
        break;
    }
    *out = {bits, isSigned};
    return true;
}

void CVariantRef::ZeroValue() {
    switch (type_) {
    case kVariantEmpty: break;
    case kVariantBool: *static_cast<u32*>(variable_) = 0; break;
    case kVariantFlag: *static_cast<u8*>(variable_) = 0; break;
    case kVariantString: static_cast<CStringBase*>(variable_)->Clear(); break;
    default: StoreInt(FromUnsigned(0)); break;
    }
}

bool CVariantRef::SetU8(u8 value) { return StoreInt(FromUnsigned(value)); }
bool CVariantRef::SetU16(u16 value) { return StoreInt(FromUnsigned(value)); }
bool CVariantRef::SetU32(u32 value) { return StoreInt(FromUnsigned(value)); }
bool CVariantRef::SetU64(u64 value) { return StoreInt(FromUnsigned(value)); }
bool CVariantRef::SetS8(i8 value) { return StoreInt(FromSigned(value)); }
bool CVariantRef::SetS16(i16 value) { return StoreInt(FromSigned(value)); }
bool CVariantRef::SetS32(i32 value) { return StoreInt(FromSigned(value)); }
bool CVariantRef::SetS64(i64 value) { return StoreInt(FromSigned(value)); }

bool CVariantRef::SetFlag(bool value) {
    if (type_ != kVariantFlag) return false;
    *static_cast<u8*>(variable_) = value ? 1 : 0;
    return true;
}

bool CVariantRef::SetBool(u32 value) {
    if (type_ != kVariantBool) return false;
    *static_cast<u32*>(variable_) = value;
    return true;
}

bool CVariantRef::SetString(const CStringBase& text) {
    if (type_ != kVariantString) return false;
    auto* target = static_cast<CStringBase*>(variable_);
    if (&text != target) target->AssignString(text);
    return true;
}

bool CVariantRef::GetU8(u8* out) const { SVariantInt v; return LoadInt(&v) && ConvertTo(v, out); }
bool CVariantRef::GetU16(u16* out) const { SVariantInt v; return LoadInt(&v) && ConvertTo(v, out); }
bool CVariantRef::GetU32(u32* out) const { SVariantInt v; return LoadInt(&v) && ConvertTo(v, out); }
bool CVariantRef::GetU64(u64* out) const { SVariantInt v; return LoadInt(&v) && ConvertTo(v, out); }
bool CVariantRef::GetS8(i8* out) const { SVariantInt v; return LoadInt(&v) && ConvertTo(v, out); }
bool CVariantRef::GetS16(i16* out) const { SVariantInt v; return LoadInt(&v) && ConvertTo(v, out); }
bool CVariantRef::GetS32(i32* out) const { SVariantInt v; return LoadInt(&v) && ConvertTo(v, out); }
bool CVariantRef::GetS64(i64* out) const { SVariantInt v; return LoadInt(&v) && ConvertTo(v, out); }

bool CVariantRef::GetFlag(bool* out) const {
    if (type_ != kVariantFlag || !out) return false;
    *out = *static_cast<const u8*>(variable_) != 0;
    return true;
}

bool CVariantRef::GetBool(u32* out) const {
    if (type_ != kVariantBool || !out) return false;
    *out = *static_cast<const u32*>(variable_);
    return true;
}

bool CVariantRef::GetString(CStringBase& out) const {
    if (type_ != kVariantString) return false;
    const auto* source = static_cast<const CStringBase*>(variable_);
    if (&out != source) out.AssignString(*source);
    return true;
}

bool CVariantRef::GetStringObject(CStringBase** out) const {
    if (type_ != kVariantString || !out) return false;
    *out = static_cast<CStringBase*>(variable_);
    return true;
}

std::unique_ptr<CStringBase> CVariantRef::CopyString() const {
    if (type_ != kVariantString) return nullptr;
    return static_cast<const CStringBase*>(variable_)->Duplicate();
}

}  // namespace common
