#include <gtest/gtest.h>

#include "tests/devices/device_fixture.h"

namespace {

using device_fixture::CDeviceFixture;

// A device with one timed event, to check the fixture's clock.
class CTicker : public emu::CDevice {
public:
    bool Start(int* value) override {
        if (!emu::CDevice::Start(value) || !RegisterTimedEvent(&OnTick, "Tick")) return false;
        if (value && *value < 8000) *value = 8000;
        return busClock->AddEvent(1000, &OnTick, this, "Tick", 0, false) != 0;
    }
    static bool OnTick(void* context, emu::CBusClock::CArmedEvent*) {
        ++static_cast<CTicker*>(static_cast<emu::CEmuObject*>(context))->ticks;
        return true;
    }
    int ticks = 0;
};

TEST(DeviceFixture, BusClockRunsAtTheRateTheDevicesAsked) {
    CDeviceFixture f;
    CTicker* t = f.Add(new CTicker, "TICK");
    ASSERT_TRUE(f.Start());
    EXPECT_EQ(f.busRate, 8000);
    f.advanceSeconds(1.0);
    EXPECT_EQ(f.busTicks, 8000u);
    EXPECT_NEAR(t->ticks, 1000, 1);
}

}  // namespace
