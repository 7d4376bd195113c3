// The processor's settings "CPUModel" and "DynCacheMode" and its menu.
#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <string>
#include <vector>

#include "cpu_fixture.h"
#include "foundation/language_text.h"
#include "foundation/menu.h"
#include "foundation/settings.h"
#include "foundation/variant.h"
#include "framework/device_menu.h"

namespace {

// The UI texts the processor menu takes by id, as the English table has them
// (0x2C, 0x74, 0x7A, 0x80, 0x8B-0x90, 0x92, 0xA5-0xA8).
const common::SLanguageText kEnglish[] = {
    {44, u"Default"},
    {116, u"CPU Frequency"},
    {122, u"Default (Auto)"},
    {128, u"Code Cache (for JIT)"},
    {139, u"Number of Cores"},
    {140, u"1x - One (Default)"},
    {141, u"2x - Two (development version)"},
    {142, u"4x - Four (development version)"},
    {143, u"6x - Six (development version)"},
    {144, u"8x - Eight (development version)"},
    {146, u"Specified by Real Model"},
    {165, u"16 Mb  (Small)"},
    {166, u"32 Mb  (Compact)"},
    {167, u"64 Mb  (Normal)"},
    {168, u"128 Mb  (Large)"},
};

class SettingsTest : public CpuFixture {
protected:
    void SetUp() override {
        CpuFixture::SetUp();
        common::CLanguageTable::RegisterLanguage(0, new common::CLanguageTextArray(kEnglish, std::size(kEnglish)));
        common::CLanguageTable::SetCurrentLanguage(0);
    }
    void TearDown() override {
        common::CLanguageTable::SetCurrentLanguage(0);
        common::CLanguageTable::RemoveLanguages();
        CpuFixture::TearDown();
    }
    // Keeps the registry while the test runs.
    common::CLanguageTable registry_;
};

common::CVariantRef* Entry(const common::CSettingsRegistry& registry, const char* key) {
    return registry.GetEntry(common::CNarrowString(key));
}

TEST_F(SettingsTest, SpeedIndexOutsideTheListAnswersTheEndMark) {
    common::CSettingsRegistry registry;
    ASSERT_TRUE(cpu.RegisterSettings(&registry, false));
    common::CVariantRef* speed = Entry(registry, "CPUModel");
    ASSERT_NE(speed, nullptr);
    const struct {
        i32 index;
        u64 hz;
    } cases[] = {{0, 25000000},  {1, 8000000},  {3, 33333333}, {7, 100000000}, {12, 266666666},
                 {18, 500000000}, {19, 1000000}, {20, 1000000}, {1000, 1000000}, {-1, 1000000},
                 {INT_MIN, 1000000}, {INT_MAX, 1000000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        ASSERT_TRUE(speed->SetS32(c.index));
        EXPECT_EQ(cpu.X86CpuSpeedIndex.load(), c.index);
        EXPECT_EQ(cpu.GetFrequency(), c.hz);
        EXPECT_EQ(cpu.IsMaxSpeed(), c.index == 0);
    }
}

TEST_F(SettingsTest, RefusedCacheModesBecomeZero) {
    common::CSettingsRegistry registry;
    ASSERT_TRUE(cpu.RegisterSettings(&registry, false));
    common::CVariantRef* mode = Entry(registry, "DynCacheMode");
    ASSERT_NE(mode, nullptr);
    for (i32 value : {0, 1, 2, 3, 4, 5, 6, 7, 8, -1, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(mode->SetS32(value));
        const bool accepted = value >= 0 && value <= 6;
        EXPECT_EQ(cpu.ValidateSettings(false), accepted);
        EXPECT_EQ(cpu.dynCacheMode, accepted ? value : 0);
    }
    // The enabled-only registration leaves the cache mode out.
    common::CSettingsRegistry enabledOnly;
    ASSERT_TRUE(cpu.RegisterSettings(&enabledOnly, true));
    EXPECT_NE(Entry(enabledOnly, "CPUModel"), nullptr);
    EXPECT_EQ(Entry(enabledOnly, "DynCacheMode"), nullptr);
}

// Item texts of a submenu, "-" for a separator.
std::vector<std::string> Texts(const common::CMenuItemBase* menu) {
    std::vector<std::string> texts;
    for (int i = 0; i < menu->GetChildCount(); ++i) {
        const std::string text = menu->GetChild(i)->GetText()->GetNarrowText();
        texts.push_back(text.empty() ? "-" : text);
    }
    return texts;
}

common::CMenuItemBase* Find(const common::CMenuItemBase* menu, const std::string& text) {
    for (int i = 0; i < menu->GetChildCount(); ++i) {
        if (menu->GetChild(i)->GetText()->GetNarrowText() == text) return menu->GetChild(i);
    }
    ADD_FAILURE() << text << " not found";
    return nullptr;
}

TEST_F(SettingsTest, MenuOffersSpeedsCoresAndCacheSizes) {
    common::CMenuItem menu;
    cpu.BuildMenu(&menu, emu::kMenuComputer);
    EXPECT_EQ(Texts(&menu), (std::vector<std::string>{"-", "CPU Frequency", "Number of Cores", "-",
                                                       "Code Cache (for JIT)"}));

    common::CMenuItemBase* speeds = Find(&menu, "CPU Frequency");
    ASSERT_NE(speeds, nullptr);
    EXPECT_EQ(Texts(speeds),
              (std::vector<std::string>{"Default (Auto)", "-", "8 Mhz", "16 Mhz", "33 Mhz", "66 Mhz", "75 Mhz",
                                        "90 Mhz", "100 Mhz", "133 Mhz", "166 Mhz", "-", "200 Mhz", "233 Mhz",
                                        "266 Mhz", "300 Mhz", "333 Mhz", "-", "350 Mhz", "400 Mhz", "450 Mhz",
                                        "500 Mhz"}));
    common::CMenuItemBase* fast = Find(speeds, "450 Mhz");
    ASSERT_NE(fast, nullptr);
    EXPECT_TRUE(fast->Activate());
    EXPECT_EQ(cpu.X86CpuSpeedIndex.load(), 17);
    EXPECT_EQ(cpu.GetFrequency(), 450000000u);
    EXPECT_TRUE(fast->IsChecked());
    // A running processor keeps its speed.
    cpu.started = 1;
    EXPECT_FALSE(Find(speeds, "Default (Auto)")->Activate());
    EXPECT_EQ(cpu.X86CpuSpeedIndex.load(), 17);
    cpu.started = 0;

    common::CMenuItemBase* cores = Find(&menu, "Number of Cores");
    ASSERT_NE(cores, nullptr);
    EXPECT_EQ(Texts(cores), (std::vector<std::string>{"1x - One (Default)", "-", "2x - Two (development version)",
                                                       "4x - Four (development version)",
                                                       "6x - Six (development version)",
                                                       "8x - Eight (development version)", "-",
                                                       "Specified by Real Model"}));
    EXPECT_TRUE(cores->GetChild(0)->IsEnabled());
    EXPECT_TRUE(cores->GetChild(0)->IsChecked());
    for (int i : {2, 3, 4, 5, 7}) EXPECT_FALSE(cores->GetChild(i)->IsEnabled()) << i;

    common::CMenuItemBase* cache = Find(&menu, "Code Cache (for JIT)");
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(Texts(cache), (std::vector<std::string>{"Default", "-", "16 Mb  (Small)", "32 Mb  (Compact)",
                                                       "64 Mb  (Normal)", "128 Mb  (Large)"}));
    EXPECT_TRUE(Find(cache, "64 Mb  (Normal)")->Activate());
    EXPECT_EQ(cpu.dynCacheMode, 5);
}

// In another language every entry but the clock rates reads that
// language's text: the menu takes its texts by id.
TEST_F(SettingsTest, MenuTextsFollowTheCurrentLanguage) {
    static const common::SLanguageText other[] = {
        {44, u"#44"},   {116, u"#116"}, {122, u"#122"}, {128, u"#128"}, {139, u"#139"},
        {140, u"#140"}, {141, u"#141"}, {142, u"#142"}, {143, u"#143"}, {144, u"#144"},
        {146, u"#146"}, {165, u"#165"}, {166, u"#166"}, {167, u"#167"}, {168, u"#168"},
    };
    common::CLanguageTable::RegisterLanguage(1, new common::CLanguageTextArray(other, std::size(other)));
    common::CLanguageTable::SetCurrentLanguage(1);
    for (u32 model : {0x7730u, 0x4100u}) {
        SCOPED_TRACE(model);
        CpuModelCode = model;
        common::CMenuItem menu;
        cpu.BuildMenu(&menu, emu::kMenuComputer);
        EXPECT_EQ(Texts(&menu), (std::vector<std::string>{"-", "#116", "#139", "-", "#128"}));
        EXPECT_EQ(Texts(menu.GetChild(1)).front(), model == 0x7730 ? "#122" : "#44");
        EXPECT_EQ(Texts(menu.GetChild(2)),
                  (std::vector<std::string>{"#140", "-", "#141", "#142", "#143", "#144", "-", "#146"}));
        EXPECT_EQ(Texts(menu.GetChild(4)), (std::vector<std::string>{"#44", "-", "#165", "#166", "#167", "#168"}));
        // The clock rates are numbers with their unit.
        EXPECT_EQ(Texts(menu.GetChild(1))[2], "8 Mhz");
    }
    CpuModelCode = 0x7730;
}

TEST_F(SettingsTest, EarlyModelsOfferAPlainDefaultAndOtherMenusNothing) {
    CpuModelCode = 0x4100;
    common::CMenuItem menu;
    cpu.BuildMenu(&menu, emu::kMenuComputer);
    common::CMenuItemBase* speeds = Find(&menu, "CPU Frequency");
    ASSERT_NE(speeds, nullptr);
    EXPECT_EQ(Texts(speeds).front(), "Default");
    // In model-clock mode only the default item is offered.
    cpu.X86ModelClockFlag = 1;
    common::CMenuItem clocked;
    cpu.BuildMenu(&clocked, emu::kMenuComputer);
    EXPECT_EQ(Texts(Find(&clocked, "CPU Frequency")), (std::vector<std::string>{"Default"}));
    cpu.X86ModelClockFlag = 0;

    common::CMenuItem video;
    cpu.BuildMenu(&video, emu::kMenuVideo);
    EXPECT_EQ(video.GetChildCount(), 0);
    CpuModelCode = 0x7730;
}

}  // namespace
