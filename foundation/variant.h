// Typed values: one scalar or string with a type code, either owned
// (CVariant) or bound to a variable that belongs to somebody else
// (CVariantRef). Writes and reads convert with a range check and refuse
// what does not fit; every failure is a false result.
#pragma once

#include <memory>

#include "foundation/stream.h"
#include "foundation/strings.h"
#include "foundation/types.h"

namespace common {

// Type codes. Bit 0x10 marks an integer, 0x20 (with 0x10) a signed one; the
// low nibble of an integer code is its width in bytes.
enum : i32 {
    kVariantEmpty = 0x00,
    kVariantBool = 0x01,  // 32-bit boolean word; has no stream form
    kVariantU8 = 0x11,
    kVariantU16 = 0x12,
    kVariantU32 = 0x14,
    kVariantU64 = 0x18,
    kVariantS8 = 0x31,
    kVariantS16 = 0x32,
    kVariantS32 = 0x34,
    kVariantS64 = 0x38,
    kVariantFlag = 0x40,  // one byte holding 0 or 1
    kVariantString = 0x80,
};

// True for the eight integer codes.
bool IsVariantIntegerType(i32 type);
// Check nibble of the stream form, computed on the code's low byte.
u8 VariantStreamCheck(u8 type);

class CVariantBase {
public:
    virtual ~CVariantBase() = default;
    virtual void Reset() { type_ = kVariantEmpty; }
    virtual void ZeroValue() = 0;
    virtual bool SetU8(u8 value) = 0;
    virtual bool SetU16(u16 value) = 0;
    virtual bool SetU32(u32 value) = 0;
    virtual bool SetU64(u64 value) = 0;
    virtual bool SetByte(u8 value) { return SetU8(value); }
    virtual bool SetWord(u16 value) { return SetU16(value); }
    virtual bool SetDword(u32 value) { return SetU32(value); }
    virtual bool SetQword(u64 value) { return SetU64(value); }
    virtual bool SetS8(i8 value) = 0;
    virtual bool SetS16(i16 value) = 0;
    virtual bool SetS32(i32 value) = 0;
    virtual bool SetS64(i64 value) = 0;
    virtual bool SetFlag(bool value) = 0;
    virtual bool SetString(const CStringBase& text) = 0;
    virtual bool SetBool(u32 value) = 0;
    virtual bool GetU8(u8* out) const = 0;
    virtual bool GetU16(u16* out) const = 0;
    virtual bool GetU32(u32* out) const = 0;
    virtual bool GetU64(u64* out) const = 0;
    virtual bool GetByte(u8* out) const { return GetU8(out); }
    virtual bool GetWord(u16* out) const { return GetU16(out); }
    virtual bool GetDword(u32* out) const { return GetU32(out); }
    virtual bool GetQword(u64* out) const { return GetU64(out); }
    virtual bool GetS8(i8* out) const = 0;
    virtual bool GetS16(i16* out) const = 0;
    virtual bool GetS32(i32* out) const = 0;
    virtual bool GetS64(i64* out) const = 0;
    virtual bool GetFlag(bool* out) const = 0;
    virtual bool GetString(CStringBase& out) const = 0;
    // The held or bound string object itself, not a copy.
    virtual bool GetStringObject(CStringBase** out) const = 0;
    // A copy of the string of the same kind; null unless the code is 0x80.
    virtual std::unique_ptr<CStringBase> CopyString() const = 0;
    virtual bool GetBool(u32* out) const = 0;

    i32 GetType() const { return type_; }
    bool IsEmpty() const { return type_ == kVariantEmpty; }

    // Moves src's value through the getter/setter pair of src's type.
    bool Assign(const CVariantBase& src);
    bool Equals(const CVariantBase& other) const;

    // Stream form: check byte, type byte, payload (little-endian).
    bool WriteToStream(CStream* stream) const;
    bool ReadFromStream(CStream* stream);
    // Also reports through changed whether the incoming value differs from
    // the one held before.
    bool ReadFromStream(CStream* stream, bool* changed);

protected:
    CVariantBase() = default;
    CVariantBase(const CVariantBase&) = delete;
    CVariantBase& operator=(const CVariantBase&) = delete;

    i32 type_ = kVariantEmpty;
};

// Integer value with the signedness it was read with.
struct SVariantInt {
    u64 bits;
    bool isSigned;
};

class CVariant : public CVariantBase {
public:
    CVariant() = default;
    ~CVariant() override;

    void Reset() override;
    void ZeroValue() override;
    bool SetU8(u8 value) override;
    bool SetU16(u16 value) override;
    bool SetU32(u32 value) override;
    bool SetU64(u64 value) override;
    bool SetS8(i8 value) override;
    bool SetS16(i16 value) override;
    bool SetS32(i32 value) override;
    bool SetS64(i64 value) override;
    bool SetFlag(bool value) override;
    bool SetString(const CStringBase& text) override;
    bool SetBool(u32 value) override;
    bool GetU8(u8* out) const override;
    bool GetU16(u16* out) const override;
    bool GetU32(u32* out) const override;
    bool GetU64(u64* out) const override;
    bool GetS8(i8* out) const override;
    bool GetS16(i16* out) const override;
    bool GetS32(i32* out) const override;
    bool GetS64(i64* out) const override;
    bool GetFlag(bool* out) const override;
    bool GetString(CStringBase& out) const override;
    bool GetStringObject(CStringBase** out) const override;
    std::unique_ptr<CStringBase> CopyString() const override;
    bool GetBool(u32* out) const override;

    // Deletes an owned string and empties the value.
    void ReleaseString();

private:
    void StoreInt(i32 type, u64 bits);
    bool LoadInt(SVariantInt* out) const;

    u64 value_ = 0;
    std::unique_ptr<CStringBase> string_;  // held while the code is 0x80
};

class CVariantRef : public CVariantBase {
public:
    CVariantRef() = default;
    ~CVariantRef() override = default;

    // Binds the value to a variable of the given type code (for 0x80 a
    // CStringBase object). Refused when already bound, for a null address or
    // for an unknown code. The variable stays its owner's.
    bool Bind(void* variable, i32 type);
    void* GetVariable() const { return variable_; }

    void ZeroValue() override;
    bool SetU8(u8 value) override;
    bool SetU16(u16 value) override;
    bool SetU32(u32 value) override;
    bool SetU64(u64 value) override;
    bool SetS8(i8 value) override;
    bool SetS16(i16 value) override;
    bool SetS32(i32 value) override;
    bool SetS64(i64 value) override;
    bool SetFlag(bool value) override;
    bool SetString(const CStringBase& text) override;
    bool SetBool(u32 value) override;
    bool GetU8(u8* out) const override;
    bool GetU16(u16* out) const override;
    bool GetU32(u32* out) const override;
    bool GetU64(u64* out) const override;
    bool GetS8(i8* out) const override;
    bool GetS16(i16* out) const override;
    bool GetS32(i32* out) const override;
    bool GetS64(i64* out) const override;
    bool GetFlag(bool* out) const override;
    bool GetString(CStringBase& out) const override;
    bool GetStringObject(CStringBase** out) const override;
    std::unique_ptr<CStringBase> CopyString() const override;
    bool GetBool(u32* out) const override;

private:
    bool StoreInt(SVariantInt value);
    bool LoadInt(SVariantInt* out) const;

    void* variable_ = nullptr;
};

}  // namespace common
