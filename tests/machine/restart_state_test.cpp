// Every PCI function, hub device and SMBus slave of the south bridges, on a
// started fixture: a state that differs from the fresh one in one field
// loads and is saved back as loaded, and a restart of the machine brings
// the fresh state back. Only the fields a restart leaves as they are differ
// then: what the board gives, a count of the starts, a value drawn at each
// start. A field that a save writes but a start does not reset, or that a
// load does not read, shows here.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "machine/ac97.h"
#include "machine/agp_bridge.h"
#include "machine/ich_hub_bridge.h"
#include "machine/ich_ide.h"
#include "machine/ich_lpc.h"
#include "machine/ich_smbus.h"
#include "machine/mch.h"
#include "machine/piix4_pm.h"
#include "machine/piix_ide.h"
#include "machine/piix_isa.h"
#include "machine/smbus.h"
#include "machine/smbus_devices.h"
#include "machine/spd.h"
#include "machine/superio.h"
#include "machine/usb_ehci.h"
#include "machine/usb_uhci.h"
#include "tests/machine/piix_fixture.h"

namespace {

using piix_fixture::CPciFixture;
using Bytes = std::vector<u8>;

// One saved value in a state: its key ("SECTION.TAG", "#n" after a tag met
// again in its section), where its value bytes start and how many there are.
struct Value {
    std::string key;
    size_t at;
    size_t size;
};

// The values of a state written by the archive: markers (F0h begin, FFh end)
// and fields (F8h), each with a name record (descriptor, check byte, 16-bit
// length, text); a field then has its type byte: 00h-07h and 40h-47h
// integers of (type & 0Fh) + 1 bytes, C0h a block with its 32-bit length.
std::vector<Value> Values(const Bytes& b) {
    std::vector<Value> out;
    std::vector<std::string> sections{""};
    std::vector<std::set<std::string>> seen{{}};
    size_t i = 0;
    auto name = [&]() {
        const size_t length = b[i + 2] | b[i + 3] << 8;
        std::string text(b.begin() + static_cast<std::ptrdiff_t>(i + 4),
                         b.begin() + static_cast<std::ptrdiff_t>(i + 4 + length));
        i += 4 + length;
        return text;
    };
    while (i < b.size()) {
        const u8 tag = b[i++];
        if (tag == 0xF0) {
            sections.push_back(name());
            seen.emplace_back();
            continue;
        }
        if (tag == 0xFF) {
            name();
            sections.pop_back();
            seen.pop_back();
            continue;
        }
        EXPECT_EQ(tag, 0xF8) << "at " << i - 1;
        if (tag != 0xF8) return out;
        const std::string first = sections.back() + "." + name();
        std::string key = first;
        for (int n = 1; !seen.back().insert(key).second; ++n) key = first + "#" + std::to_string(n);
        const u8 type = b[i++];
        size_t size = (type & 0x0F) + 1u;
        if (type == 0xC0) {
            size = b[i] | b[i + 1] << 8 | b[i + 2] << 16 | static_cast<size_t>(b[i + 3]) << 24;
            i += 4;
        } else {
            EXPECT_TRUE(type <= 0x07 || (type >= 0x40 && type <= 0x47)) << key;
        }
        out.push_back({key, i, size});
        i += size;
    }
    return out;
}

// Values to try in a field: single bits of its first bytes, then a few
// values a window base or a counter would take.
std::vector<Bytes> Candidates(const Bytes& state, const Value& v) {
    std::vector<Bytes> out;
    auto with = [&](const std::function<void(Bytes&)>& change) {
        Bytes b = state;
        change(b);
        if (b != state) out.push_back(b);
    };
    for (u8 bit : {0x01, 0x02, 0x04, 0x10, 0x80}) with([&](Bytes& b) { b[v.at] ^= bit; });
    if (v.size > 1) {
        for (u8 bit : {0x01, 0x10, 0x80}) with([&](Bytes& b) { b[v.at + 1] ^= bit; });
        for (u32 value : {0x1000u, 0xE000u, 0x0001u})
            with([&](Bytes& b) {
                for (size_t k = 0; k < v.size; ++k) b[v.at + k] = k < 4 ? static_cast<u8>(value >> (8 * k)) : 0;
            });
    }
    return out;
}

struct Function {
    const char* label;
    emu::CDevice* device;
    // Keys a restart leaves as loaded or sets anew.
    std::set<std::string> kept;
    // A window's start and end: one changed alone loads as no window.
    std::set<std::string> pairs = {};
};

// The two south bridges with their functions, the SMBus slaves and the
// devices beside them, each on its fixture.
struct Piix {
    Piix() {
        isa = fx.AddFunction(new emu::CPiixIsaBridge, "ISA", 7);
        isa->generation = 2;
        ide = fx.AddSubFunction(isa, new emu::CPiixIde, "IDE", 1);
        usb = fx.AddSubFunction(isa, new emu::CUhciController, "USB", 2);
        usb->controllerModel = 1;
        pm = fx.AddSubFunction(isa, new emu::CPiix4PowerManagement, "PM", 3);
        segment = new emu::CSmbus;
        EXPECT_TRUE(pm->AddChild(segment, "SMB"));
        pm->SetSegment(segment);
        EXPECT_TRUE(segment->AttachDevice(0x50, spd = new emu::CSpdEeprom, "SPD"));
        EXPECT_TRUE(segment->AttachDevice(0x2D, monitor = new emu::CSmbusHardwareMonitor, "HWM"));
        EXPECT_TRUE(segment->AttachDevice(0x48, sensor = new emu::CSmbusTemperatureSensor, "SENSOR"));
        EXPECT_TRUE(segment->AttachDevice(0x4E, chip = new emu::CSmbusRegisterChip, "CHIP"));
        EXPECT_TRUE(segment->AttachDevice(0x69, clock = new emu::CSmbusClockGenerator, "CLOCK"));
        EXPECT_TRUE(fx.Start());
    }
    std::vector<Function> Functions() {
        return {
            {"PIIX ISA bridge", isa, {}},
            {"PIIX IDE", ide, {}},
            // The controller's number is the board's; the frame list base is
            // drawn at every start.
            {"UHCI", usb, {".PRID", ".UFRA"}},
            // The timer event's tag counts the starts.
            {"PIIX4 power management", pm, {".TEID"}},
            {"SMBus segment", segment, {}},
            // The board fills the EEPROM at its start: the fixture has none.
            {"SPD EEPROM", spd, {".DAT"}},
            {"hardware monitor", monitor, {}},
            {"temperature sensor", sensor, {}},
            {"register chip", chip, {}},
            {"clock generator", clock, {}},
        };
    }

    CPciFixture fx;
    emu::CPiixIsaBridge* isa = nullptr;
    emu::CPiixIde* ide = nullptr;
    emu::CUhciController* usb = nullptr;
    emu::CPiix4PowerManagement* pm = nullptr;
    emu::CSmbus* segment = nullptr;
    emu::CSpdEeprom* spd = nullptr;
    emu::CSmbusHardwareMonitor* monitor = nullptr;
    emu::CSmbusTemperatureSensor* sensor = nullptr;
    emu::CSmbusRegisterChip* chip = nullptr;
    emu::CSmbusClockGenerator* clock = nullptr;
};

struct Ich {
    Ich() {
        agp = fx.AddFunction(new emu::CAgpBridge, "AGP", 1);
        agp->agpKind = 8;
        overflow = fx.AddFunction(new emu::CI865OverflowDevice, "OVF", 6);
        ehci = fx.AddFunction(new emu::CEhciController, "EHCI", 29);
        hub = fx.AddFunction(new emu::CIchHubPciBridge, "HUB", 30);
        hub->generation = 50;
        lpc = fx.AddFunction(new emu::CIchLpcBridge, "LPC", 31);
        lpc->generation = 60;
        ide = fx.AddSubFunction(lpc, new emu::CIchIde, "IDE", 1);
        ide->generation = 50;
        smbus = fx.AddSubFunction(lpc, new emu::CIchSmbusController, "SMBUS", 3);
        smbus->generation = 50;
        segment = new emu::CSmbus;
        EXPECT_TRUE(smbus->AddChild(segment, "SMB"));
        smbus->SetSegment(segment);
        audio = fx.AddSubFunction(lpc, new emu::CAc97Audio, "AUDIO", 5);
        audio->chipsetGeneration = 50;
        modem = fx.AddSubFunction(lpc, new emu::CAc97Modem, "MODEM", 6);
        modem->chipsetGeneration = 50;
        superIo = fx.Add(new emu::CSuperIoIt8712, "SIO");
        EXPECT_TRUE(fx.Start());
    }
    std::vector<Function> Functions() {
        return {
            {"AGP bridge", agp, {}},
            {"i865 overflow device", overflow, {}, {".MNMX", ".MXMX"}},
            {"EHCI", ehci, {}},
            {"ICH hub bridge", hub, {}},
            {"ICH LPC bridge", lpc, {}},
            // Serial ATA and the device id variant are the board's.
            {"ICH IDE", ide, {".PRIE", ".PRID"}},
            {"ICH SMBus", smbus, {}},
            {"AC'97 audio", audio, {}, {"REX.MNMD", "REX.MXMD", ".MNMX", ".MXMX"}},
            {"AC'97 modem", modem, {}},
            // The logical device number is drawn at every start.
            {"Super I/O", superIo, {"GEL.REA#1"}},
        };
    }

    CPciFixture fx;
    emu::CAgpBridge* agp = nullptr;
    emu::CI865OverflowDevice* overflow = nullptr;
    emu::CEhciController* ehci = nullptr;
    emu::CIchHubPciBridge* hub = nullptr;
    emu::CIchLpcBridge* lpc = nullptr;
    emu::CIchIde* ide = nullptr;
    emu::CIchSmbusController* smbus = nullptr;
    emu::CSmbus* segment = nullptr;
    emu::CAc97Audio* audio = nullptr;
    emu::CAc97Modem* modem = nullptr;
    emu::CSuperIoIt8712* superIo = nullptr;
};

// The whole check for one function of a started fixture.
void CheckRestart(CPciFixture& fx, const Function& f) {
    SCOPED_TRACE(f.label);
    const Bytes fresh = CPciFixture::SaveOwn(f.device);
    const std::vector<Value> values = Values(fresh);
    ASSERT_FALSE(values.empty());
    int changed = 0;
    for (const Value& v : values) {
        SCOPED_TRACE(v.key);
        const Bytes before = CPciFixture::SaveOwn(f.device);
        // The first value the load takes and saves back as it was given;
        // a refused one leaves the function as it was. A load may take a
        // value as another (a base no guest could write as none), but one
        // that takes values and never saves one back did not read it.
        bool accepted = false, taken = false;
        for (const Bytes& candidate : Candidates(before, v)) {
            if (!CPciFixture::LoadOwn(f.device, candidate)) {
                ASSERT_EQ(CPciFixture::SaveOwn(f.device), before);
                continue;
            }
            accepted = true;
            if (CPciFixture::SaveOwn(f.device) == candidate) {
                taken = true;
                break;
            }
        }
        if (f.pairs.count(v.key) == 0) {
            EXPECT_TRUE(taken || !accepted) << "loads but saves back none of the values it loaded";
        }
        if (!taken) continue;
        ++changed;
        fx.Stop();
        ASSERT_TRUE(fx.Start());
        const Bytes restarted = CPciFixture::SaveOwn(f.device);
        const std::vector<Value> now = Values(restarted);
        ASSERT_EQ(now.size(), values.size());
        for (size_t k = 0; k < values.size(); ++k) {
            if (f.kept.count(values[k].key) != 0) continue;
            const Bytes a(fresh.begin() + static_cast<std::ptrdiff_t>(values[k].at),
                          fresh.begin() + static_cast<std::ptrdiff_t>(values[k].at + values[k].size));
            const Bytes b(restarted.begin() + static_cast<std::ptrdiff_t>(now[k].at),
                          restarted.begin() + static_cast<std::ptrdiff_t>(now[k].at + now[k].size));
            EXPECT_EQ(a, b) << values[k].key << " after a restart";
        }
    }
    // Most fields take a changed value; the rest are refused whole.
    EXPECT_GT(changed, 0);
}

TEST(RestartState, PiixFunctionsAndSlavesStartAfreshWhateverTheyLoaded) {
    Piix p;
    for (const Function& f : p.Functions()) CheckRestart(p.fx, f);
}

TEST(RestartState, IchFunctionsAndHubDevicesStartAfreshWhateverTheyLoaded) {
    Ich i;
    for (const Function& f : i.Functions()) CheckRestart(i.fx, f);
}

}  // namespace
