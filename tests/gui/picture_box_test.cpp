#include "gui/picture_box.h"

#include <gtest/gtest.h>

#include "fake_native.h"

using namespace gui;
using namespace gui::test;

namespace {

class TestBox : public CPictureBoxBase, public FakeControl {
public:
    TestBox() : FakeControl("box") {}
    void BeginDestroying() { boxDestroying_ = 1; }
};

int g_calls = 0;
CDrawContext* g_seen = nullptr;

// Asks for a nested present, as a handler that repaints itself would.
bool Nesting(CPictureBox* box, CDrawContext* dc) {
    ++g_calls;
    g_seen = dc;
    dynamic_cast<TestBox*>(box)->Present(dc);
    return true;
}

}  // namespace

TEST(PictureBox, PresentCallsTheHandlerOnceAndNotWhileDestroying) {
    FakeDrawContext dc;
    TestBox box;
    EXPECT_FALSE(box.GetDoubleBuffering());
    box.Present(&dc);  // no handler: nothing happens
    box.paintHandler = Nesting;
    g_calls = 0;
    box.Present(&dc);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_seen, &dc);
    box.Present(&dc);  // the guard was cleared
    EXPECT_EQ(g_calls, 2);
    box.GetDoubleBuffering() = true;
    EXPECT_TRUE(box.GetDoubleBuffering());
    box.BeginDestroying();
    box.Present(&dc);
    EXPECT_EQ(g_calls, 2);
}
