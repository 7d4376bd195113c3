/*
 * Checks that a selector accepts a video device as a child and shares its render mode and aspect
 * settings with it, and that validation replaces settings that are out of range.
 */
#include "video/video_selector.h"

#include <gtest/gtest.h>

#include "video/video_device.h"

namespace {

TEST(VideoSelectorTest, VideoDevicesShareTheSelectorsSettings) {
    emu::CVideoSelector selector;
    auto* video = new emu::CVideoDevice;
    ASSERT_TRUE(selector.AddChild(video, "VGAS"));
    // Compares addresses, not values: the device reads the selector's own fields, so later changes
    // reach it without a copy.
    EXPECT_EQ(video->renderMode, &selector.renderMode);
    EXPECT_EQ(video->aspectIndex, &selector.aspectIndex);
    emu::CDevice other;
    EXPECT_FALSE(selector.AddChild(&other));
    // A device that another parent holds keeps its own settings.
    emu::CVideoSelector second;
    EXPECT_FALSE(second.AddChild(video));
    EXPECT_EQ(video->renderMode, &selector.renderMode);

    struct Case {
        i32 mode, aspect;
        bool ok;
        i32 modeAfter, aspectAfter;
    };
    // Aspect 5 passes and 6 does not; after a refusal the settings read mode 1, aspect 0.
    for (const Case& c : {Case{0, 5, true, 0, 5}, Case{7, 0, false, 1, 0}, Case{1, 6, false, 1, 0},
                          Case{-1, -1, false, 1, 0}}) {
        selector.renderMode = c.mode;
        selector.aspectIndex = c.aspect;
        EXPECT_EQ(selector.ValidateSettings(false), c.ok) << c.mode << " " << c.aspect;
        EXPECT_EQ(selector.renderMode, c.modeAfter);
        EXPECT_EQ(selector.aspectIndex, c.aspectAfter);
    }
    selector.DeleteChildren();
}

}  // namespace
