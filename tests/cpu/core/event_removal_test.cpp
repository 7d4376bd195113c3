// Removing the CPU's own events by owner and name, outside and inside the
// run of the list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu_fixture.h"
#include "framework/emu_object.h"

namespace {

class COwner : public emu::CEmuObject {
public:
    // Fires: counts, then removes what the owner asked for.
    static bool Fire(void* context, i32*, u64*, emu::CCpuInterface* cpu) {
        auto* self = static_cast<COwner*>(static_cast<emu::CEmuObject*>(context));
        ++self->fired;
        for (const std::string& name : self->removeOnFire) cpu->RemoveEvents(self, name.c_str());
        return true;
    }
    int fired = 0;
    std::vector<std::string> removeOnFire;
};

class EventRemovalTest : public CpuFixture {
protected:
    void SetUp() override {
        CpuFixture::SetUp();
        CpuBaseCycles = 0;
    }
    void TearDown() override { CpuBaseCycles = 0; }
    void Arm(COwner* owner, const char* name, i32 cycles = 1000) {
        ASSERT_TRUE(cpu.AddEvent(cycles, &COwner::Fire, static_cast<emu::CEmuObject*>(owner), name, 0));
    }
    // "owner:name" per listed event, owners a and b.
    std::vector<std::string> Listed() const {
        std::vector<std::string> out;
        for (const auto* e = cpu.GetFirstEvent(); e; e = e->next)
            out.push_back(std::string(e->context == &a ? "a:" : "b:") + e->name);
        return out;
    }
    COwner a, b;
};

TEST_F(EventRemovalTest, ByOwnerAndNameText) {
    using List = std::vector<std::string>;
    const struct {
        COwner* owner;
        const char* name;
        int removed;
        List left;
    } cases[] = {
        {&a, "Tick", 2, {"a:Other", "b:Tick"}},
        {&b, "Tick", 1, {"a:Tick", "a:Other", "a:Tick"}},
        {&a, "Other", 1, {"a:Tick", "b:Tick", "a:Tick"}},
        {&a, "Tock", 0, {"a:Tick", "a:Other", "b:Tick", "a:Tick"}},
        {nullptr, "Tick", 0, {"a:Tick", "a:Other", "b:Tick", "a:Tick"}},
        {&a, nullptr, 0, {"a:Tick", "a:Other", "b:Tick", "a:Tick"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        cpu.Stop();
        Arm(&a, "Tick");
        Arm(&a, "Other");
        Arm(&b, "Tick");
        Arm(&a, "Tick");
        // Compared by text, not by address.
        const std::string name = c.name ? c.name : "";
        EXPECT_EQ(cpu.RemoveEvents(c.owner, c.name ? name.c_str() : nullptr), c.removed);
        EXPECT_EQ(Listed(), c.left);
        EXPECT_EQ(cpu.RemoveEvents(c.owner, c.name ? name.c_str() : nullptr), 0);
    }
}

// A callback removes an event before it in the list that is not due, the
// due one after it, and itself: none of them fires again, and none is left
// when the run ends.
TEST_F(EventRemovalTest, InsideTheRunTheRemovedNeverFire) {
    Arm(&a, "Later", 1000);
    Arm(&a, "Remover", 10);
    Arm(&b, "Stays", 10);
    Arm(&a, "Next", 10);
    a.removeOnFire = {"Later", "Next", "Remover"};
    CpuBaseCycles = 10;
    cpu.RunDueEvents();
    EXPECT_EQ(a.fired, 1);
    EXPECT_EQ(b.fired, 1);
    EXPECT_EQ(Listed(), (std::vector<std::string>{"b:Stays"}));
    EXPECT_EQ(cpu.GetEventCount(), 1);
    // Past the time the first one was due.
    CpuBaseCycles = 1000;
    cpu.RunDueEvents();
    EXPECT_EQ(a.fired, 1);
    EXPECT_GT(b.fired, 1);
}

}  // namespace
