// The 16550 through its ports on a stepped clock: registers, the two data
// events, the interrupt sources and their pulses, the transmit tap and the
// saved state.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/lists.h"
#include "foundation/settings.h"

#include "devices/uart16550.h"
#include "foundation/menu.h"
#include "framework/device_menu.h"
#include "tests/devices/device_fixture.h"
#include "tests/framework/state_bytes.h"

namespace {

using device_fixture::Bytes;
using device_fixture::CDeviceFixture;
namespace sb = state_bytes;

constexpr u32 kBase = 0x3F8;

Bytes LE(u64 v, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
    return out;
}
Bytes U16F(const char* tag, u16 v) { return sb::Field(tag, 0x01, LE(v, 2)); }
Bytes U32F(const char* tag, u32 v) { return sb::Field(tag, 0x03, LE(v, 4)); }
Bytes I32F(const char* tag, i32 v) { return sb::Field(tag, 0x43, LE(static_cast<u32>(v), 4)); }
Bytes I64F(const char* tag, i64 v) { return sb::Field(tag, 0x47, LE(static_cast<u64>(v), 8)); }

struct UartState {
    bool loopback = false;
    bool overrun = true;
    u32 clock = 1000000;
    u8 thr = 0, ier = 0, iir = 0x01, lsr = 0x60, rbr = 0xFF;
    i64 receiveTag = 1, transmitTag = 1;
    i32 receiveSize = 0;
    Bytes receive;
    i32 transmitSize = 0;
    Bytes transmit;
    // The holding-empty source; absent in states saved before it was kept.
    bool thri = false;
    bool withThri = true;
};

// The state section written out field by field, as the layout gives it.
Bytes UartSection(const UartState& s) {
    Bytes out = sb::Join({sb::DeviceBase(), sb::U8Field("VER", 0), sb::BoolField("LBCK", s.loopback),
                          sb::BoolField("ADLS", s.overrun), U32F("MCL", s.clock), sb::U8Field("THR", s.thr),
                          sb::U8Field("RBR", s.rbr), sb::U8Field("IER", s.ier), sb::U8Field("FCR", 0),
                          sb::U8Field("IIR", s.iir), sb::U8Field("LCR", 0), sb::U8Field("MCR", 0),
                          sb::U8Field("LSR", s.lsr), sb::U8Field("MSR", 0), sb::U8Field("SCR", 0), U16F("DLV", 0),
                          I64F("REVI", s.receiveTag), I32F("RBSZ", s.receiveSize)});
    if (s.receiveSize > 0) out = sb::Join({out, sb::BlockField("RBDT", s.receive)});
    out = sb::Join({out, I64F("TEVI", s.transmitTag), I32F("TBSZ", s.transmitSize)});
    if (s.transmitSize > 0) out = sb::Join({out, sb::BlockField("TBDT", s.transmit)});
    if (s.withThri) out = sb::Join({out, sb::BoolField("THRI", s.thri)});
    return out;
}

struct UartFixture : CDeviceFixture {
    UartFixture() {
        uart = Add(new emu::CUart16550, "CM1");
        EXPECT_TRUE(uart->SetBasePort(kBase));
        EXPECT_TRUE(uart->SetIrqResource(4, true, true));
        uart->SetTransmitTap(&sent, [](void* context, u8 value) { static_cast<std::string*>(context)->push_back(char(value)); });
        EXPECT_TRUE(Start());
        // The first bus tick after a start serves no event armed before it;
        // from here on each step holds exactly one firing of both events.
        Step();
    }
    // One event period of the UART's 2000 Hz events.
    void Step(int events = 1) { advanceSeconds(events / 2000.0); }
    // As a polling guest driver sends: wait for THR empty, then write.
    void Send(const std::string& text) {
        for (char c : text) {
            for (int i = 0; i < 10 && !(in8(kBase + 5) & 0x20); ++i) Step();
            out8(kBase, static_cast<u8>(c));
        }
    }

    emu::CUart16550* uart = nullptr;
    std::string sent;
};

TEST(Uart, RegistersAfterStartAndWrites) {
    UartFixture f;
    EXPECT_GE(f.busRate, 2000);
    EXPECT_EQ(f.in8(kBase + 5), 0x60);
    EXPECT_EQ(f.in8(kBase + 2), 0x01);
    EXPECT_EQ(f.in8(kBase + 0), 0xFF);
    // IER keeps its low nibble; IIR names a pending source, not IER: with
    // THR empty, enabling its interrupt makes it pending.
    f.out8(kBase + 1, 0x02);
    EXPECT_EQ(f.in8(kBase + 2), 0x02);
    f.out8(kBase + 1, 0xF5);
    EXPECT_EQ(f.in8(kBase + 1), 0x05);
    EXPECT_EQ(f.in8(kBase + 2), 0x01);
    f.out8(kBase + 1, 0x00);
    // Loopback wires the outputs into MSR's high nibble, low nibble kept.
    struct {
        u8 mcr;
        u8 msrHigh;
    } const modem[] = {{0x1F, 0xF0}, {0x13, 0x30}, {0x14, 0x40}, {0x18, 0x80}};
    f.out8(kBase + 6, 0x0A);
    for (const auto& m : modem) {
        f.out8(kBase + 4, m.mcr);
        EXPECT_EQ(f.in8(kBase + 4), m.mcr & 0x1F);
        EXPECT_EQ(f.in8(kBase + 6), m.msrHigh | 0x0A) << int(m.mcr);
    }
    // Without loopback MSR keeps what it had.
    f.out8(kBase + 4, 0x03);
    EXPECT_EQ(f.in8(kBase + 6), 0x8A);
    f.out8(kBase + 7, 0x5A);
    EXPECT_EQ(f.in8(kBase + 7), 0x5A);
    f.out8(kBase + 2, 0xC7);
    EXPECT_EQ(f.uart->GetRegisters().fcr, 0xC7);
    // The debugger's dump walks the same fields.
    common::CStringList dump;
    ASSERT_TRUE(f.uart->ListRegisters(&dump, true, 0));
    std::vector<std::string> lines;
    for (int i = 0; i < dump.GetCount(); ++i) lines.emplace_back(dump.GetAt(i)->GetNarrowText());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "FCR=C7"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SCR=5A"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "RBSZ=0"), lines.end());
}

TEST(Uart, RegistersDumpUart) {
    emu::CUart16550 uart;
    common::CSettingsRegistry registry;
    ASSERT_TRUE(uart.RegisterSettings(&registry, false));
    EXPECT_NE(registry.GetEntry(common::CNarrowString("DumpUART")), nullptr);
    EXPECT_EQ(registry.GetEntryCount(), 1);
}

// "DumpUART" through its Settings check item: what leaves the transmit
// queue reaches the console a line at a time, headed as the headless runner
// heads COM1's lines; the tap sees every byte either way.
TEST(Uart, DumpUartPrintsTheTransmittedLines) {
    UartFixture f;
    f.console.Clear();
    f.Send("before\n");
    f.Step(10);
    EXPECT_TRUE(f.ConsoleLines().empty());

    common::CMenuItem other;
    f.uart->BuildMenu(&other, emu::kMenuVideo);
    EXPECT_EQ(other.GetChildCount(), 0);
    common::CMenuItem settings;
    f.uart->BuildMenu(&settings, emu::kMenuSettings);
    ASSERT_EQ(settings.GetChildCount(), 1);
    common::CMenuItemBase* item = settings.GetChild(0);
    EXPECT_EQ(item->GetTextId(), 169);
    EXPECT_TRUE(item->IsCheckable());
    EXPECT_FALSE(item->IsChecked());
    ASSERT_TRUE(item->Activate());
    EXPECT_TRUE(item->IsChecked());

    f.Send("one\r\ntwo\n\nopen");
    f.Step(10);
    EXPECT_EQ(f.ConsoleLines(), (std::vector<std::string>{"[COM1] one", "[COM1] two", "[COM1] "}));
    f.Send(std::string(300, 'x'));
    f.Step(10);
    const auto lines = f.ConsoleLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "[COM1] open" + std::string(252, 'x'));
    EXPECT_EQ(f.sent, "before\none\r\ntwo\n\nopen" + std::string(300, 'x'));

    ASSERT_TRUE(item->Activate());
    f.console.Clear();
    f.Send("\nafter\n");
    f.Step(10);
    EXPECT_TRUE(f.ConsoleLines().empty());
}

TEST(Uart, DivisorLatch) {
    UartFixture f;
    const u8 one = 'x';
    ASSERT_TRUE(f.uart->PushReceived(&one, 1));
    f.out8(kBase + 0, 'a');
    // DLAB restarts the data path: queues empty, THR empty again.
    f.out8(kBase + 3, 0x83);
    EXPECT_EQ(f.uart->GetReceiveQueued(), 0);
    EXPECT_EQ(f.in8(kBase + 5), 0x60);
    f.out8(kBase + 0, 0x0C);
    f.out8(kBase + 1, 0x01);
    EXPECT_EQ(f.uart->GetRegisters().divisor, 0x010C);
    EXPECT_EQ(f.in8(kBase + 0), 0x0C);
    EXPECT_EQ(f.in8(kBase + 1), 0x01);
    // Reading the latch leaves LSR and IIR as they were.
    f.out8(kBase + 5, 0x61);
    EXPECT_EQ(f.in8(kBase + 0), 0x0C);
    EXPECT_EQ(f.in8(kBase + 5, true), 0x61);
    EXPECT_EQ(f.in8(kBase + 2), 0x01);
    f.out8(kBase + 3, 0x03);
    EXPECT_EQ(f.in8(kBase + 1), 0x00);
    EXPECT_EQ(f.uart->GetRegisters().divisor, 0x010C);
}

TEST(Uart, DlabWritesKeepOneEventPerPurpose) {
    UartFixture f;
    const u64 tag = f.uart->GetRegisters().receiveTag;
    for (int i = 0; i < 10000; ++i) f.out8(kBase + 3, 0x80);
    EXPECT_EQ(f.ArmedEvents("ReceiveEvent"), 1);
    EXPECT_EQ(f.ArmedEvents("TransmitEvent"), 1);
    EXPECT_EQ(f.uart->GetRegisters().receiveTag, tag + 10000);
    EXPECT_EQ(f.uart->GetRegisters().transmitTag, tag + 10000);
    // The armed pair carries the new tags and still moves bytes.
    f.out8(kBase + 3, 0x03);
    f.Send("ok");
    f.Step(4);
    EXPECT_EQ(f.sent, "ok");
}

// The events follow the line the guest programs: characters per second of
// the divisor's baud rate over start, data, parity and stop bits, never
// below the base 2000 (worked out by hand from 1,843,200 / 16 / divisor).
TEST(Uart, EventRateFollowsTheProgrammedLine) {
    struct Row {
        u16 divisor;
        u8 lcr;
        i32 rate;
    };
    const Row rows[] = {
        {1, 0x03, 11520},   // 115200 8N1: 10 bits
        {1, 0x1B, 10472},   // 115200 8E1: 11 bits
        {2, 0x07, 5236},    // 57600 8N2: 11 bits
        {1, 0x00, 16457},   // 115200 5N1: 7 bits
        {3, 0x0A, 3840},    // 38400 7O1: 10 bits
        {12, 0x03, 2000},   // 9600 8N1: 960, the base rate instead
        {0, 0x03, 2000},    // no divisor yet
    };
    for (const Row& r : rows) {
        device_fixture::CDeviceFixture f;
        auto* uart = f.Add(new emu::CUart16550, "CM1");
        ASSERT_TRUE(uart->SetBasePort(kBase));
        uart->SetInputClock(1843200);
        ASSERT_TRUE(f.Start(44100));
        f.out8(kBase + 3, 0x80);
        f.out8(kBase + 0, static_cast<u8>(r.divisor));
        f.out8(kBase + 1, static_cast<u8>(r.divisor >> 8));
        f.out8(kBase + 3, r.lcr);
        for (const char* name : {"ReceiveEvent", "TransmitEvent"}) {
            int armed = 0;
            for (const emu::CBusClock::CArmedEvent* e = f.Clock()->GetFirstArmedEvent(); e; e = e->next) {
                if (!e->callback || !e->name || std::string(e->name) != name) continue;
                ++armed;
                EXPECT_EQ(e->requestedFrequency, r.rate) << name << " divisor " << r.divisor << " LCR " << int(r.lcr);
            }
            EXPECT_EQ(armed, 1) << name;
        }
    }
}

// A polling sender at 115200 8N1 gets about 115 characters out in 10 ms
// (the bus at 44100 serves the 11520 events every fourth tick: 11025 a
// second), not the base rate's 20; the bytes arrive whole and in order.
TEST(Uart, PollingSenderAtTheLineSpeed) {
    device_fixture::CDeviceFixture f;
    auto* uart = f.Add(new emu::CUart16550, "CM1");
    ASSERT_TRUE(uart->SetBasePort(kBase));
    uart->SetInputClock(1843200);
    std::string sent;
    uart->SetTransmitTap(&sent, [](void* context, u8 value) { static_cast<std::string*>(context)->push_back(char(value)); });
    ASSERT_TRUE(f.Start(44100));
    f.advanceSeconds(1.0 / 44100);
    f.out8(kBase + 3, 0x80);
    f.out8(kBase + 0, 1);
    f.out8(kBase + 1, 0);
    f.out8(kBase + 3, 0x03);
    std::string written;
    for (int tick = 0; tick < 441; ++tick) {
        if (f.in8(kBase + 5) & 0x20) {
            const char c = static_cast<char>('a' + written.size() % 26);
            f.out8(kBase, static_cast<u8>(c));
            written.push_back(c);
        }
        f.advanceSeconds(1.0 / 44100);
    }
    EXPECT_GE(written.size(), 105u);
    EXPECT_LE(written.size(), 116u);
    f.advanceSeconds(0.001);
    EXPECT_EQ(sent, written);
}

TEST(Uart, TransmitPathAndTap) {
    UartFixture f;
    f.out8(kBase, 'A');
    EXPECT_EQ(f.in8(kBase + 5), 0x00);
    // A second byte before the transmit event took the first is lost.
    f.out8(kBase, 'B');
    f.Step();
    EXPECT_EQ(f.uart->GetTransmitQueued(), 1);
    EXPECT_EQ(f.in8(kBase + 5) & 0x60, 0x20);
    EXPECT_EQ(f.sent, "");
    f.Step();
    EXPECT_EQ(f.sent, "A");
    EXPECT_EQ(f.in8(kBase + 5), 0x60);
    f.Send("COM1 OK");
    f.Step(10);
    EXPECT_EQ(f.sent, "ACOM1 OK");
}

TEST(Uart, LoopbackPeerReceivesAndTapSeesNothing) {
    UartFixture f;
    UartState s;
    s.loopback = true;
    ASSERT_TRUE(f.LoadOwn(f.uart, UartSection(s)));
    // The looped bytes come back through RBR one per receive event; a
    // guest reading each in time loses none.
    std::string got;
    f.out8(kBase, 'h');
    for (int i = 0; i < 10 && got.size() < 2; ++i) {
        f.Step();
        if (f.in8(kBase + 5) & 0x20) f.out8(kBase, 'i');
        if (f.in8(kBase + 5) & 0x01) got.push_back(char(f.in8(kBase)));
    }
    EXPECT_EQ(got, "hi");
    EXPECT_EQ(f.sent, "");
    // Only MSR's low nibble is writable then.
    f.out8(kBase + 4, 0x10);
    f.out8(kBase + 6, 0xFF);
    EXPECT_EQ(f.in8(kBase + 6), 0x0F);
}

TEST(Uart, ReceiveOverrunAndInterruptPulses) {
    UartFixture f;
    f.out8(kBase + 1, 0x01);
    const u8 two[2] = {'1', '2'};
    ASSERT_TRUE(f.uart->PushReceived(two, 2));
    f.irq->changes.clear();
    f.Step();
    EXPECT_EQ(f.in8(kBase + 5, true), 0x61);
    EXPECT_EQ(f.in8(kBase + 2), 0x04);
    ASSERT_EQ(f.irq->changes.size(), 2u);
    EXPECT_EQ(f.irq->changes[0].line, 4u);
    EXPECT_FALSE(f.irq->changes[0].level);
    EXPECT_TRUE(f.irq->changes[1].level);
    // The plain UART lets the second byte overrun the first.
    f.Step();
    EXPECT_EQ(f.in8(kBase + 5), 0x63);
    EXPECT_EQ(f.in8(kBase + 5), 0x61);
    EXPECT_EQ(f.in8(kBase + 0), '2');
    EXPECT_EQ(f.in8(kBase + 5), 0x60);
    EXPECT_EQ(f.in8(kBase + 2), 0x01);
    // THR empty pulses with id 2 when enabled.
    f.out8(kBase + 1, 0x02);
    f.irq->changes.clear();
    f.out8(kBase, 'z');
    f.Step();
    EXPECT_EQ(f.in8(kBase + 2), 0x02);
    EXPECT_EQ(f.irq->Raises(4), 1);
}

// The 16550's interrupt rules, one row each: the sources in priority order
// line status (IIR 06h), received data (04h), THR empty (02h); THR empty
// set when THR empties or when IER bit 1 goes from 0 to 1 with THR empty,
// cleared by a THR write or by the IIR read that reports it. Each row runs
// on a fresh UART with overrun allowed; "raises" counts the rising edges on
// IRQ 4 since the row began.
TEST(Uart, InterruptSourcesFollowTheDatasheetRules) {
    enum Kind { kWrite, kRead, kPeek, kStep, kPush, kRaises };
    struct Op {
        Kind kind;
        u8 reg = 0;    // register offset, or the byte pushed
        u8 value = 0;  // written or expected; raises: the count
    };
    const auto W = [](u8 reg, u8 v) { return Op{kWrite, reg, v}; };
    const auto R = [](u8 reg, u8 v) { return Op{kRead, reg, v}; };
    const auto P = [](u8 reg, u8 v) { return Op{kPeek, reg, v}; };
    const Op step{kStep};
    const auto Push = [](u8 byte) { return Op{kPush, byte}; };
    const auto Raises = [](u8 n) { return Op{kRaises, 0, n}; };
    constexpr u8 IER = 1, IIR = 2, LSR = 5;
    const struct Row {
        const char* what;
        std::vector<Op> ops;
    } rows[] = {
        {"IER bit 1 set with THR empty raises it at once",
         {W(IER, 0x02), Raises(1), P(IIR, 0x02), P(LSR, 0x60)}},
        {"IER bit 1 set with THR full waits for the byte to move",
         {W(0, 'a'), W(IER, 0x02), Raises(0), R(IIR, 0x01), step, Raises(1), R(IIR, 0x02)}},
        {"the IIR read that reports it clears it, and nothing renews it",
         {W(IER, 0x02), R(IIR, 0x02), R(IIR, 0x01), step, step, R(IIR, 0x01), Raises(1)}},
        {"a peek at IIR leaves it", {W(IER, 0x02), P(IIR, 0x02), R(IIR, 0x02), R(IIR, 0x01)}},
        {"LSR reads leave it", {W(IER, 0x02), R(LSR, 0x60), R(LSR, 0x60), R(IIR, 0x02)}},
        {"a THR write clears it before the byte is sent", {W(IER, 0x02), W(0, 'b'), R(IIR, 0x01), R(LSR, 0x00)}},
        {"a byte written and sent renews it",
         {W(IER, 0x02), R(IIR, 0x02), W(0, 'c'), Raises(1), step, Raises(2), R(IIR, 0x02), R(IIR, 0x01)}},
        {"IER bit 1 written 0 then 1 with THR empty renews it",
         {W(IER, 0x02), R(IIR, 0x02), W(IER, 0x00), R(IIR, 0x01), W(IER, 0x02), Raises(2), R(IIR, 0x02)}},
        {"IER written again with bit 1 still set renews nothing",
         {W(IER, 0x02), R(IIR, 0x02), W(IER, 0x03), Raises(1), R(IIR, 0x01)}},
        {"disabled, THR empty latches silently; enabling then raises it",
         {W(0, 'd'), step, Raises(0), R(IIR, 0x01), W(IER, 0x02), Raises(1), R(IIR, 0x02)}},
        {"received data ranks above it; reading IIR 04h keeps it",
         {W(IER, 0x03), Push('x'), step, Raises(2), R(IIR, 0x04), R(IIR, 0x04), R(0, 'x'), R(IIR, 0x02),
          R(IIR, 0x01)}},
        {"line status ranks above received data",
         {W(IER, 0x07), P(IIR, 0x02), Push('1'), Push('2'), step, step, P(LSR, 0x63), R(IIR, 0x06), R(LSR, 0x63),
          R(IIR, 0x04), R(0, '2'), R(IIR, 0x02), R(IIR, 0x01)}},
        {"line status disabled: the overrun shows only in LSR",
         {W(IER, 0x01), Push('1'), Push('2'), step, step, R(IIR, 0x04), R(LSR, 0x63), R(0, '2'), R(IIR, 0x01)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        UartFixture f;
        f.irq->changes.clear();
        for (size_t i = 0; i < row.ops.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Op& op = row.ops[i];
            switch (op.kind) {
            case kWrite:
                f.out8(kBase + op.reg, op.value);
                break;
            case kRead:
                EXPECT_EQ(f.in8(kBase + op.reg), op.value);
                break;
            case kPeek:
                EXPECT_EQ(f.in8(kBase + op.reg, true), op.value);
                break;
            case kStep:
                f.Step();
                break;
            case kPush:
                ASSERT_TRUE(f.uart->PushReceived(&op.reg, 1));
                break;
            case kRaises:
                EXPECT_EQ(f.irq->Raises(4), op.value);
                break;
            }
        }
    }
}

// A state saved before the holding-empty source was kept loads with the
// source read off its IIR; the state saved then carries it.
TEST(Uart, OlderStateWithoutTheSourceLoads) {
    for (const u8 iir : {u8{0x02}, u8{0x01}}) {
        SCOPED_TRACE(iir);
        UartFixture f;
        UartState old;
        old.withThri = false;
        old.ier = 0x02;
        old.iir = iir;
        ASSERT_TRUE(f.LoadOwn(f.uart, UartSection(old)));
        EXPECT_EQ(f.uart->GetRegisters().threPending, iir == 0x02 ? 1 : 0);
        EXPECT_EQ(f.in8(kBase + 2), iir);
        EXPECT_EQ(f.in8(kBase + 2), 0x01);
    }
}

TEST(Uart, StateGoldenAndRoundTrip) {
    UartFixture f;
    EXPECT_EQ(f.SaveOwn(f.uart), UartSection(UartState{}));
    f.out8(kBase + 0, 'q');
    f.Step();
    const u8 in[3] = {1, 2, 3};
    ASSERT_TRUE(f.uart->PushReceived(in, 3));
    UartState s;
    // THR keeps the byte it handed on.
    s.thr = 'q';
    s.lsr = 0x20;
    s.iir = 0x01;
    s.receiveSize = 3;
    s.receive = {1, 2, 3};
    s.transmitSize = 1;
    s.transmit = {'q'};
    // THR emptied: the holding-empty source is latched (IER masks it).
    s.thri = true;
    const Bytes saved = f.SaveOwn(f.uart);
    const Bytes expected = UartSection(s);
    EXPECT_EQ(saved, expected);
}

TEST(Uart, StateLoadsIntoAFreshMachine) {
    Bytes saved;
    {
        UartFixture f;
        f.out8(kBase + 7, 0x42);
        f.out8(kBase + 0, 'q');
        f.Step();
        const u8 in[3] = {1, 2, 3};
        ASSERT_TRUE(f.uart->PushReceived(in, 3));
        saved = f.SaveOwn(f.uart);
    }
    UartFixture g;
    ASSERT_TRUE(g.LoadOwn(g.uart, saved));
    EXPECT_EQ(g.SaveOwn(g.uart), saved);
    EXPECT_EQ(g.uart->GetReceiveQueued(), 3);
    EXPECT_EQ(g.in8(kBase + 7), 0x42);
}

TEST(Uart, MalformedStatesAreRefusedWhole) {
    const auto with = [](auto change) {
        UartState s;
        change(s);
        return UartSection(s);
    };
    Bytes shortBlock = with([](UartState& s) {
        s.receiveSize = 4;
        s.receive = {1, 2, 3};
    });
    Bytes bad1024(1025, 0x55);
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"version", [] {
             Bytes b = UartSection(UartState{});
             const Bytes ver = sb::U8Field("VER", 0);
             b[sb::DeviceBase().size() + ver.size() - 1] = 1;
             return b;
         }()},
        {"clock", with([](UartState& s) { s.clock = 1843200; })},
        {"negative receive size", with([](UartState& s) { s.receiveSize = -1; })},
        {"receive queue over the limit", with([&](UartState& s) {
             s.receiveSize = 1025;
             s.receive = bad1024;
         })},
        {"transmit queue over the limit", with([&](UartState& s) {
             s.transmitSize = 1025;
             s.transmit = bad1024;
         })},
        {"block shorter than its size", shortBlock},
        {"holding-empty source of another type", [] {
             Bytes b = UartSection(UartState{});
             const Bytes good = sb::BoolField("THRI", false);
             b.resize(b.size() - good.size());
             return sb::Join({b, sb::U8Field("THRI", 0)});
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UartFixture f;
        f.out8(kBase + 7, 0x77);
        const Bytes before = f.SaveOwn(f.uart);
        f.console.Clear();
        EXPECT_FALSE(f.LoadOwn(f.uart, c.bytes));
        const auto lines = f.ConsoleLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("[ERROR] Device \"CM1\"", 0), 0u) << lines[0];
        EXPECT_EQ(f.SaveOwn(f.uart), before);
    }
    // A queue exactly at the limit loads.
    UartFixture f;
    EXPECT_TRUE(f.LoadOwn(f.uart, with([&](UartState& s) {
        s.receiveSize = 1024;
        s.receive = Bytes(1024, 7);
    })));
}

}  // namespace
