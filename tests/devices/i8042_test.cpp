// The 8042 with its PS/2 keyboard and mouse, driven through ports 60h/64h,
// the keyboard and mouse hubs and its 2450 Hz tick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/i8042.h"
#include "devices/kbc_command_processor.h"
#include "devices/pic8259.h"
#include "devices/ps2_keyboard.h"
#include "foundation/lists.h"
#include "foundation/menu.h"
#include "framework/input_hubs.h"
#include "tests/devices/device_fixture.h"
#include "tests/framework/state_bytes.h"

namespace {

using device_fixture::Bytes;
using device_fixture::CDeviceFixture;
using emu::CKbc8042;
namespace sb = state_bytes;

// Bus ticks per controller tick at the 22050 Hz bus rate.
constexpr int kBusPerTick = 9;

// Holds one byte from port 60h and the status bit sampled just before it was read, since bit 5
// describes the byte then waiting. The defaulted equality lets whole vectors of reads be compared
// in one expectation.
struct Read {
    u8 value;
    bool mouse;  // status bit 5 with the byte
    bool operator==(const Read&) const = default;
};

// Builds a machine around one controller and gives the tests guest-like port access plus host key
// and mouse events. Time moves only when a test calls Ticks, directly or through Collect or
// WaitInputEmpty, so two port accesses in a row happen within the same controller tick.
struct KbcFixture {
    explicit KbcFixture(bool mouse = true, bool slowRepeat = true, bool withPic = false) {
        if (withPic) {
            pair = f.Add(new emu::CAtPicPair, "PICAT");
            EXPECT_TRUE(pair->Master()->SetPorts(0x20));
            EXPECT_TRUE(pair->Slave()->SetPorts(0xA0));
        }
        kbc = f.Add(new CKbc8042, "Keyboard");
        EXPECT_TRUE(kbc->SetIrqs(1, 12));
        EXPECT_TRUE(kbc->SetPorts(0x64, 0x64, 0x60));
        kbc->SetMouseAttached(mouse);
        kbc->SetHardReset(true);
        kbc->SetSlowRepeatDefault(slowRepeat);
        // Starts with address bit 20 open, so the A20 test can see the controller clear and set
        // it.
        f.cpu.addressMask = 0xFFFFFFFF;
        EXPECT_TRUE(f.Start(22050));
        // kBusPerTick holds only at this rate: 22050 / 2450 = 9 bus ticks per controller tick. At
        // another rate the tick counts in these tests would be wrong.
        EXPECT_EQ(f.busRate, 22050);
        Ticks(1);
    }
    void Ticks(int n) { f.advanceBusTicks(static_cast<u64>(n) * kBusPerTick); }
    // Goes through the keyboard hub like a real host key. Some tests call OnHostKey on the
    // controller instead, which skips the hub.
    void Key(u8 code, bool down) { f.machine.GetKeyboardHub()->OnKeyEvent(code, down); }
    void Tap(u8 code) {
        Key(code, true);
        Key(code, false);
    }
    void Mouse(double dx, double dy, u32 buttons = 0) {
        emu::CMouseEvent event;
        event.dx = dx;
        event.dy = dy;
        event.buttons = buttons;
        f.machine.GetMouseHub()->OnMouseEvent(&event);
    }
    // What a guest polling status bit 0 reads, within ticks controller ticks.
    std::vector<Read> Collect(int ticks = 200) {
        // Takes at most one byte per tick, so ticks also limits how many bytes can come back. A
        // byte that arrives later stays for the next call, which is why tests drain
        // acknowledgements before they measure anything else.
        std::vector<Read> out;
        for (int i = 0; i < ticks; ++i) {
            Ticks(1);
            // The status read passes true so that polling does not disturb the controller. Plain
            // status reads count: two of them run a waiting command without a tick, as
            // TwoStatusReadsRunTheCommandAtOnce shows. The data read is a plain one because it has
            // to take the byte out.
            const u8 status = f.in8(0x64, true);
            if (status & 0x01) out.push_back({f.in8(0x60), (status & 0x20) != 0});
        }
        return out;
    }
    std::vector<u8> CollectBytes(int ticks = 200) {
        std::vector<u8> bytes;
        for (const Read& r : Collect(ticks)) bytes.push_back(r.value);
        return bytes;
    }
    void Command(u8 command) { f.out8(0x64, command); }
    void Data(u8 value) { f.out8(0x60, value); }
    // A command with a data byte, as a guest sends it: waiting for IBF clear.
    void Command(u8 command, u8 parameter) {
        // The parameter may only follow once the command has left the input buffer, and the second
        // wait lets the parameter be taken before the caller goes on.
        Command(command);
        WaitInputEmpty();
        Data(parameter);
        WaitInputEmpty();
    }
    // Command byte 63h keeps the mouse port disabled.
    void EnableMouse() {
        // A8h clears the mouse disable bit 20h, turning command byte 63h into 43h. D4h then sends
        // the next data byte, F4h (start reporting), to the mouse. The mouse's FAh is read here so
        // that it does not show up in a later Collect.
        Command(0xA8);
        WaitInputEmpty();
        Command(0xD4, 0xF4);
        EXPECT_EQ(Collect(10), (std::vector<Read>{{0xFA, true}}));
    }
    void WaitInputEmpty() {
        // Gives up after ten ticks without failing. An input buffer that stays full therefore
        // shows up in the caller's later expectations, not here.
        for (int i = 0; i < 10 && (f.in8(0x64, true) & 0x02); ++i) Ticks(1);
    }

    CDeviceFixture f;
    emu::CAtPicPair* pair = nullptr;
    CKbc8042* kbc = nullptr;
};

// The typematic times are in controller ticks: 1225 / 2450 Hz is 500 ms and 245 / 2450 Hz is 100
// ms. They match setting 2Ah, whose delay bits select 500 ms and whose rate bits select 10
// characters per second.
TEST(Kbc8042, StartValues) {
    KbcFixture k;
    const CKbc8042::State& s = k.kbc->GetState();
    EXPECT_EQ(s.status, 0x10);
    EXPECT_EQ(s.commandByte, 0x63);
    EXPECT_EQ(s.inputPort, 0xB0);
    EXPECT_EQ(s.outputPort, 0xCF);
    EXPECT_EQ(s.typematicDelay, 1225);
    EXPECT_EQ(s.typematicPeriod, 245);
    EXPECT_EQ(k.kbc->GetKeyboard()->GetState().scanSet, 2);
    EXPECT_EQ(k.kbc->GetKeyboard()->GetState().typematic, 0x2A);
    EXPECT_TRUE(k.kbc->GetKeyboard()->IsScanning());
}

TEST(Kbc8042, KeyPressReachesTheGuestOnIrq1AsVector9) {
    KbcFixture k(true, true, true);
    // PC/AT initialisation of the pair: bases 08h and 70h, nothing masked.
    const u8 init[][2] = {{0x20, 0x11}, {0x21, 0x08}, {0x21, 0x04}, {0x21, 0x01}, {0xA0, 0x11},
                          {0xA1, 0x70}, {0xA1, 0x02}, {0xA1, 0x01}, {0x21, 0x00}, {0xA1, 0x00}};
    for (const auto& w : init) k.f.out8(w[0], w[1]);
    k.Key(65, true);
    u32 vector = 0;
    for (int i = 0; i < 10 && !k.f.Acknowledge(&vector); ++i) k.Ticks(1);
    EXPECT_EQ(vector, 0x09u);
    // Reading with true leaves the byte in place: status bit 0 is still set afterwards, and the
    // plain read two lines down gets the same 1Eh.
    EXPECT_EQ(k.f.in8(0x60, true), 0x1E);
    EXPECT_EQ(k.f.in8(0x64, true) & 0x01, 0x01);
    EXPECT_EQ(k.f.in8(0x60), 0x1E);
    k.f.out8(0x20, 0x20);
    k.Key(65, false);
    vector = 0;
    for (int i = 0; i < 10 && !k.f.Acknowledge(&vector); ++i) k.Ticks(1);
    EXPECT_EQ(vector, 0x09u);
    EXPECT_EQ(k.f.in8(0x60), 0x9E);
    // An empty buffer repeats the last byte and changes nothing.
    EXPECT_EQ(k.f.in8(0x64) & 0x01, 0);
    EXPECT_EQ(k.f.in8(0x60), 0x9E);
    EXPECT_EQ(k.f.in8(0x64) & 0x01, 0);
}

// With nothing received yet, the data port returns the start value of the last byte, FFh, and the
// read leaves the status at 10h.
TEST(Kbc8042, EmptyBufferAfterStartReadsFF) {
    KbcFixture k;
    EXPECT_EQ(k.f.in8(0x60), 0xFF);
    EXPECT_EQ(k.kbc->GetState().status, 0x10);
}

// Each case gets a fresh controller because several leave keys held. One host code can stand for
// several PC keys: code 7 sends the makes of Ctrl (1Dh), Alt (38h) and Del (E0h 53h) on the press
// and their breaks in reverse order on the release. Code 152 wraps 0Ch in a Shift make and break,
// and does so again for the break 8Ch.
TEST(Kbc8042, ScanCodes) {
    struct Case {
        const char* what;
        std::vector<std::pair<u8, bool>> keys;
        std::vector<u8> expected;
    } const cases[] = {
        {"A", {{65, true}, {65, false}}, {0x1E, 0x9E}},
        {"Ctrl+Alt+Del", {{7, true}, {7, false}}, {0x1D, 0x38, 0xE0, 0x53, 0xE0, 0xD3, 0xB8, 0x9D}},
        {"Pause", {{19, true}, {19, false}}, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x80}},
        {"Print Screen", {{44, true}, {44, false}}, {0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xB7, 0xE0, 0xAA}},
        {"underscore", {{152, true}, {152, false}}, {0x2A, 0x0C, 0xAA, 0x2A, 0x8C, 0xAA}},
        {"keypad Enter, right Alt", {{108, true}, {229, true}}, {0xE0, 0x1C, 0xE0, 0x38}},
        {"F10, F11, F12", {{121, true}, {122, true}, {123, true}}, {0x44}},
        {"0, 9, Z, backquote", {{48, true}, {57, true}, {90, true}, {241, true}}, {0x0B, 0x0A, 0x2C, 0x29}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KbcFixture k;
        for (const auto& [code, down] : c.keys) k.kbc->OnHostKey(code, down);
        // 100 ticks is far below the start-up repeat delay of 1225, so held keys add no repeats to
        // the expected bytes.
        EXPECT_EQ(k.CollectBytes(100), c.expected);
    }
}

// The RAM cases rely on a base that starts at 20h: 61h writes cell 21h, and both 21h and 01h (01h
// + 20h) read 9Ch back. Writing 00h with 6Bh moves the base to 0, so 4Bh and 0Bh then meet at cell
// 0Bh. In the identify cases bit 6 of the command byte decides: 63h has it and 83h arrives
// translated as 41h, while 23h lacks it and 83h arrives unchanged.
TEST(Kbc8042, ControllerCommands) {
    struct Case {
        const char* what;
        std::vector<std::pair<u8, int>> writes;  // byte, port 0x64 or 0x60
        std::vector<u8> expected;
    } const cases[] = {
        {"self test", {{0xAA, 0x64}}, {0x55}},
        {"command byte", {{0x20, 0x64}}, {0x63}},
        {"written command byte", {{0x60, 0x64}, {0x45, 0x60}, {0x20, 0x64}}, {0x45}},
        {"RAM 21h through 61h", {{0x61, 0x64}, {0x9C, 0x60}, {0x21, 0x64}, {0x01, 0x64}}, {0x9C, 0x9C}},
        {"RAM base moved by 6Bh", {{0x6B, 0x64}, {0x00, 0x60}, {0x4B, 0x64}, {0x77, 0x60}, {0x0B, 0x64}, {0x20, 0x64}},
         {0x77, 0x63}},
        {"input port", {{0xC0, 0x64}}, {0xB0}},
        {"echo through D2h", {{0xD2, 0x64}, {0x5A, 0x60}}, {0x5A}},
        {"version and tests", {{0xA1, 0x64}, {0xA4, 0x64}, {0xA9, 0x64}, {0xAB, 0x64}, {0xCA, 0x64}},
         {0x10, 0xF1, 0x00, 0x00, 0x01}},
        {"odd pulse command", {{0xF1, 0x64}}, {0xFA}},
        // Read between the passes: both answers arrive.
        {"unassigned answers FAh in both passes", {{0x85, 0x64}}, {0xFA, 0xFA}},
        {"keyboard reset", {{0xFF, 0x60}}, {0xFA, 0xAA}},
        {"keyboard echo", {{0xEE, 0x60}}, {0xEE}},
        {"unknown keyboard byte", {{0x12, 0x60}}, {0xFE}},
        {"identify, translation on", {{0xF2, 0x60}}, {0xFA, 0xAB, 0x41}},
        {"identify, translation off", {{0x60, 0x64}, {0x23, 0x60}, {0xF2, 0x60}}, {0xFA, 0xAB, 0x83}},
        {"scan set 0", {{0xF0, 0x60}, {0x00, 0x60}}, {0xFA, 0xFA}},
        {"scan set 5 then 2", {{0xF0, 0x60}, {0x05, 0x60}, {0x02, 0x60}}, {0xFA, 0xFE, 0xFA}},
        {"indicators", {{0xED, 0x60}, {0x07, 0x60}}, {0xFA, 0xFA}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KbcFixture k;
        std::vector<u8> got;
        for (const auto& [value, port] : c.writes) {
            k.WaitInputEmpty();
            k.f.out8(static_cast<u32>(port), value);
            // Replies are read after each write, because a later command's reply can push an
            // unread byte out of the output buffer.
            for (u8 b : k.CollectBytes(12)) got.push_back(b);
        }
        EXPECT_EQ(got, c.expected);
        // Also covers writes that give no reply: the controller must have taken the last byte.
        EXPECT_EQ(k.kbc->GetState().inputWord & CKbc8042::kInputPending, 0u);
    }
}

TEST(Kbc8042, CommandSideEffects) {
    KbcFixture k;
    k.Command(0x60, 0x45);
    k.Ticks(4);
    EXPECT_EQ(k.kbc->GetState().commandByte, 0x45);
    // Bit 2 of the command byte just written (45h) appears as bit 2 of the status port.
    EXPECT_EQ(k.f.in8(0x64) & 0x04, 0x04);
    // ACh: 60 bytes of "AT " twenty times.
    k.Command(0xAC);
    std::string text;
    for (u8 b : k.CollectBytes(300)) text.push_back(char(b));
    std::string expected;
    for (int i = 0; i < 20; ++i) expected += "AT ";
    EXPECT_EQ(text, expected);
    // Scan set 5 is refused and the keyboard waits for a valid one.
    k.Data(0xF0);
    k.WaitInputEmpty();
    // 05h is answered with FEh, but the keyboard still expects a scan set number. The 03h below is
    // therefore taken as the parameter of the same F0h and not as a new command.
    k.Data(0x05);
    k.CollectBytes(10);
    k.WaitInputEmpty();
    k.Data(0x03);
    k.CollectBytes(10);
    EXPECT_EQ(k.kbc->GetKeyboard()->GetState().scanSet, 3);
    // Keys still send set 1.
    k.kbc->OnHostKey(65, true);
    EXPECT_EQ(k.CollectBytes(10), (std::vector<u8>{0x1E}));
}

// No tick passes in this test. The first plain status read still shows input full (02h). The
// second runs the command and already shows output full (01h), so an extra plain status read in a
// test changes when commands run.
TEST(Kbc8042, TwoStatusReadsRunTheCommandAtOnce) {
    KbcFixture k;
    k.Command(0x20);
    EXPECT_EQ(k.f.in8(0x64) & 0x03, 0x02);
    const u8 status = k.f.in8(0x64);
    EXPECT_EQ(status & 0x03, 0x01);
    EXPECT_EQ(k.f.in8(0x60), 0x63);
}

TEST(Kbc8042, Typematic) {
    struct Case {
        const char* what;
        int typematic;  // -1: the start-up setting
        bool slow;
        int delay, period;
    } const cases[] = {
        {"start-up", -1, true, 1225, 245},
        {"start-up without DOS mode", -1, false, 1225, 163},
        {"F3h 00h", 0x00, true, 612, 81},
        {"F3h 7Fh", 0x7F, true, 2448, 1225},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KbcFixture k(true, c.slow);
        if (c.typematic >= 0) {
            k.Data(0xF3);
            k.WaitInputEmpty();
            k.Data(static_cast<u8>(c.typematic));
            // Takes both acknowledgements out, so that the first byte timed below is the key's
            // make code.
            EXPECT_EQ(k.CollectBytes(10), (std::vector<u8>{0xFA, 0xFA}));
        }
        EXPECT_EQ(k.kbc->GetState().typematicDelay, c.delay);
        EXPECT_EQ(k.kbc->GetState().typematicPeriod, c.period);
        // Held: makes at the press, after the delay, then every period.
        std::vector<int> at;
        k.Key(65, true);
        // Long enough for the press and three repeats but not a fourth. At start-up settings that
        // is 1225 + 2 x 245 + 1 = 1716 ticks.
        for (int t = 1; t <= c.delay + 2 * c.period + 1; ++t) {
            k.Ticks(1);
            if (k.f.in8(0x64, true) & 0x01) {
                // Empties the buffer in the tick the byte appears. A byte left there would hold
                // back the next one and spoil the measured distances.
                k.f.in8(0x60);
                at.push_back(t);
            }
        }
        ASSERT_EQ(at.size(), 4u);
        EXPECT_EQ(at[2] - at[1], c.period);
        EXPECT_EQ(at[3] - at[2], c.period);
        // The first gap gets a tolerance, as the press and the repeat need not take equally long
        // to reach the buffer. The gaps between repeats must be exact.
        EXPECT_NEAR(at[1] - at[0], c.delay, 3);
        k.Key(65, false);
        // A countdown of -1 means that no key is repeating.
        EXPECT_EQ(k.kbc->GetTypematicCountdown(), -1);
    }
}

TEST(Kbc8042, RepeatMovesToTheLastKeyPressed) {
    KbcFixture k;
    k.Key(65, true);
    // 600 ticks is less than the delay of 1225, so A has not repeated when B goes down.
    k.Ticks(600);
    k.Key(66, true);
    // Removes the first makes of A and B. The next 1300 ticks cover B's delay of 1225, so the
    // first byte seen there is a repeat. Had A kept repeating, its 1Eh would come first, about 625
    // ticks after B's press.
    k.CollectBytes(3);
    std::vector<u8> repeats = k.CollectBytes(1300);
    ASSERT_FALSE(repeats.empty());
    EXPECT_EQ(repeats.front(), 0x30);
    // Releasing A (not the repeating key) restarts the delay.
    k.Key(65, false);
    EXPECT_EQ(k.kbc->GetTypematicCountdown(), 1225);
    // Pause's release ends its repeat too.
    k.Key(19, true);
    k.Key(19, false);
    EXPECT_EQ(k.kbc->GetTypematicCountdown(), -1);
}

TEST(Kbc8042, DisabledKeyboardQueuesUntilEnabled) {
    KbcFixture k;
    k.Command(0xAD);
    // ADh sends no reply to wait for, so a few ticks let it run before the keys arrive.
    k.Ticks(4);
    k.Tap(65);
    EXPECT_TRUE(k.CollectBytes(20).empty());
    EXPECT_EQ(k.kbc->GetKeyboardQueued(), 2);
    k.Command(0xAE);
    // The two bytes held back, make and break of A, come out in the order they were queued.
    EXPECT_EQ(k.CollectBytes(20), (std::vector<u8>{0x1E, 0x9E}));
    // A data write enables it as well.
    k.Command(0xAD);
    k.Ticks(4);
    k.Tap(66);
    k.Data(0xEE);
    // The keyboard's reply EEh overtakes the key bytes that were already queued.
    EXPECT_EQ(k.CollectBytes(20), (std::vector<u8>{0xEE, 0x30, 0xB0}));
}

TEST(Kbc8042, QueuesStopAt1024Bytes) {
    KbcFixture k;
    k.Command(0xAD);
    k.Ticks(4);
    // 600 presses of two bytes would need 1200 bytes. The queue is full after 512, and nothing
    // drains it while the keyboard is disabled.
    for (int i = 0; i < 600; ++i) k.kbc->OnHostKey(37, true);  // E0 4B each
    EXPECT_EQ(k.kbc->GetKeyboardQueued(), 1024);
    k.kbc->OnHostKey(65, true);
    k.kbc->OnHostKey(65, false);
    EXPECT_EQ(k.kbc->GetKeyboardQueued(), 1024);
}

TEST(Kbc8042, AMakeThatDoesNotFitIsDroppedWhole) {
    KbcFixture k;
    k.Command(0xAD);
    k.Ticks(4);
    k.kbc->OnHostKey(65, true);
    // One byte from A plus 511 two-byte makes gives 1023. The last free byte stays unused, because
    // a lone E0h would change the meaning of whatever code followed it.
    for (int i = 0; i < 600; ++i) k.kbc->OnHostKey(37, true);
    EXPECT_EQ(k.kbc->GetKeyboardQueued(), 1023);
}

TEST(Kbc8042, A20AndReset) {
    KbcFixture k;
    int resets = 0;
    k.f.machine.SetHostBreakHandler(
        [](void* context, bool*, bool*, int) {
            ++*static_cast<int*>(context);
            return 0;
        },
        &resets);
    // Value 01h clears bit 1, the A20 gate, and keeps bit 0 set, which is the reset line on an
    // 8042.
    k.Command(0xD1, 0x01);
    k.Ticks(4);
    EXPECT_EQ(k.f.cpu.addressMask & (1u << 20), 0u);
    EXPECT_EQ(k.kbc->GetState().outputPort, 0x01);
    // Port 92h's gate holds it open; closing it closes A20 again.
    k.kbc->SetAlternateGate(true);
    EXPECT_NE(k.f.cpu.addressMask & (1u << 20), 0u);
    k.kbc->SetAlternateGate(false);
    EXPECT_EQ(k.f.cpu.addressMask & (1u << 20), 0u);
    // D0h reports bit 1 from the mask and the disable bits of the command
    // byte: 63h disables the mouse port (bit 3 of the output port).
    k.Command(0xD0);
    // 09h is bit 0 from the 01h written above plus 08h for the disabled mouse port. Bit 1 is clear
    // because A20 is closed.
    EXPECT_EQ(k.CollectBytes(10), (std::vector<u8>{0x09}));
    // The self test has effects beyond its reply: it opens A20 again, sets the command byte to 70h
    // and marks the processor as tested. It must not reset the machine.
    k.Command(0xAA);
    k.CollectBytes(10);
    EXPECT_NE(k.f.cpu.addressMask & (1u << 20), 0u);
    EXPECT_EQ(k.kbc->GetState().commandByte, 0x70);
    EXPECT_TRUE(k.kbc->GetCommandProcessor()->GetState().selfTested);
    EXPECT_EQ(resets, 0);
    // FEh pulses output port bit 0 low, the reset line, and the host break handler is called once.
    k.Command(0xFE);
    k.Ticks(4);
    EXPECT_EQ(resets, 1);
    // With hard reset off, F0h, which also pulses bit 0, must leave the count at 1.
    k.kbc->SetHardReset(false);
    k.Command(0xF0);
    k.Ticks(4);
    EXPECT_EQ(resets, 1);
}

TEST(Kbc8042, StaleOutputGivesWayToTheFirstReplyOnce) {
    KbcFixture k;
    k.EnableMouse();
    k.Mouse(1, 0);
    k.Ticks(6);
    // Bits 0 and 5 together show that a mouse byte is waiting unread. The test would prove nothing
    // without it, hence the assertion.
    ASSERT_EQ(k.f.in8(0x64, true) & 0x21, 0x21);
    // The mouse packet in the buffer is dropped for the reply (A8h left the
    // command byte at 43h).
    k.Command(0x20);
    k.Ticks(4);
    const std::vector<Read> got = k.Collect(10);
    // Only the command byte comes out. None of the packet's three bytes follows it within the ten
    // ticks.
    EXPECT_EQ(got, (std::vector<Read>{{0x43, false}}));
}

TEST(Kbc8042, Ps2Mouse) {
    struct Move {
        double dx, dy;
        u32 buttons;
    };
    struct Case {
        const char* what;
        bool enable;
        std::vector<Move> moves;
        std::vector<u8> expected;
    } const cases[] = {
        {"not reporting", false, {{3.7, -2.2, 0}}, {}},
        {"right and up", true, {{3.7, -2.2, 0}}, {0x08, 0x03, 0x02}},
        {"left and down by fractions", true, {{-0.5, 0.5, 0}}, {0x38, 0xFF, 0xFF}},
        {"clamped", true, {{400, -400, 3}}, {0x0B, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KbcFixture k;
        // Opens the mouse port in the first case too, so its silence comes from the mouse not
        // having been told to report, not from a disabled port.
        k.Command(0xA8);
        if (c.enable) k.EnableMouse();
        for (const Move& m : c.moves) k.Mouse(m.dx, m.dy, m.buttons);
        std::vector<u8> got;
        for (const Read& r : k.Collect(20)) {
            EXPECT_TRUE(r.mouse);
            got.push_back(r.value);
        }
        EXPECT_EQ(got, c.expected);
    }
    // With two packets waiting, motion is dropped and button changes kept.
    KbcFixture k;
    k.EnableMouse();
    // Closing the port keeps packets queued. Two motions make 6 bytes, the third adds nothing, and
    // the button change adds 3 to give 9.
    k.Command(0xA7);
    k.Ticks(4);
    k.Mouse(1, 0);
    k.Mouse(1, 0);
    k.Mouse(1, 0);
    EXPECT_EQ(k.kbc->GetMouseQueued(), 6);
    k.Mouse(1, 0, 1);
    EXPECT_EQ(k.kbc->GetMouseQueued(), 9);
}

// D4h covers one data byte only, so the parameter of F3h needs its own D4h. In the status reply
// the last byte, 64h, is 100 samples per second, and the first becomes 20h once F4h has turned
// reporting on. An unknown byte gets no reply, and a missing mouse is answered with FEh marked as
// mouse data.
TEST(Kbc8042, MouseCommands) {
    struct Case {
        const char* what;
        bool attached;
        std::vector<std::pair<u8, int>> writes;
        std::vector<Read> expected;
    } const cases[] = {
        {"reset", true, {{0xD4, 0x64}, {0xFF, 0x60}}, {{0xFA, true}, {0xAA, true}, {0x00, true}}},
        {"no mouse", false, {{0xD4, 0x64}, {0xFF, 0x60}}, {{0xFE, true}}},
        {"status after start", true, {{0xD4, 0x64}, {0xE9, 0x60}},
         {{0xFA, true}, {0x00, true}, {0x04, true}, {0x64, true}}},
        {"sample rate", true, {{0xD4, 0x64}, {0xF3, 0x60}, {0xD4, 0x64}, {0x64, 0x60}}, {{0xFA, true}, {0xFA, true}}},
        {"identify", true, {{0xD4, 0x64}, {0xF2, 0x60}}, {{0xFA, true}, {0x00, true}}},
        {"read data", true, {{0xD4, 0x64}, {0xEB, 0x60}}, {{0xFA, true}, {0x08, true}, {0x00, true}, {0x00, true}}},
        {"status reporting", true, {{0xD4, 0x64}, {0xF4, 0x60}, {0xD4, 0x64}, {0xE9, 0x60}},
         {{0xFA, true}, {0xFA, true}, {0x20, true}, {0x04, true}, {0x64, true}}},
        {"unknown", true, {{0xD4, 0x64}, {0x55, 0x60}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KbcFixture k(c.attached);
        std::vector<Read> got;
        for (const auto& [value, port] : c.writes) {
            k.WaitInputEmpty();
            k.f.out8(static_cast<u32>(port), value);
            for (const Read& r : k.Collect(12)) got.push_back(r);
        }
        EXPECT_EQ(got.size(), c.expected.size());
        // Stops at the shorter list, so a wrong count is reported together with the first bytes
        // that differ.
        for (size_t i = 0; i < got.size() && i < c.expected.size(); ++i) {
            EXPECT_EQ(got[i].value, c.expected[i].value) << i;
            EXPECT_EQ(got[i].mouse, c.expected[i].mouse) << i;
        }
        // Stricter than a test of the pending bit: after a mouse command the whole input word must
        // be back at zero.
        EXPECT_EQ(k.kbc->GetState().inputWord, 0u);
    }
}

TEST(Kbc8042, MouseInterruptIsLine12) {
    KbcFixture k;
    k.EnableMouse();
    // Forgets the interrupts raised by the mouse's acknowledgement in EnableMouse, so only the
    // movement packet is counted.
    k.f.irq->changes.clear();
    k.Mouse(2, 2);
    k.Collect(10);
    EXPECT_GE(k.f.irq->Raises(12), 1);
    EXPECT_EQ(k.f.irq->Raises(1), 0);
}

// D2h and D3h put the next data byte into the output buffer as if the
// keyboard or the auxiliary device had sent it (8042 data sheets: D3h
// "write auxiliary device output buffer"); the line of that port rises when
// its interrupt bit of the command byte is set. Linux's AUX loopback test
// reads the byte with status bit 5 and waits for IRQ 12.
TEST(Kbc8042, OutputBufferWrites) {
    struct Case {
        const char* what;
        u8 commandByte;
        u8 command;
        bool ps2;
        bool mouse;  // status bit 5 with the byte
        bool irq1, irq12;
    } const cases[] = {
        {"D2h, keyboard interrupt on", 0x63, 0xD2, true, false, true, false},
        {"D2h, keyboard interrupt off", 0x62, 0xD2, true, false, false, false},
        {"D3h, AUX interrupt on", 0x63, 0xD3, true, true, false, true},
        {"D3h, AUX interrupt on, AUX port disabled", 0x43, 0xD3, true, true, false, true},
        {"D3h, AUX interrupt off", 0x61, 0xD3, true, true, false, false},
        {"D3h without the AUX port", 0x63, 0xD3, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KbcFixture k;
        k.kbc->SetPs2Mode(c.ps2);
        k.Command(0x60, c.commandByte);
        k.Ticks(4);
        // Drops earlier line changes, so that the checks below see only what the D2h or D3h write
        // caused.
        k.f.irq->changes.clear();
        k.Command(c.command, 0x5A);
        // A guest waiting for the interrupt before it reads.
        k.Ticks(4);
        EXPECT_EQ(k.f.irq->Raises(1) > 0, c.irq1);
        EXPECT_EQ(k.f.irq->Raises(12) > 0, c.irq12);
        EXPECT_EQ(k.Collect(10), (std::vector<Read>{{0x5A, c.mouse}}));
    }
}

TEST(Kbc8042, MenuOffersCtrlAltDel) {
    KbcFixture k;
    common::CMenuItem menu;
    // The second argument selects the menu being built: 5 gets the controller's items, and 6 below
    // gets none.
    k.kbc->BuildMenu(&menu, 5);
    // Without the numpad mouse: a separator and the Ctrl+Alt+Del item.
    ASSERT_EQ(menu.GetChildCount(), 2);
    common::CMenuItemBase* item = menu.GetChild(1);
    ASSERT_NE(item, nullptr);
    item->Activate();
    // One activation sends press and release together, the same eight bytes as host code 7 in the
    // scan code table.
    EXPECT_EQ(k.CollectBytes(40), (std::vector<u8>{0x1D, 0x38, 0xE0, 0x53, 0xE0, 0xD3, 0xB8, 0x9D}));
    common::CMenuItem other;
    k.kbc->BuildMenu(&other, 6);
    EXPECT_EQ(other.GetChildCount(), 0);
}

}  // namespace
