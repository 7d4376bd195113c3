/*
 * Checks how typed values are set, read, converted, compared and streamed, in two forms: a
 * reference bound to a variable of the caller, and a value that owns its content. A bound value
 * keeps the variable's type and refuses what does not fit, while an owning one takes the type of
 * whatever is set. Both share the getters, the comparison and a stream record made of a check
 * byte, a type byte and the payload. The stream tests move such records through a memory stream,
 * as raw bytes or as written by another value.
 */
#include "foundation/variant.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"

using namespace common;

namespace {

std::vector<u8> Contents(CMemoryStream& s) {
    // Copies from the start of the buffer up to the size, wherever the stream's position is.
    return std::vector<u8>(s.GetBuffer(), s.GetBuffer() + s.GetSize());
}

// Leaves the stream at its start. Without the final seek a read would begin behind the bytes just
// written. A failed ASSERT ends only this helper and not the test.
void Fill(CMemoryStream& s, const std::vector<u8>& bytes) {
    ASSERT_TRUE(s.Create(0, -1));
    ASSERT_EQ(s.Write(bytes.data(), static_cast<i64>(bytes.size())), static_cast<i64>(bytes.size()));
    ASSERT_TRUE(s.Seek(0));
}

}  // namespace

// Setters on bound values refuse what the variable cannot hold and leave it.
TEST(VariantRef, SettersCheckTheRangeOfTheVariable) {
    struct Case {
        const char* what;
        i32 type;
        std::function<bool(CVariantRef&)> set;
        // Whether the setter accepts the value. A refused one has to leave the 7 that is stored
        // before each case.
        bool ok;
        i64 after;  // variable value afterwards, read with its own type
    };
    // Most values sit at a limit: -128 is the lowest that fits a signed byte and -129 is refused;
    // 65535 fits 16 bits and 65536 does not. Flags and strings are refused by an integer whatever
    // they hold.
    const Case cases[] = {
        {"s8 SetU8(200)", kVariantS8, [](CVariantRef& v) { return v.SetU8(200); }, false, 7},
        {"s8 SetU8(100)", kVariantS8, [](CVariantRef& v) { return v.SetU8(100); }, true, 100},
        {"s8 SetS64(-128)", kVariantS8, [](CVariantRef& v) { return v.SetS64(-128); }, true, -128},
        {"s8 SetS64(-129)", kVariantS8, [](CVariantRef& v) { return v.SetS64(-129); }, false, 7},
        {"s8 SetU64(2^63)", kVariantS8, [](CVariantRef& v) { return v.SetU64(u64(1) << 63); }, false, 7},
        {"u16 SetS32(-1)", kVariantU16, [](CVariantRef& v) { return v.SetS32(-1); }, false, 7},
        {"u16 SetS32(65536)", kVariantU16, [](CVariantRef& v) { return v.SetS32(65536); }, false, 7},
        {"u16 SetS32(65535)", kVariantU16, [](CVariantRef& v) { return v.SetS32(65535); }, true, 65535},
        {"u16 SetWord(9)", kVariantU16, [](CVariantRef& v) { return v.SetWord(9); }, true, 9},
        {"u16 SetFlag", kVariantU16, [](CVariantRef& v) { return v.SetFlag(true); }, false, 7},
        {"u16 SetString", kVariantU16, [](CVariantRef& v) { return v.SetString(CNarrowString("1")); }, false, 7},
        {"s64 SetU64(2^63)", kVariantS64, [](CVariantRef& v) { return v.SetU64(u64(1) << 63); }, false, 7},
        {"u64 SetS8(-1)", kVariantU64, [](CVariantRef& v) { return v.SetS8(-1); }, false, 7},
        {"u32 SetU64(2^32)", kVariantU32, [](CVariantRef& v) { return v.SetU64(u64(1) << 32); }, false, 7},
        {"s32 SetS64(-2^31)", kVariantS32, [](CVariantRef& v) { return v.SetS64(-2147483648LL); }, true, -2147483648LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A guard word each side catches a write wider than the variable.
        struct {
            u64 before = 0xA5A5A5A5A5A5A5A5ull;
            union { u8 u8v; i8 s8v; u16 u16v; i16 s16v; u32 u32v; i32 s32v; u64 u64v; i64 s64v; };
            u64 after = 0x5A5A5A5A5A5A5A5Aull;
        } slot;
        // Clears all eight bytes, so that those beyond a narrow variable have a known value for
        // the check at the end of the loop.
        slot.u64v = 0;
        CVariantRef ref;
        // All members of a union start at the same address, so this one pointer serves for every
        // type in the table.
        ASSERT_TRUE(ref.Bind(&slot.u8v, c.type));
        // 7 fits every type used here and can be the common starting value.
        ASSERT_TRUE(ref.SetS8(7));
        EXPECT_EQ(c.set(ref), c.ok);
        i64 got = 0;
        ASSERT_TRUE(ref.GetS64(&got));
        EXPECT_EQ(got, c.after);
        EXPECT_EQ(slot.before, 0xA5A5A5A5A5A5A5A5ull);
        EXPECT_EQ(slot.after, 0x5A5A5A5A5A5A5A5Aull);
        if (c.type == kVariantU16) {
            // The guard behind the union starts only after eight bytes and would miss a 32-bit
            // write to this 16-bit variable. On a little-endian machine the bits above the low 16
            // show it.
            EXPECT_EQ(slot.u64v >> 16, 0u);
        }
    }
}

TEST(VariantRef, GettersCheckTheRangeOfTheRequest) {
    // One more than a signed byte can hold. The reference reads the variable at each call, so the
    // direct change to 127 below is enough to make the same getter succeed.
    u16 word = 128;
    CVariantRef ref;
    ASSERT_TRUE(ref.Bind(&word, kVariantU16));
    i8 s8 = 0;
    EXPECT_FALSE(ref.GetS8(&s8));
    word = 127;
    EXPECT_TRUE(ref.GetS8(&s8));
    EXPECT_EQ(s8, 127);

    i32 negative = -1;
    CVariantRef sref;
    ASSERT_TRUE(sref.Bind(&negative, kVariantS32));
    u64 u = 0;
    // The check is on the value and its sign, not on the width: -1 is refused by the wider
    // unsigned type but fits the narrower signed one.
    EXPECT_FALSE(sref.GetU64(&u));
    i16 s16 = 0;
    EXPECT_TRUE(sref.GetS16(&s16));
    EXPECT_EQ(s16, -1);
    bool flag;
    // A flag is not an integer of any value, so no conversion is tried.
    EXPECT_FALSE(sref.GetFlag(&flag));
}

TEST(VariantRef, BindingAndReset) {
    u8 byte = 3;
    CVariantRef ref;
    EXPECT_FALSE(ref.SetU8(1));  // unbound: every operation fails
    EXPECT_FALSE(ref.Bind(nullptr, kVariantU8));
    // A type code that is not known is refused. The failed calls do not use up the one allowed
    // binding, as the next line shows.
    EXPECT_FALSE(ref.Bind(&byte, 0x13));
    ASSERT_TRUE(ref.Bind(&byte, kVariantU8));
    EXPECT_FALSE(ref.Bind(&byte, kVariantS8));  // bound once
    // Writes zero through to the variable, while Reset below only cuts the link and leaves the 9
    // in place.
    ref.ZeroValue();
    EXPECT_EQ(byte, 0);
    byte = 9;
    ref.Reset();
    EXPECT_FALSE(ref.SetU8(1));
    u8 out;
    EXPECT_FALSE(ref.GetU8(&out));
    EXPECT_EQ(byte, 9);
}

TEST(VariantRef, FlagBoolAndStringVariables) {
    bool flag = false;
    u32 word = 0;
    CNarrowString text("old");
    CVariantRef f, b, s;
    ASSERT_TRUE(f.Bind(&flag, kVariantFlag));
    // Two different kinds of truth value: the flag is bound to a C++ bool, this one to a 32-bit
    // word. Neither setter works on the other's variable.
    ASSERT_TRUE(b.Bind(&word, kVariantBool));
    ASSERT_TRUE(s.Bind(&text, kVariantString));

    EXPECT_TRUE(f.SetFlag(true));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(f.SetBool(1));
    EXPECT_FALSE(f.SetU8(1));
    EXPECT_TRUE(b.SetBool(0x12345678));
    // All 32 bits are stored as given and not reduced to 0 or 1.
    EXPECT_EQ(word, 0x12345678u);
    u32 w;
    EXPECT_FALSE(b.GetU32(&w));  // the 32-bit boolean is not an integer

    // The wide text is converted into the narrow object: the character U+00E9 becomes the single
    // byte 0xE9.
    EXPECT_TRUE(s.SetString(CWideString(u"n\u00e9w")));
    EXPECT_STREQ(text.c_str(), "n\xe9w");  // the bound object keeps its kind
    CStringBase* object = nullptr;
    ASSERT_TRUE(s.GetStringObject(&object));
    // This call lends the bound object itself, so changes made through the pointer reach the
    // variable. CopyString instead makes a separate object of the same kind that the caller owns.
    EXPECT_EQ(object, &text);
    std::unique_ptr<CStringBase> copy = s.CopyString();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetKind(), 1);
    EXPECT_NE(copy.get(), &text);
    // Empties the text but keeps the binding, so an integer is still refused afterwards.
    s.ZeroValue();
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_FALSE(s.SetU8(1));
}

TEST(Variant, OwningValueTakesTheSettersType) {
    CVariant v;
    EXPECT_TRUE(v.IsEmpty());
    ASSERT_TRUE(v.SetS8(-1));
    EXPECT_EQ(v.GetType(), kVariantS8);
    u8 u8v;
    u64 u64v;
    i64 s64v;
    // The value is stored as a signed byte, and -1 has no unsigned form of any width.
    EXPECT_FALSE(v.GetU8(&u8v));
    EXPECT_FALSE(v.GetU64(&u64v));
    ASSERT_TRUE(v.GetS64(&s64v));
    EXPECT_EQ(s64v, -1);

    // Replaces value and type together. 2^63 is one more than the largest signed 64-bit value, so
    // only the unsigned getter can return it.
    ASSERT_TRUE(v.SetU64(u64(1) << 63));
    EXPECT_FALSE(v.GetS64(&s64v));
    ASSERT_TRUE(v.GetU64(&u64v));
    EXPECT_EQ(u64v, u64(1) << 63);

    ASSERT_TRUE(v.SetString(CWideString(u"wide")));
    EXPECT_EQ(v.GetType(), kVariantString);
    CStringBase* held = nullptr;
    ASSERT_TRUE(v.GetStringObject(&held));
    // An owning value keeps the class of the string it was given, where a bound one converts the
    // text to the class of its own object.
    EXPECT_EQ(held->GetKind(), 2);
    EXPECT_EQ(held->CompareW(u"wide"), 0);
    // The source is the very string the value holds, so its text has to be taken over before the
    // old object is released.
    ASSERT_TRUE(v.SetString(*held));  // from its own string
    // Fetched again because the setter may have replaced the object the old pointer led to.
    ASSERT_TRUE(v.GetStringObject(&held));
    EXPECT_EQ(held->CompareW(u"wide"), 0);
    EXPECT_FALSE(v.GetU8(&u8v));
    ASSERT_TRUE(v.SetU8(5));  // frees the string (the leak checker would tell)
    EXPECT_FALSE(v.GetStringObject(&held));
    EXPECT_EQ(v.CopyString(), nullptr);

    ASSERT_TRUE(v.SetFlag(true));
    bool flag = false;
    EXPECT_TRUE(v.GetFlag(&flag));
    EXPECT_TRUE(flag);
    // The type stays a flag, so the getter still works and gives false. Only Reset makes the value
    // empty.
    v.ZeroValue();
    EXPECT_TRUE(v.GetFlag(&flag));
    EXPECT_FALSE(flag);
    v.Reset();
    EXPECT_TRUE(v.IsEmpty());
}

TEST(Variant, AssignConvertsThroughTheDestinationsChecks) {
    i32 s32 = 11;
    CVariantRef bound;
    ASSERT_TRUE(bound.Bind(&s32, kVariantS32));
    CVariant text;
    text.SetString(CNarrowString("12"));
    // Text is not parsed: "12" does not become the integer 12.
    EXPECT_FALSE(bound.Assign(text));
    EXPECT_EQ(s32, 11);

    CVariant big;
    big.SetU64(u64(1) << 40);
    // 2^40 needs more than 32 bits. The destination's own range check refuses it and the variable
    // keeps its 11.
    EXPECT_FALSE(bound.Assign(big));
    EXPECT_EQ(s32, 11);
    CVariant small;
    small.SetU16(300);
    EXPECT_TRUE(bound.Assign(small));
    EXPECT_EQ(s32, 300);

    CVariant owning;
    CVariant seven;
    seven.SetU8(7);
    // With no variable to respect, the type comes from the source.
    ASSERT_TRUE(owning.Assign(seven));
    EXPECT_EQ(owning.GetType(), kVariantU8);
    EXPECT_TRUE(owning.Equals(seven));
    ASSERT_TRUE(owning.Assign(text));
    EXPECT_EQ(owning.GetType(), kVariantString);
    ASSERT_TRUE(owning.Assign(owning));  // a value assigned to itself keeps its text
    EXPECT_TRUE(owning.Equals(text));

    CVariant empty;
    // Assigning an empty value fails and keeps the old content, so it cannot be used to clear a
    // value.
    EXPECT_FALSE(owning.Assign(empty));
    EXPECT_EQ(owning.GetType(), kVariantString);
}

TEST(Variant, Equals) {
    CVariant u8five, s32five, s32minus, flagTrue, empty, empty2, narrow, wide;
    u8five.SetU8(5);
    s32five.SetS32(5);
    s32minus.SetS32(-1);
    flagTrue.SetFlag(true);
    narrow.SetString(CNarrowString("abc"));
    wide.SetString(CWideString(u"abc"));
    CNarrowString shared("x");
    CVariantRef r1, r2;
    r1.Bind(&shared, kVariantString);
    r2.Bind(&shared, kVariantString);

    struct Case {
        const char* what;
        // Only references are kept, so the compared values have to be declared before the table
        // and outlive it.
        const CVariantBase& a;
        const CVariantBase& b;
        bool equal;
    };
    // Integers compare by value across widths and signs, strings by their text whatever their
    // class, and two empty values are equal. Values of different families are unequal. Several
    // pairs stand in both orders, since either side can be the one that leads the comparison.
    const Case cases[] = {
        {"u8 5 vs s32 5", u8five, s32five, true},
        {"s32 5 vs u8 5", s32five, u8five, true},
        {"u8 5 vs s32 -1", u8five, s32minus, false},
        {"s32 -1 vs u8 5", s32minus, u8five, false},
        {"empty vs empty", empty, empty2, true},
        {"empty vs u8", empty, u8five, false},
        {"u8 vs empty", u8five, empty, false},
        {"flag vs u8", flagTrue, u8five, false},
        {"narrow vs wide text", narrow, wide, true},
        {"text vs u8", narrow, u8five, false},
        {"shared string object", r1, r2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a.Equals(c.b), c.equal);
    }
}

TEST(VariantStream, WritesTheByteExactForm) {
    CVariant flag, word, s32, empty, boolean, text, s64;
    flag.SetFlag(true);
    word.SetU16(0x1234);
    s32.SetS32(-2);
    boolean.SetBool(1);
    text.SetString(CNarrowString("ab"));
    s64.SetS64(0x0102030405060708);
    struct Case {
        const char* what;
        const CVariantBase& value;
        bool ok;
        std::vector<u8> bytes;
    };
    // In every record here the first byte is the exclusive or of the two halves of the type byte:
    // 0x34 gives 3 ^ 4 = 7. Integers follow with the lowest byte first, so -2 in 32 bits is FE FF
    // FF FF. An empty value and the 32-bit boolean have no stream form, yet their two header bytes
    // are already written when the call fails.
    const Case cases[] = {
        {"flag true", flag, true, {0x04, 0x40, 0xFF}},
        {"u16 0x1234", word, true, {0x03, 0x12, 0x34, 0x12}},
        {"s32 -2", s32, true, {0x07, 0x34, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"s64", s64, true, {0x0B, 0x38, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"narrow text", text, true, {0x08, 0x80, 0x81, 0x83, 0x02, 0x00, 'a', 'b'}},
        {"empty", empty, false, {0x00, 0x00}},
        {"32-bit boolean", boolean, false, {0x01, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMemoryStream s;
        ASSERT_TRUE(s.Create(0, -1));
        EXPECT_EQ(c.value.WriteToStream(&s), c.ok);
        EXPECT_EQ(Contents(s), c.bytes);
    }
}

TEST(VariantStream, EveryStreamTypeRoundTrips) {
    // One maker for each type that can be streamed. Most integers have their top bit set, so a
    // reader that mixed up signed and unsigned or lost a byte would return another value.
    std::vector<std::function<void(CVariant&)>> makers = {
        [](CVariant& v) { v.SetU8(0xFE); },
        [](CVariant& v) { v.SetU16(0xFEDC); },
        [](CVariant& v) { v.SetU32(0xFEDCBA98); },
        [](CVariant& v) { v.SetU64(0xFEDCBA9876543210ull); },
        [](CVariant& v) { v.SetS8(-100); },
        [](CVariant& v) { v.SetS16(-30000); },
        [](CVariant& v) { v.SetS32(-2000000000); },
        [](CVariant& v) { v.SetS64(-9000000000000000000LL); },
        [](CVariant& v) { v.SetFlag(false); },
        [](CVariant& v) { v.SetFlag(true); },
        [](CVariant& v) { v.SetString(CNarrowString("narrow")); },
        [](CVariant& v) { v.SetString(CWideString(u"w\u0416de")); },
    };
    for (std::size_t i = 0; i < makers.size(); ++i) {
        SCOPED_TRACE(i);
        CVariant original, copy;
        makers[i](original);
        CMemoryStream s;
        ASSERT_TRUE(s.Create(0, -1));
        ASSERT_TRUE(original.WriteToStream(&s));
        ASSERT_TRUE(s.Seek(0));
        ASSERT_TRUE(copy.ReadFromStream(&s));
        // Reading takes exactly one record, which is what lets several follow each other in a
        // stream.
        EXPECT_EQ(s.GetPosition(), s.GetSize());
        EXPECT_EQ(copy.GetType(), original.GetType());
        EXPECT_TRUE(copy.Equals(original));
        // Equals ignores the class of a string, so a wide text read back as narrow would pass it;
        // the kinds are compared separately.
        if (original.GetType() == kVariantString) {
            CStringBase *a = nullptr, *b = nullptr;
            original.GetStringObject(&a);
            copy.GetStringObject(&b);
            EXPECT_EQ(a->GetKind(), b->GetKind());
        }
    }
}

TEST(VariantStream, ReadIntoABoundValue) {
    CMemoryStream stringRecord;
    ASSERT_TRUE(stringRecord.Create(0, -1));
    CVariant text;
    text.SetString(CNarrowString("5"));
    ASSERT_TRUE(text.WriteToStream(&stringRecord));

    struct Case {
        const char* what;
        std::vector<u8> bytes;
        bool ok;
        i32 after;
        // A wrong check byte or an unusable type stops the read after the two header bytes. A
        // value that does not fit is refused only after its payload has been read, so the stream
        // then stands behind the record. -1 means the position is not compared.
        i64 position;  // where reading stopped
    };
    // The starting value is -7, so -7 after a failure means untouched. The unsigned 0x80000000 is
    // 2^31, one more than the signed variable can hold.
    const Case cases[] = {
        {"u8 5", {0x00, 0x11, 0x05}, true, 5, 3},
        {"broken check byte", {0x01, 0x11, 0x05}, false, -7, 2},
        {"u32 out of range", {0x05, 0x14, 0x00, 0x00, 0x00, 0x80}, false, -7, 6},
        {"s16 -3", {0x01, 0x32, 0xFD, 0xFF}, true, -3, 4},
        {"truncated payload", {0x05, 0x14, 0x01, 0x02}, false, -7, -1},
        {"header only", {0x00}, false, -7, -1},
        {"no stream form for 0x01", {0x01, 0x01, 0x01, 0, 0, 0}, false, -7, 2},
        {"unknown code", {0x03, 0x30}, false, -7, 2},
        {"string into an integer", Contents(stringRecord), false, -7,
         static_cast<i64>(stringRecord.GetSize())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        i32 var = -7;
        CVariantRef ref;
        ASSERT_TRUE(ref.Bind(&var, kVariantS32));
        CMemoryStream s;
        Fill(s, c.bytes);
        EXPECT_EQ(ref.ReadFromStream(&s), c.ok);
        EXPECT_EQ(var, c.after);
        if (c.position >= 0) {
            EXPECT_EQ(s.GetPosition(), c.position);
        }
    }
}

TEST(VariantStream, ReadReportsWhetherTheValueChanged) {
    // Shared by all cases, so their order matters: 5 stays 5, becomes 6, is compared with 6, and
    // is still 6 after the refused -1.
    u8 var = 5;
    CVariantRef ref;
    ASSERT_TRUE(ref.Bind(&var, kVariantU8));
    struct Case {
        std::vector<u8> bytes;
        bool changed;
    };
    const Case cases[] = {
        {{0x00, 0x11, 0x05}, false},
        {{0x00, 0x11, 0x06}, true},
        {{0x07, 0x34, 0x06, 0, 0, 0}, false},     // s32 6 equals the u8 6 now held
        {{0x07, 0x34, 0xFF, 0xFF, 0xFF, 0xFF}, true},  // -1: does not fit, still a change
    };
    for (const Case& c : cases) {
        CMemoryStream s;
        Fill(s, c.bytes);
        // Starts as the opposite of the expected answer, so the test fails if the call does not
        // write it.
        bool changed = !c.changed;
        // The success result is left aside because the last record reports a change although it
        // cannot be stored.
        ref.ReadFromStream(&s, &changed);
        EXPECT_EQ(changed, c.changed);
    }
    EXPECT_EQ(var, 6);
}
