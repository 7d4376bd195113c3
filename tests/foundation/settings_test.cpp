/*
 * Exercises the settings registry from both ends: it saves bound variables and compares the exact
 * bytes, and it loads files that were saved, hand-built, cut short or altered and looks at what
 * the variables hold afterwards. The round-trip tests go through one device tree, saved from
 * sample values and loaded over sentinel values, so a load's progress can be read off the
 * variables. The hand-built files come from a small record writer that shares the registry's
 * record constants and string writer. A recurring theme is that a load assigns keys as it goes, so
 * a failing load may already have changed variables. Section loaders and done handlers are plain
 * functions that get their state through a context pointer or a file-level list, which has to be
 * cleared before each use.
 */
#include "foundation/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"

using namespace common;

namespace {

// Copies the whole buffer from its start whatever the stream position is, so it can be called
// right after a Save without seeking first.
std::vector<u8> Contents(CMemoryStream& s) {
    return std::vector<u8>(s.GetBuffer(), s.GetBuffer() + s.GetSize());
}

// A readable stream over a copy of bytes.
struct Input {
    explicit Input(std::vector<u8> data) : bytes(std::move(data)) {
        stream.Create(0, -1);
        // An empty vector's data pointer may be null, so nothing is written for it and the stream
        // simply stays empty.
        if (!bytes.empty()) stream.Write(bytes.data(), static_cast<i64>(bytes.size()));
        // Writing leaves the position at the end, so without the rewind a Load would find nothing
        // to read.
        stream.Seek(0);
    }
    std::vector<u8> bytes;
    CMemoryStream stream;
};

// Writes settings records by hand, for layouts Save never produces.
class Builder {
public:
    // The caller is responsible for balance: one Body for the outermost level, then one End for
    // each Section and a last one for the outermost body. Leaving a call out is how the tests make
    // broken files.
    Builder() { s_.Create(0, -1); }
    Builder& Raw(std::vector<u8> bytes) {
        s_.Write(bytes.data(), static_cast<i64>(bytes.size()));
        return *this;
    }
    // The start of a body: two bytes of version, then two bytes giving the length of extra data to
    // pass over, low byte first. All zero means version 0 with no extra bytes.
    Builder& Body() { return Raw({0, 0, 0, 0}); }
    // set gives the value its type and content.
    template <typename Set>
    Builder& Key(const char* key, Set set) {
        CVariant value;
        set(value);
        Raw({CSettingsRegistry::kRecordKey});
        StreamWriteString(s_, CNarrowString(key));
        value.WriteToStream(&s_);
        return *this;
    }
    Builder& Section(const char* name) {
        Raw({CSettingsRegistry::kRecordSection});
        StreamWriteString(s_, CNarrowString(name));
        // A nested section has the same layout as the outermost level, so its name is followed by
        // a body start of its own.
        return Body();
    }
    Builder& End() { return Raw({CSettingsRegistry::kRecordEnd}); }
    std::vector<u8> Bytes() { return Contents(s_); }

private:
    CMemoryStream s_;
};

// These return setters for Key, which runs them at once. Text captures just the pointer, so its
// string must live until Key has returned; a literal does.
auto U8(u8 v) { return [v](CVariant& x) { x.SetU8(v); }; }
auto S32(i32 v) { return [v](CVariant& x) { x.SetS32(v); }; }
auto Text(const char* v) { return [v](CVariant& x) { x.SetString(CNarrowString(v)); }; }

// The variables of a small device tree: root options, a device "dev" with a
// nested "deep" section, and a device "aux".
struct Vars {
    CNarrowString path;
    i32 speed;
    bool fast;
    u8 drive;
    CWideString title;
    u16 port;
    u64 big;
    i32 irq;
    bool on;
    u8 level;

    // Each value here differs from the one in Sample. LoadState depends on that to tell an
    // untouched variable from a loaded one.
    static Vars Sentinel() {
        return {CNarrowString("-"), -99, false, 99, CWideString(u"-"), 99, 99, -99, false, 99};
    }
    static Vars Sample() {
        return {CNarrowString("C:\\disk.img"), -123456, true, 2, CWideString(u"t\u0416tle"),
                0x3F8, 0x123456789ABCDEFull, 7, true, 200};
    }
};

// Tree doesn't delete the three child pointers. Build hands them over with AddSubsection, and they
// stay here just so that tests can reach them.
struct Tree {
    CSettingsRegistry root;
    CSettingsRegistry* dev = nullptr;
    CSettingsRegistry* deep = nullptr;
    CSettingsRegistry* aux = nullptr;
};

// The loader is a static function with no registry of its own, so the registry passes itself as
// the context. Each level needs this call, because "dev" has a nested section to load just as the
// root has.
void UseRegistered(CSettingsRegistry& r) {
    r.SetSectionLoader(&CSettingsRegistry::LoadRegisteredSubsection);
    r.SetContext(&r);
}

// The registries keep the addresses of the fields in v, so v must live as long as t is used. The
// function returns void because the ASSERT macros need that, and a failed one leaves Build but not
// the calling test. Keys are bound out of sorted order on purpose for the file order to matter:
// "path" is bound first but saved after "drive" and "fast".
void Build(Tree& t, Vars& v) {
    t.root.BindString("path", &v.path);
    t.root.BindInt32("speed", &v.speed);
    t.root.BindBool("fast", &v.fast);
    t.root.BindUInt8("drive", &v.drive);
    // AddEntry creates an entry that has no type yet. Bind must follow, since Save refuses an
    // untyped entry.
    t.root.AddEntry("title")->Bind(&v.title, kVariantString);
    t.root.AddEntry("port")->Bind(&v.port, kVariantU16);
    t.dev = new CSettingsRegistry;
    t.deep = new CSettingsRegistry;
    t.aux = new CSettingsRegistry;
    t.dev->BindInt32("irq", &v.irq);
    t.dev->BindBool("on", &v.on);
    t.deep->BindUInt8("level", &v.level);
    t.aux->AddEntry("big")->Bind(&v.big, kVariantU64);
    ASSERT_TRUE(t.dev->AddSubsection("deep", t.deep));
    ASSERT_TRUE(t.root.AddSubsection("dev", t.dev));
    ASSERT_TRUE(t.root.AddSubsection("aux", t.aux));
    UseRegistered(t.root);
    UseRegistered(*t.dev);
    UseRegistered(*t.deep);
    UseRegistered(*t.aux);
}

std::vector<u8> SavedSample(const char* header = "ZANINI", const char* trailer = nullptr) {
    Vars v = Vars::Sample();
    Tree t;
    Build(t, v);
    CMemoryStream s;
    s.Create(0, -1);
    // EXPECT is used because ASSERT can't appear in a function that returns a value. A failed save
    // still returns the bytes written so far.
    EXPECT_TRUE(t.root.Save(&s, header, trailer));
    return Contents(s);
}

// For each variable in the order the file holds it: 0 untouched, 1 loaded.
// Anything else (a value that is neither) is -1.
std::vector<int> LoadState(const Vars& v) {
    const Vars s = Vars::Sentinel(), f = Vars::Sample();
    // The sample value is tested first, then the sentinel. A speed of -123456 gives 1, -99 gives
    // 0, and anything else gives -1, which would mean a partly assigned value. The two bools can't
    // give -1, as sentinel and sample cover both their values.
    auto pick = [](bool isSentinel, bool isFinal) { return isFinal ? 1 : isSentinel ? 0 : -1; };
    // Keys byte-wise sorted within a section; subsections after the keys,
    // sorted by name: aux before dev.
    return {
        pick(v.drive == s.drive, v.drive == f.drive),
        pick(v.fast == s.fast, v.fast == f.fast),
        pick(v.path.CompareString(s.path) == 0, v.path.CompareString(f.path) == 0),
        pick(v.port == s.port, v.port == f.port),
        pick(v.speed == s.speed, v.speed == f.speed),
        pick(v.title.CompareString(s.title) == 0, v.title.CompareString(f.title) == 0),
        pick(v.big == s.big, v.big == f.big),
        pick(v.irq == s.irq, v.irq == f.irq),
        pick(v.on == s.on, v.on == f.on),
        pick(v.level == s.level, v.level == f.level),
    };
}

// Shared by all tests that use RecordDone, so each must clear it before loading or it would see
// calls from an earlier test.
std::vector<std::string> g_doneCalls;

// The name is null when the registry being loaded has itself finished, and is the section's name
// when one of its subsections has.
bool RecordDone(void*, const CNarrowString* name) {
    g_doneCalls.push_back(name ? name->str() : "<null>");
    return true;
}

}  // namespace

TEST(Settings, EmptyRegistryFormat) {
    CSettingsRegistry r;
    CMemoryStream s;
    ASSERT_TRUE(s.Create(0, -1));
    ASSERT_TRUE(r.Save(&s, "ZANINI", ""));
    // The header is written as bare characters without a length or terminator, then comes the
    // four-byte body start and the end byte. The empty trailer adds nothing.
    const std::vector<u8> expected = {'Z', 'A', 'N', 'I', 'N', 'I', 0, 0, 0, 0, 0xFF};
    EXPECT_EQ(Contents(s), expected);

    g_doneCalls.clear();
    r.SetSectionDoneHandler(&RecordDone);
    ASSERT_TRUE(s.Seek(0));
    EXPECT_TRUE(r.Load(&s, "ZANINI", nullptr));
    EXPECT_EQ(g_doneCalls, std::vector<std::string>{"<null>"});
}

TEST(Settings, SavesKeysInByteOrderThenSubsections) {
    u8 lower = 5;
    bool flag = true;
    CSettingsRegistry r;
    auto* sub = new CSettingsRegistry;
    // The subsection is attached before any key is bound and filled only afterwards. The file must
    // still hold the keys first, so the order comes from Save and not from the calls.
    ASSERT_TRUE(r.AddSubsection("s", sub));
    sub->BindBool("b", &flag);
    r.BindUInt8("a", &lower);
    i32 upper = -2;
    r.BindInt32("B", &upper);  // 'B' sorts before 'a'
    CMemoryStream s;
    ASSERT_TRUE(s.Create(0, -1));
    ASSERT_TRUE(r.Save(&s, nullptr, "T"));
    // The null header writes nothing, so the body start comes first. The value -2 is stored low
    // byte first as FE FF FF FF. Of the three 0xFF bytes before 'T', the first belongs to the
    // bool's value, the second ends section "s" and the third ends the outermost body.
    const std::vector<u8> expected = {
        0, 0, 0, 0,
        0x01, 0x81, 0x80, 0x01, 0x00, 'B', 0x07, 0x34, 0xFE, 0xFF, 0xFF, 0xFF,
        0x01, 0x81, 0x80, 0x01, 0x00, 'a', 0x00, 0x11, 0x05,
        0x80, 0x81, 0x80, 0x01, 0x00, 's',
        0, 0, 0, 0, 0x01, 0x81, 0x80, 0x01, 0x00, 'b', 0x04, 0x40, 0xFF, 0xFF,
        0xFF, 'T',
    };
    EXPECT_EQ(Contents(s), expected);
}

// The walk a listing of the keys takes: keys in the saved order with their
// variables, then the subsections.
TEST(Settings, EntriesAndSubsectionsAreVisitedInTheSavedOrder) {
    u8 lower = 5;
    i32 upper = -2;
    CSettingsRegistry r;
    auto* sub = new CSettingsRegistry;
    ASSERT_TRUE(r.AddSubsection("s", sub));
    r.BindUInt8("a", &lower);
    r.BindInt32("B", &upper);
    // Holds the addresses of the bound variables, so the comparison proves which variable an entry
    // is tied to and not merely that the values agree.
    std::vector<std::pair<std::string, const void*>> keys;
    r.ForEachEntry(
        [&](const CNarrowString& key, CVariantRef* entry) { keys.emplace_back(key.c_str(), entry->GetVariable()); });
    const std::vector<std::pair<std::string, const void*>> expected = {{"B", &upper}, {"a", &lower}};
    EXPECT_EQ(keys, expected);
    std::vector<CSettingsRegistry*> sections;
    r.ForEachSubsection([&](const CNarrowString& name, CSettingsRegistry* section) {
        EXPECT_STREQ(name.c_str(), "s");
        sections.push_back(section);
    });
    EXPECT_EQ(sections, std::vector<CSettingsRegistry*>{sub});
}

TEST(Settings, NestedTreeRoundTripsIntoFreshVariables) {
    Input in(SavedSample());
    Vars v = Vars::Sentinel();
    Tree t;
    Build(t, v);
    ASSERT_TRUE(t.root.Load(&in.stream, "ZANINI", nullptr));
    // Load must consume the file exactly, so that a caller can keep other data after it in the
    // same stream.
    EXPECT_EQ(in.stream.GetPosition(), in.stream.GetSize());
    // The parentheses matter: this is ten ones, while braces would make a vector of the two
    // numbers 10 and 1.
    EXPECT_EQ(LoadState(v), std::vector<int>(10, 1));
}

TEST(Settings, TruncatedFileIsRefusedAndLoadsOnlyWhatCameWhole) {
    const std::vector<u8> full = SavedSample();
    // Tries each proper prefix, from the empty file up to one that lacks just the last end byte.
    // That last one holds all the values and must still be refused.
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        Input in(std::vector<u8>(full.begin(), full.begin() + static_cast<long>(cut)));
        Vars v = Vars::Sentinel();
        Tree t;
        Build(t, v);
        EXPECT_FALSE(t.root.Load(&in.stream, "ZANINI", nullptr));
        // Keys are assigned one by one as they are read: the loaded ones are
        // a prefix of the file's order and each holds its saved value.
        const std::vector<int> state = LoadState(v);
        // Once one variable is untouched, all later ones in file order must be too. A state such
        // as 1, 1, 0, 0 passes, while 1, 0, 1 would mean that a key was skipped and a later one
        // loaded.
        bool seenUntouched = false;
        for (int x : state) {
            ASSERT_NE(x, -1);
            if (x == 0) seenUntouched = true;
            if (seenUntouched) {
                EXPECT_EQ(x, 0);
            }
        }
    }
}

TEST(Settings, CorruptedFileNeverCrashes) {
    const std::vector<u8> full = SavedSample();
    for (std::size_t i = 0; i < full.size(); ++i) {
        // Flips the lowest bit, the highest bit and all bits of one byte at a time, to reach small
        // changes as well as large jumps in lengths and record bytes.
        for (u8 mask : {0x01, 0x80, 0xFF}) {
            std::vector<u8> bytes = full;
            bytes[i] ^= mask;
            Input in(bytes);
            Vars v = Vars::Sentinel();
            Tree t;
            Build(t, v);
            // The result is checked just for the first eight bytes, six of header and two of
            // version. Further on a flipped bit may fall inside a value and leave a well-formed
            // file, so either result is acceptable there.
            const bool ok = t.root.Load(&in.stream, "ZANINI", nullptr);
            // A broken header or version word is refused before any key.
            if (i < 8) {
                EXPECT_FALSE(ok) << i;
                EXPECT_EQ(LoadState(v), std::vector<int>(10, 0)) << i;
            }
        }
    }
}

TEST(Settings, HeaderVersionAndExtraBytes) {
    struct Case {
        const char* what;
        std::vector<u8> bytes;
        bool ok;
        // What "k" holds after the load, where -1 means it was not assigned. In the case without
        // an end byte the load fails and yet leaves 4, because the key was complete before the
        // data ran out.
        i32 after;
    };
    const Case cases[] = {
        {"plain", Builder().Body().Key("k", S32(4)).End().Bytes(), true, 4},
        {"version 1", Builder().Raw({1, 0, 0, 0}).Key("k", S32(4)).End().Bytes(), false, -1},
        {"three extra bytes", Builder().Raw({0, 0, 3, 0, 0xEE, 0xEE, 0xEE}).Key("k", S32(4)).End().Bytes(),
         true, 4},
        {"extra length past the end", Builder().Raw({0, 0, 0xFF, 0xFF, 0x01, 0xFF}).Bytes(), false, -1},
        {"unknown record byte", Builder().Body().Raw({0x02}).End().Bytes(), false, -1},
        {"no end byte", Builder().Body().Key("k", S32(4)).Bytes(), false, 4},
        {"empty", {}, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        i32 k = -1;
        CSettingsRegistry r;
        r.BindInt32("k", &k);
        Input in(c.bytes);
        EXPECT_EQ(r.Load(&in.stream), c.ok);
        EXPECT_EQ(k, c.after);
    }

    // A wrong header leaves everything untouched.
    i32 k = -1;
    CSettingsRegistry r;
    r.BindInt32("k", &k);
    Input in(Builder().Raw({'Z', 'A', 'N', 'I', 'N', 'X'}).Body().Key("k", S32(4)).End().Bytes());
    EXPECT_FALSE(r.Load(&in.stream, "ZANINI", nullptr));
    EXPECT_EQ(k, -1);
}

TEST(Settings, ValuesThatDoNotFitAndUnknownKeysAreNotFailures) {
    u8 drive = 3;
    i32 speed = 1;
    CSettingsRegistry r;
    r.BindUInt8("drive", &drive);
    r.BindInt32("speed", &speed);
    // The types in the file differ from the bound ones on purpose. A value that doesn't fit is
    // passed over and the variable keeps what it had, and the load goes on to the next key.
    Input in(Builder()
                 .Body()
                 .Key("drive", S32(-1))
                 .Key("other", Text("hello"))
                 .Key("speed", U8(9))
                 .End()
                 .Bytes());
    bool changed = false;
    EXPECT_TRUE(r.Load(&in.stream, &changed, nullptr, nullptr));
    EXPECT_EQ(drive, 3);  // -1 does not fit a u8
    EXPECT_EQ(speed, 9);  // a u8 fits an s32
    // The step of speed from 1 to 9 is enough to set this.
    EXPECT_TRUE(changed);
}

// Load only ever raises the flag, so one flag can collect changes over several loads. The caller
// must therefore set it to false before the first one.
TEST(Settings, ChangeFlagIsSetNeverCleared) {
    struct Case {
        const char* what;
        i32 stored;
        bool before;
        bool after;
    };
    const Case cases[] = {
        {"same value", 5, false, false},
        {"other value", 6, false, true},
        {"same value, flag already set", 5, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        i32 var = 5;
        CSettingsRegistry r;
        r.BindInt32("v", &var);
        Input in(Builder().Body().Key("v", S32(c.stored)).End().Bytes());
        bool changed = c.before;
        EXPECT_TRUE(r.Load(&in.stream, &changed, nullptr, nullptr));
        EXPECT_EQ(changed, c.after);
        EXPECT_EQ(var, c.stored);
    }
}

TEST(Settings, BindingRules) {
    i32 first = 0, second = 0;
    CSettingsRegistry r;
    // The refused null binding must not reserve the name, or the valid binding of "k" just below
    // would fail as a duplicate.
    EXPECT_EQ(r.BindInt32("k", nullptr), nullptr);
    CVariantRef* entry = r.BindInt32("k", &first);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetType(), kVariantS32);
    // A duplicate is refused and does not replace the first binding: the entry still points at
    // first, as the checks below confirm.
    EXPECT_EQ(r.BindInt32("k", &second), nullptr);
    EXPECT_EQ(r.AddEntry("k"), nullptr);
    EXPECT_EQ(r.GetEntry("k"), entry);
    EXPECT_EQ(entry->GetVariable(), &first);
    EXPECT_EQ(r.GetEntryCount(), 1);
}

TEST(Settings, SaveStopsAtAnUntypedEntry) {
    CSettingsRegistry r;
    ASSERT_NE(r.AddEntry("x"), nullptr);
    CMemoryStream s;
    ASSERT_TRUE(s.Create(0, -1));
    EXPECT_FALSE(r.Save(&s));
    // Save writes as it goes, so the record byte, the key name and two bytes for the empty value
    // are already in the stream when it gives up. No end byte follows, so a caller must discard
    // the output when Save returns false.
    const std::vector<u8> expected = {0, 0, 0, 0, 0x01, 0x81, 0x80, 0x01, 0x00, 'x', 0x00, 0x00};
    EXPECT_EQ(Contents(s), expected);
}

TEST(Settings, TrailerMismatchFailsAfterTheKeysWereAssigned) {
    Vars v = Vars::Sentinel();
    Tree t;
    Build(t, v);
    Input in(SavedSample("ZANINI", "END"));
    EXPECT_FALSE(t.root.Load(&in.stream, "ZANINI", "ENX"));
    // The trailer comes after the last end byte, so by the time it is compared all ten variables
    // have been assigned, and nothing is rolled back.
    EXPECT_EQ(LoadState(v), std::vector<int>(10, 1));
}

namespace {

// Reads the first key of a section and then gives up.
bool PartialLoader(void*, CStream* stream, const CNarrowString*, bool*) {
    u8 record;
    stream->Read(&record, 1);
    return false;
}

}  // namespace

TEST(Settings, SubsectionsNobodyLoadsAreSkippedWhole) {
    // An unknown section with nested sections, then keys after it.
    const std::vector<u8> bytes = Builder()
                                      .Body()
                                      .Key("a", S32(1))
                                      .Section("unknown")
                                      .Key("a", S32(50))
                                      .Section("inner")
                                      .Key("a", S32(60))
                                      .End()
                                      .End()
                                      .Key("b", S32(2))
                                      .Section("second")
                                      .End()
                                      .End()
                                      .Bytes();
    // Runs once with no loader and once with one that fails partway, and both must give the same
    // result. Reading on from where the failed loader stopped would take bytes inside "unknown"
    // for records of the outer level.
    for (bool partial : {false, true}) {
        SCOPED_TRACE(partial);
        i32 a = 0, b = 0;
        CSettingsRegistry r;
        r.BindInt32("a", &a);
        r.BindInt32("b", &b);
        if (partial) r.SetSectionLoader(&PartialLoader);
        r.SetSectionDoneHandler(&RecordDone);
        g_doneCalls.clear();
        Input in(bytes);
        EXPECT_TRUE(r.Load(&in.stream));
        // The skipped sections hold "a" as well, with 50 and 60. Either number here would mean
        // that a nested key had leaked into the outer registry.
        EXPECT_EQ(a, 1);
        EXPECT_EQ(b, 2);
        // The handler is told about skipped sections too, but "inner" is missing because it is
        // passed over as part of "unknown". The null name comes last, once the registry itself is
        // done.
        EXPECT_EQ(g_doneCalls, (std::vector<std::string>{"unknown", "second", "<null>"}));
    }
}

namespace {

// A done handler that validates like a device: "a" above 9 falls back to 0.
// It notes what it saw of the section.
struct Validation {
    i32 a = 0;
    int calls = 0;
    i32 seen = -1;
};

bool ClampDone(void* context, const CNarrowString* name) {
    auto* v = static_cast<Validation*>(context);
    // Calls for named subsections are accepted unseen and not counted. Validation waits for the
    // null name, when no more keys can arrive to change "a".
    if (name) return true;
    ++v->calls;
    v->seen = v->a;
    if (v->a <= 9) return true;
    v->a = 0;
    // Returning false after a correction makes the load fail, even though "a" now holds a usable
    // value. With 12 in the file, seen is 12, "a" ends as 0 and Load returns false.
    return false;
}

}  // namespace

TEST(Settings, EveryKeyReadIsValidatedOnce) {
    struct Case {
        const char* what;
        std::vector<u8> bytes;
        const char* trailer;
        bool result;
        i32 seen;  // what validation saw of "a"
        i32 a;     // what "a" holds afterwards
    } cases[] = {
        {"in range", Builder().Body().Key("a", S32(5)).End().Bytes(), nullptr, true, 5, 5},
        {"before a subsection", Builder().Body().Key("a", S32(12)).Section("s").End().End().Bytes(), nullptr, false,
         12, 0},
        {"after a subsection", Builder().Body().Section("s").End().Key("a", S32(12)).End().Bytes(), nullptr, false,
         12, 0},
        {"in range after a subsection",
         Builder().Body().Key("a", S32(12)).Section("s").End().Key("a", S32(3)).End().Bytes(), nullptr, true, 3, 3},
        {"before an unknown record", Builder().Body().Key("a", S32(12)).Raw({0x02}).Bytes(), nullptr, false, 12, 0},
        {"before a cut key record", Builder().Body().Key("a", S32(12)).Raw({0x01, 0x81}).Bytes(), nullptr, false, 12,
         0},
        {"before a wrong trailer", Builder().Body().Key("a", S32(12)).End().Raw({'X'}).Bytes(), "END", false, 12, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Validation v;
        CSettingsRegistry r;
        r.BindInt32("a", &v.a);
        r.SetContext(&v);
        r.SetSectionDoneHandler(&ClampDone);
        Input in(c.bytes);
        EXPECT_EQ(r.Load(&in.stream, nullptr, c.trailer), c.result);
        // The count must be one even when the load breaks off at a bad record or trailer, since
        // keys read before that point are already assigned and need validating. It must also not
        // be two when a subsection splits the keys: with 12 before it and 3 after it, validation
        // sees just the 3.
        EXPECT_EQ(v.calls, 1);
        EXPECT_EQ(v.seen, c.seen);
        EXPECT_EQ(v.a, c.a);
    }
}

namespace {

// Accepts named sections and refuses the final call with the null name, so the failure can't come
// from a subsection.
bool RefuseDone(void*, const CNarrowString* name) { return name != nullptr; }

}  // namespace

TEST(Settings, SectionDoneHandlerCanFailTheLoad) {
    for (bool withSection : {false, true}) {
        Builder b;
        b.Body();
        if (withSection) b.Section("s").End();
        CSettingsRegistry r;
        r.SetSectionDoneHandler(&RefuseDone);
        Input in(b.End().Bytes());
        EXPECT_FALSE(r.Load(&in.stream)) << withSection;
    }
}

namespace {

// Nests count sections, each named "n", inside one body.
std::vector<u8> Nested(int count) {
    std::vector<u8> bytes = {0, 0, 0, 0};
    const std::vector<u8> open = {0x80, 0x81, 0x80, 0x01, 0x00, 'n', 0, 0, 0, 0};
    bytes.reserve(bytes.size() + static_cast<std::size_t>(count) * (open.size() + 1) + 1);
    for (int i = 0; i < count; ++i) bytes.insert(bytes.end(), open.begin(), open.end());
    bytes.insert(bytes.end(), static_cast<std::size_t>(count) + 1, 0xFF);
    return bytes;
}

// A loader that loads every section into a temporary registry with itself
// as loader: nesting reached through callbacks counts too.
bool RecursiveLoader(void*, CStream* stream, const CNarrowString*, bool* changed) {
    // Each level uses a new registry, so a depth count kept in one registry alone would start
    // again at every section and never reach the limit.
    CSettingsRegistry r;
    r.SetSectionLoader(&RecursiveLoader);
    return r.Load(stream, changed, nullptr, nullptr);
}

}  // namespace

TEST(Settings, NestingDepthIsCapped) {
    const int limit = CSettingsRegistry::kMaxDepth;  // bodies, counting the outermost
    struct Case {
        int sections;
        bool ok;
    };
    // The outermost body counts as one, so limit - 1 sections make exactly the permitted number of
    // bodies and one section more is refused. The 200000 case checks that the descent itself stops
    // at the limit, as recursing through all of it could exhaust the stack.
    const Case cases[] = {{limit - 1, true}, {limit, false}, {200000, false}};
    for (bool viaLoader : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.sections << (viaLoader ? " via loader" : ""));
            CSettingsRegistry r;
            if (viaLoader) r.SetSectionLoader(&RecursiveLoader);
            Input in(Nested(c.sections));
            EXPECT_EQ(r.Load(&in.stream), c.ok);
            // A refused load leaves nothing behind for the next one.
            Input again(Nested(1));
            // The same registry is used again, so the depth must be restored on the failing path
            // as well as on success.
            EXPECT_TRUE(r.Load(&again.stream));
        }
    }
}

TEST(Settings, SubsectionHasOneOwner) {
    CSettingsRegistry root;
    auto* child = new CSettingsRegistry;
    auto* grandchild = new CSettingsRegistry;
    EXPECT_FALSE(root.AddSubsection("x", nullptr));
    ASSERT_TRUE(root.AddSubsection("child", child));
    ASSERT_TRUE(child->AddSubsection("grand", grandchild));

    CSettingsRegistry other;
    auto* spare = new CSettingsRegistry;
    struct Case {
        const char* what;
        CSettingsRegistry* parent;
        const char* name;
        CSettingsRegistry* section;
    };
    // The root has no owner, so for "its own owner" a check for an existing owner isn't enough.
    // AddSubsection has to notice that grandchild already lies below root, or the two would own
    // each other in a loop.
    const Case refused[] = {
        {"name taken", &root, "child", spare},
        {"already owned here", &root, "again", child},
        {"owned by another registry", &other, "child", child},
        {"itself", &root, "self", &root},
        {"its own owner", grandchild, "up", &root},
        {"a cycle through a child", grandchild, "up", child},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.parent->AddSubsection(c.name, c.section));
    }
    EXPECT_EQ(root.GetSubsectionCount(), 1);
    EXPECT_EQ(other.GetSubsectionCount(), 0);
    // A refused call must leave the section with the caller. This one was turned down above as
    // "name taken", and it has to be still alive and free to be added here.
    EXPECT_TRUE(other.AddSubsection("spare", spare));

    // Deleting a subsection by hand takes it out of its owner.
    delete child;
    EXPECT_EQ(root.GetSubsection("child"), nullptr);
    EXPECT_EQ(root.GetSubsectionCount(), 0);
}
