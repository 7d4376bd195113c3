#include "framework/emu_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "framework/console.h"

namespace {

using common::CMemoryStream;
using common::CNarrowString;
using common::CStateArchive;

// Records calls into a shared log and answers a chosen start value.
class CProbe : public emu::CEmuObjectGroup {
public:
    CProbe(std::vector<std::string>* log, int startValue = 0, bool startOk = true)
        : log_(log), startValue_(startValue), startOk_(startOk) {}
    bool Start(int* value) override {
        log_->push_back("start " + std::string(GetName().c_str()));
        *value = startValue_;
        return startOk_ && CEmuObjectGroup::Start(value);
    }
    void Stop() override {
        CEmuObjectGroup::Stop();
        log_->push_back("stop " + std::string(GetName().c_str()));
    }
    bool SaveState(CStateArchive* archive) override { return archive->WriteU32(field, CNarrowString("FLD")); }
    bool LoadState(CStateArchive* archive, void*) override { return archive->ReadU32(field, CNarrowString("FLD")); }

    u32 field = 0;

private:
    std::vector<std::string>* log_;
    int startValue_;
    bool startOk_;
};

TEST(EmuObject, StartTakesMaximumAndStopsInReverse) {
    struct Case {
        int initial, expected;
    } cases[] = {{4, 7}, {9, 9}};
    for (const Case& c : cases) {
        std::vector<std::string> log;
        emu::CEmuObjectGroup root;
        root.AddChild(new CProbe(&log, 3), "A");
        root.AddChild(new CProbe(&log, 7), "B");
        root.AddChild(new CProbe(&log, 5), "C");
        int value = c.initial;
        EXPECT_TRUE(root.Start(&value));
        EXPECT_EQ(value, c.expected);
        root.Stop();
        EXPECT_EQ(log, (std::vector<std::string>{"start A", "start B", "start C", "stop C", "stop B", "stop A"}));
    }
    emu::CEmuObjectGroup empty;
    int value = 4;
    EXPECT_TRUE(empty.Start(&value));
    EXPECT_EQ(value, 4);
}

TEST(EmuObject, FailedStartStopsLaterSiblingsAndDisabledAreSkipped) {
    std::vector<std::string> log;
    emu::CEmuObjectGroup root;
    root.AddChild(new CProbe(&log), "A");
    auto* off = new CProbe(&log);
    off->SetEnabled(false);
    root.AddChild(off, "OFF");
    root.AddChild(new CProbe(&log, 0, false), "B");
    root.AddChild(new CProbe(&log), "C");
    int value = 0;
    EXPECT_FALSE(root.Start(&value));
    EXPECT_EQ(log, (std::vector<std::string>{"start A", "start B"}));
}

TEST(EmuObject, OwnershipIsSingle) {
    std::vector<std::string> log;
    emu::CEmuObjectGroup first, second;
    auto* child = new CProbe(&log);
    EXPECT_TRUE(first.AddChild(child, "X", "cap"));
    EXPECT_EQ(child->GetCaption().str(), "cap");
    EXPECT_FALSE(second.AddChild(child));
    EXPECT_FALSE(first.AddChild(child));
    EXPECT_FALSE(first.AddChild(nullptr));
    EXPECT_FALSE(child->AddChild(&first));  // would make a cycle
    EXPECT_FALSE(first.AddChild(&first));
    EXPECT_EQ(first.GetChildCount(), 1);
    EXPECT_EQ(second.GetChildCount(), 0);
    EXPECT_EQ(first.FindChild("X"), child);
    EXPECT_EQ(first.FindChild("x"), nullptr);
    delete child;  // detaches itself
    EXPECT_EQ(first.GetChildCount(), 0);
}

TEST(EmuObject, NamesAndQualifiedNames) {
    std::vector<std::string> log;
    emu::CEmuObjectGroup root;
    root.SetName("ROOT");
    auto* group = new CProbe(&log);
    auto* leaf = new CProbe(&log);
    root.AddChild(group, "GRP");
    group->AddChild(leaf, "LEAF");
    CNarrowString q;
    leaf->GetQualifiedName(q);
    EXPECT_EQ(q.str(), "LEAF.GRP");
    group->GetQualifiedName(q);
    EXPECT_EQ(q.str(), "GRP");
    root.GetQualifiedName(q);
    EXPECT_EQ(q.str(), "ROOT");

    auto* twin = new CProbe(&log);
    auto* unnamed = new CProbe(&log);
    group->AddChild(unnamed);
    root.AddChild(twin, "LEAF");
    EXPECT_EQ(root.CheckNames(false, true), twin);
    EXPECT_EQ(root.CheckNames(true, true), unnamed);
    EXPECT_EQ(root.CheckNames(true, false), unnamed);
    EXPECT_EQ(root.CheckNames(false, false), nullptr);

    group->SetEnabled(false);
    EXPECT_TRUE(leaf->IsEnabled(false));
    EXPECT_FALSE(leaf->IsEnabled(true));
}

TEST(EmuObject, PrintsThroughConsole) {
    common::CConsole console;
    emu::CEmuObjectGroup root;
    auto* child = new emu::CEmuObjectGroup;
    root.AddChild(child, "C");
    root.SetConsole(&console);
    child->Print("%s %d", "a", 5);
    child->Print("%s", "");
    child->PrintTitle("%s", "");
    child->PrintError("%s", "");
    child->PrintTitle("t");
    child->PrintError("e%d", 1);
    ASSERT_EQ(console.GetLineCount(), 4);
    CNarrowString text;
    u32 colour = 0;
    const std::pair<const char*, u32> expected[] = {
        {"a 5", 0xFFC8C8C8}, {"", 0xFFC8C8C8}, {"t", 0xFF32C832}, {"e1", 0xFFFF3C3C}};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(console.GetLine(i, &text, &colour));
        EXPECT_EQ(text.str(), expected[i].first);
        EXPECT_EQ(colour, expected[i].second);
    }
}

// Builds ROOT { A { A1 }, B } with FLD fields.
struct Tree {
    std::vector<std::string> log;
    emu::CEmuObjectGroup root;
    CProbe* a;
    CProbe* a1;
    CProbe* b;
    Tree() {
        root.SetName("ROOT");
        a = new CProbe(&log);
        a1 = new CProbe(&log);
        b = new CProbe(&log);
        root.AddChild(a, "A");
        a->AddChild(a1, "A1");
        root.AddChild(b, "B");
    }
};

std::vector<u8> SaveTree(emu::CEmuObject& root) {
    CMemoryStream stream;
    stream.Create(0, -1);
    CStateArchive archive(&stream);
    EXPECT_TRUE(root.SaveTree(&archive));
    const u8* data = stream.GetBuffer();
    return std::vector<u8>(data, data + stream.GetSize());
}

bool LoadTree(emu::CEmuObject& root, std::vector<u8> bytes) {
    CMemoryStream stream;
    stream.Attach(bytes.data(), static_cast<i64>(bytes.size()));
    CStateArchive archive(&stream);
    return root.LoadTree(&archive, nullptr);
}

TEST(EmuObject, TreeStateRoundTrip) {
    Tree saved;
    saved.a->field = 11;
    saved.a1->field = 22;
    saved.b->field = 33;
    std::vector<u8> bytes = SaveTree(saved.root);

    Tree fresh;
    ASSERT_TRUE(LoadTree(fresh.root, bytes));
    EXPECT_EQ(fresh.a->field, 11u);
    EXPECT_EQ(fresh.a1->field, 22u);
    EXPECT_EQ(fresh.b->field, 33u);
    EXPECT_EQ(SaveTree(fresh.root), bytes);
}

TEST(EmuObject, EmptyGroupSectionBytes) {
    emu::CEmuObjectGroup group;
    group.SetName("_DEV");
    const std::vector<u8> expected = {0xF0, 0x81, 0x85, 0x04, 0x00, '_',  'D',  'E',  'V',  0xF8, 0x81, 0x85,
                                      0x04, 0x00, '_',  'V',  'E',  'R',  0x00, 0x00, 0xF8, 0x81, 0x84, 0x05,
                                      0x00, '_',  'E',  'N',  'B',  'L',  0x40, 0x01, 0xFF, 0x81, 0x85, 0x04,
                                      0x00, '_',  'D',  'E',  'V'};
    EXPECT_EQ(SaveTree(group), expected);
}

TEST(EmuObject, MismatchedTreesFailToLoad) {
    Tree saved;
    std::vector<u8> bytes = SaveTree(saved.root);

    Tree disabled;
    disabled.a->SetEnabled(false);
    EXPECT_FALSE(LoadTree(disabled.root, bytes));

    Tree renamed;
    renamed.b->SetName("b");
    EXPECT_FALSE(LoadTree(renamed.root, bytes));

    // "_VER" of the root section holds 1.
    std::vector<u8> versioned = bytes;
    versioned[18] = 1;
    Tree fresh;
    EXPECT_FALSE(LoadTree(fresh.root, versioned));

    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        Tree t;
        EXPECT_FALSE(LoadTree(t.root, std::vector<u8>(bytes.begin(), bytes.begin() + cut)));
    }
}

}  // namespace
