/*
 * Drives the port dispatcher with fake devices that log every call, and compares the returned
 * values as well as the exact order of calls. An access goes to the handler of its first port at
 * full width, then to the fallback if there is one, and is split into halves, low half first, when
 * nobody takes it; bytes left unserved read the default value. PortFixture supplies a space with
 * devices of several widths, and the tables state the expected log for each access. Later tests
 * cover registration limits, write taps, resetting, and saving and loading state, where errors are
 * read from a console. Each test builds its own space, so no registration passes from one to
 * another.
 */
#include "framework/port_space.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "framework/console.h"

namespace {

using emu::CPortSpace;

// One handler call as a device or the fallback saw it.
struct Call {
    int who;
    // ReadStatus logs 'S', so a status call can't be mistaken for a plain read when logs are
    // compared.
    char kind;  // 'R' read, 'W' write
    u32 port;
    u32 size;
    u32 value;  // written value; 0 for reads
    bool peek;
    // Lets whole logs be compared as vectors, so a missing, extra or reordered call fails the
    // test.
    bool operator==(const Call&) const = default;
};

// Builds the failure text for a log mismatch. Ports print with five digits because handlers can
// see values above 0xFFFF, such as 0x10061.
std::string Describe(const std::vector<Call>& calls) {
    std::string out;
    char line[80];
    for (const Call& c : calls) {
        std::snprintf(line, sizeof line, "[%d %c %05X/%u v=%X%s] ", c.who, c.kind, c.port, c.size, c.value,
                      c.peek ? " peek" : "");
        out += line;
    }
    return out;
}

// Value of the byte a device delivers at a port, so that split and direct
// reads of the same range agree.
u8 Pattern(u32 port) { return static_cast<u8>((port * 37) ^ 0x5A); }

// Assembles the bytes with the lowest port in the lowest bits. Ports 0x60 and 0x61 deliver BA and
// 5F, so the word at 0x60 is 0x5FBA. Pattern gives port 0x10000 the same byte as port 0, so after
// a wrap only the log shows which number the handler received.
u32 PatternValue(u32 port, u32 size) {
    u32 value = 0;
    for (u32 i = 0; i < size; ++i) value |= static_cast<u32>(Pattern(port + i)) << (8 * i);
    return value;
}

// A device serving the access widths in its mask (bit 1, 2, 4 = size).
struct FakeDevice {
    int who;
    // Sizes 1, 2 and 4 are single bits, so a plain AND with the size decides: a mask of 3 takes
    // bytes and words and declines dwords.
    u32 widths;
    std::vector<Call>* log;

    // Logs before checking the width, so declined offers appear in the log too. On a decline the
    // buffer is not touched, and the caller has to find the data elsewhere.
    static bool Read(void* context, u32 port, u32 size, void* buffer, bool peek) {
        auto* self = static_cast<FakeDevice*>(context);
        self->log->push_back({self->who, 'R', port, size, 0, peek});
        if (!(self->widths & size)) return false;
        const u32 value = PatternValue(port, size);
        std::memcpy(buffer, &value, size);
        return true;
    }
    // Copies only size bytes into a zeroed word, so the logged value has no stray upper bits. A
    // false return means the write was not taken and makes the port space go on to the fallback or
    // split the access.
    static bool Write(void* context, u32 port, u32 size, const void* buffer) {
        auto* self = static_cast<FakeDevice*>(context);
        u32 value = 0;
        std::memcpy(&value, buffer, size);
        self->log->push_back({self->who, 'W', port, size, value, false});
        return (self->widths & size) != 0;
    }
    // Serves every width, delivering 0x42 per byte and "no data".
    static bool ReadStatus(void* context, u32 port, u32 size, void* buffer, bool peek, u8* status) {
        auto* self = static_cast<FakeDevice*>(context);
        self->log->push_back({self->who, 'S', port, size, 0, peek});
        std::memset(buffer, 0x42, size);
        *status = 1;
        return true;
    }
};

// Zero is left out of the ids because the handler table further down uses it for "no handler
// handed out".
enum { kByteDev = 1, kWordDev = 2, kDwordDev = 3, kWordOnlyDev = 4, kFallback = 9 };

// A port space with devices of each kind:
//   byte-only at 0x60-0x63, 0xFFFC-0xFFFF and 0x0000-0x0003
//   bytes and words at 0x1F0-0x1F3, all widths at 0xCF8-0xCFB,
//   words only at 0x300-0x301; nothing at 0x500.
struct PortFixture {
    // The devices point at this log and the port entries point at the devices, so a fixture must
    // stay where it was built; a copy would still refer to the original.
    std::vector<Call> log;
    FakeDevice byteDev{kByteDev, 1, &log};
    FakeDevice wordDev{kWordDev, 1 | 2, &log};
    FakeDevice dwordDev{kDwordDev, 1 | 2 | 4, &log};
    FakeDevice wordOnlyDev{kWordOnlyDev, 2, &log};
    FakeDevice fallback{kFallback, 0, &log};
    CPortSpace ports;

    // Start has to come before the Map calls, since it drops all registrations. The plain
    // fallbacks stay unset until a test calls InstallFallback.
    PortFixture() {
        ports.Start(nullptr);
        Map(0x60, 4, &byteDev);
        Map(0xFFFC, 4, &byteDev);
        Map(0x0000, 4, &byteDev);
        Map(0x1F0, 4, &wordDev);
        Map(0xCF8, 4, &dwordDev);
        Map(0x300, 2, &wordOnlyDev);
    }
    // Registers the same device for reading and writing over the whole run of ports.
    void Map(u32 first, u32 count, FakeDevice* dev) {
        EXPECT_TRUE(ports.SetReadHandlers(first, count, dev, &FakeDevice::Read));
        EXPECT_TRUE(ports.SetWriteHandlers(first, count, dev, &FakeDevice::Write));
    }
    // The PC/AT machine's fallback: asked, always declines.
    void InstallFallback(u32 widths) {
        // The mask decides the fallback's role: 0 logs each offer and declines it, while 1 | 2 | 4
        // takes every access.
        fallback.widths = widths;
        ports.fallbackReadContext = &fallback;
        ports.fallbackReadHandler = &FakeDevice::Read;
        ports.fallbackWriteContext = &fallback;
        ports.fallbackWriteHandler = &FakeDevice::Write;
    }
    // Lets a table choose the access width at run time. Any size other than 1 or 2 is treated as a
    // dword.
    u32 Read(u32 size, u32 port, u8* status, bool peek = false) {
        switch (size) {
            case 1: return ports.ReadByte(port, peek, status);
            case 2: return ports.ReadWord(port, peek, status);
            default: return ports.ReadDword(port, peek, status);
        }
    }
    void Write(u32 size, u32 port, u32 value) {
        switch (size) {
            case 1: ports.WriteByte(port, static_cast<u8>(value)); break;
            case 2: ports.WriteWord(port, static_cast<u16>(value)); break;
            default: ports.WriteDword(port, value); break;
        }
    }
};

// Shorthand for expected log entries of ordinary accesses, with peek false; reads carry the value
// 0.
Call R(int who, u32 port, u32 size) { return {who, 'R', port, size, 0, false}; }
Call W(int who, u32 port, u32 size, u32 value) { return {who, 'W', port, size, value, false}; }

// Every refused width appears in the log before its halves. A dword at 0x60 on a byte device is
// offered as 4 bytes, then as a word at 0x60, then as bytes 0x60 and 0x61, and only then moves on
// to the word at 0x62. The halves are looked up afresh, so a word at 0x63 gets its low byte from
// the device and 0xFF from the empty port 0x64.
TEST(PortSpace, ReadsReachHandlersAndSplitLowHalfFirst) {
    struct Case {
        const char* what;
        u32 size, port;
        u32 expected;
        std::vector<Call> calls;
    } cases[] = {
        {"byte of a byte device", 1, 0x61, PatternValue(0x61, 1), {R(kByteDev, 0x61, 1)}},
        {"word of a byte device",
         2,
         0x60,
         PatternValue(0x60, 2),
         {R(kByteDev, 0x60, 2), R(kByteDev, 0x60, 1), R(kByteDev, 0x61, 1)}},
        {"dword of a byte device",
         4,
         0x60,
         PatternValue(0x60, 4),
         {R(kByteDev, 0x60, 4), R(kByteDev, 0x60, 2), R(kByteDev, 0x60, 1), R(kByteDev, 0x61, 1),
          R(kByteDev, 0x62, 2), R(kByteDev, 0x62, 1), R(kByteDev, 0x63, 1)}},
        {"dword of a word device",
         4,
         0x1F0,
         PatternValue(0x1F0, 4),
         {R(kWordDev, 0x1F0, 4), R(kWordDev, 0x1F0, 2), R(kWordDev, 0x1F2, 2)}},
        {"dword of a dword device", 4, 0xCF8, PatternValue(0xCF8, 4), {R(kDwordDev, 0xCF8, 4)}},
        {"word of a word-only device", 2, 0x300, PatternValue(0x300, 2), {R(kWordOnlyDev, 0x300, 2)}},
        {"byte of a word-only device reads open bus", 1, 0x300, 0xFF, {R(kWordOnlyDev, 0x300, 1)}},
        {"port above 0xFFFF is masked, handler sees it whole", 1, 0x10061, PatternValue(0x10061, 1),
         {R(kByteDev, 0x10061, 1)}},
        {"word at 0xFFFF wraps to port 0",
         2,
         0xFFFF,
         PatternValue(0xFFFF, 2),
         {R(kByteDev, 0xFFFF, 2), R(kByteDev, 0xFFFF, 1), R(kByteDev, 0x10000, 1)}},
        {"dword at 0xFFFE wraps to port 0",
         4,
         0xFFFE,
         PatternValue(0xFFFE, 4),
         {R(kByteDev, 0xFFFE, 4), R(kByteDev, 0xFFFE, 2), R(kByteDev, 0xFFFE, 1), R(kByteDev, 0xFFFF, 1),
          R(kByteDev, 0x10000, 2), R(kByteDev, 0x10000, 1), R(kByteDev, 0x10001, 1)}},
        {"unserved byte", 1, 0x500, 0xFF, {}},
        {"unserved word", 2, 0x500, 0xFFFF, {}},
        {"unserved dword", 4, 0x500, 0xFFFFFFFF, {}},
        {"word half served", 2, 0x63, PatternValue(0x63, 1) | 0xFF00, {R(kByteDev, 0x63, 2), R(kByteDev, 0x63, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PortFixture f;
        // Starts at a value no handler sets, so the check for 0 proves that the read cleared it,
        // even when nothing serves the port.
        u8 status = 0x55;
        EXPECT_EQ(f.Read(c.size, c.port, &status), c.expected);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(f.log, c.calls) << Describe(f.log);
    }
}

// The split cuts the value along with the port: 0xBEEF at 0x60 becomes 0xEF at 0x60 and 0xBE at
// 0x61. Writes return nothing, so the log is the only evidence of where the data went.
TEST(PortSpace, WritesReachHandlersAndSplitLowHalfFirst) {
    struct Case {
        const char* what;
        u32 size, port, value;
        std::vector<Call> calls;
    } cases[] = {
        {"byte to a byte device", 1, 0x60, 0xA5, {W(kByteDev, 0x60, 1, 0xA5)}},
        {"word to a byte device",
         2,
         0x60,
         0xBEEF,
         {W(kByteDev, 0x60, 2, 0xBEEF), W(kByteDev, 0x60, 1, 0xEF), W(kByteDev, 0x61, 1, 0xBE)}},
        {"dword to a word device",
         4,
         0x1F0,
         0x12345678,
         {W(kWordDev, 0x1F0, 4, 0x12345678), W(kWordDev, 0x1F0, 2, 0x5678), W(kWordDev, 0x1F2, 2, 0x1234)}},
        {"dword to a byte device",
         4,
         0x60,
         0x11223344,
         {W(kByteDev, 0x60, 4, 0x11223344), W(kByteDev, 0x60, 2, 0x3344), W(kByteDev, 0x60, 1, 0x44),
          W(kByteDev, 0x61, 1, 0x33), W(kByteDev, 0x62, 2, 0x1122), W(kByteDev, 0x62, 1, 0x22),
          W(kByteDev, 0x63, 1, 0x11)}},
        {"dword to a dword device", 4, 0xCF8, 0x80000000, {W(kDwordDev, 0xCF8, 4, 0x80000000)}},
        {"word at 0xFFFF wraps to port 0",
         2,
         0xFFFF,
         0x0201,
         {W(kByteDev, 0xFFFF, 2, 0x0201), W(kByteDev, 0xFFFF, 1, 0x01), W(kByteDev, 0x10000, 1, 0x02)}},
        {"unserved word is dropped", 2, 0x500, 0x1234, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PortFixture f;
        f.Write(c.size, c.port, c.value);
        EXPECT_EQ(f.log, c.calls) << Describe(f.log);
    }
}

TEST(PortSpace, FallbackIsAskedBeforeSplitting) {
    // Declining fallback, as the PC/AT machine installs it.
    PortFixture f;
    // A mask of 0 keeps the results the same as without a fallback, but makes each consultation
    // visible in the log.
    f.InstallFallback(0);
    u8 status = 0x55;
    EXPECT_EQ(f.ports.ReadByte(0x500, false, &status), 0xFF);
    EXPECT_EQ(f.log, (std::vector<Call>{R(kFallback, 0x500, 1)})) << Describe(f.log);
    f.log.clear();
    // The entry declines the word, then the fallback does, and only then is it split. The single
    // bytes are taken by the device, so the fallback is not asked about them.
    EXPECT_EQ(f.ports.ReadWord(0x60, false, &status), PatternValue(0x60, 2));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(f.log, (std::vector<Call>{R(kByteDev, 0x60, 2), R(kFallback, 0x60, 2), R(kByteDev, 0x60, 1),
                                        R(kByteDev, 0x61, 1)}))
        << Describe(f.log);
    f.log.clear();
    f.ports.WriteWord(0x500, 0xABCD);
    EXPECT_EQ(f.log, (std::vector<Call>{W(kFallback, 0x500, 2, 0xABCD), W(kFallback, 0x500, 1, 0xCD),
                                        W(kFallback, 0x501, 1, 0xAB)}))
        << Describe(f.log);

    // A fallback that serves words ends the access at full width.
    PortFixture g;
    // This fallback takes words only, so a split would have left byte calls in the log.
    g.InstallFallback(2);
    EXPECT_EQ(g.ports.ReadWord(0x500, false, &status), PatternValue(0x500, 2));
    g.ports.WriteWord(0x500, 0x1234);
    EXPECT_EQ(g.log, (std::vector<Call>{R(kFallback, 0x500, 2), W(kFallback, 0x500, 2, 0x1234)})) << Describe(g.log);

    // The default read value answers for every unserved byte.
    PortFixture h;
    h.ports.defaultReadValue = 0x00;
    // The default is applied byte by byte. The word at 0x63 below takes its low byte from the
    // device and its high byte, now 0, from the empty port 0x64.
    EXPECT_EQ(h.ports.ReadDword(0x500, false, &status), 0u);
    EXPECT_EQ(h.ports.ReadWord(0x63, false, &status), PatternValue(0x63, 1));
}

TEST(PortSpace, OnlyOneHandlerIsTriedPerStep) {
    // A declining plain fallback does not lead to the fallback status handler.
    PortFixture f;
    // Both kinds of read fallback are set at once here. The plain one is chosen, and its refusal
    // ends the step, so the status handler never gets a call.
    f.InstallFallback(0);
    FakeDevice statusDev{7, 0, &f.log};
    f.ports.fallbackReadStatusHandler = &FakeDevice::ReadStatus;
    u8 status = 0;
    EXPECT_EQ(f.ports.ReadByte(0x500, false, &status), 0xFF);
    EXPECT_EQ(f.log, (std::vector<Call>{R(kFallback, 0x500, 1)})) << Describe(f.log);

    // Without a plain fallback the status fallback answers.
    f.ports.fallbackReadHandler = nullptr;
    // The plain and the status fallback share one context field, so it has to be switched to the
    // device that goes with the handler in use.
    f.ports.fallbackReadContext = &statusDev;
    EXPECT_EQ(f.ports.ReadByte(0x500, false, &status), 0x42);
    EXPECT_EQ(status, 1);

    // A status registration replaces the plain handler of the entry and back.
    PortFixture g;
    FakeDevice other{8, 1, &g.log};
    // An entry holds either a plain or a status handler. Port 0x60 already had the byte device,
    // which must not appear in the log from here on.
    ASSERT_TRUE(g.ports.SetReadStatusHandler(0x60, &other, &FakeDevice::ReadStatus));
    EXPECT_EQ(g.ports.ReadByte(0x60, false, &status), 0x42);
    ASSERT_TRUE(g.ports.SetReadHandler(0x60, &other, &FakeDevice::Read));
    EXPECT_EQ(g.ports.ReadByte(0x60, false, &status), Pattern(0x60));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(g.log, (std::vector<Call>{{8, 'S', 0x60, 1, 0, false}, R(8, 0x60, 1)})) << Describe(g.log);
}

TEST(PortSpace, StatusHandlerAndPeekPassThrough) {
    PortFixture f;
    FakeDevice statusDev{7, 0, &f.log};
    // Registered on port 0x70 alone, which the fixture leaves empty.
    ASSERT_TRUE(f.ports.SetReadStatusHandler(0x70, &statusDev, &FakeDevice::ReadStatus));
    u8 status = 0;
    EXPECT_EQ(f.ports.ReadByte(0x70, false, &status), 0x42);
    EXPECT_EQ(status, 1);
    // The next read clears the status again.
    f.ports.ReadByte(0x60, false, &status);
    EXPECT_EQ(status, 0);

    f.log.clear();
    // The peek flag has to survive the split: a half arriving without it would look like a real
    // read to the device and could trigger side effects.
    EXPECT_EQ(f.ports.ReadWord(0x60, true, &status), PatternValue(0x60, 2));
    EXPECT_EQ(f.log, (std::vector<Call>{{kByteDev, 'R', 0x60, 2, 0, true},
                                        {kByteDev, 'R', 0x60, 1, 0, true},
                                        {kByteDev, 'R', 0x61, 1, 0, true}}))
        << Describe(f.log);

    // A CPU without a status byte still reads.
    EXPECT_EQ(f.ports.ReadDword(0x500, false, nullptr), 0xFFFFFFFFu);
}

// Never called. It is a non-null starting value that shows whether a read reset the handler
// pointer.
bool Sentinel(void*, u32, u32, void*, bool) { return false; }

// A handler is handed out only when one plain handler served the access at its full width. Split
// reads, default values and status handlers set the pointer to null but leave the context alone,
// so a caller must test the handler before using the context.
TEST(PortSpace, ReadsWithHandlerReportThePlainHandlerThatAnswered) {
    // An address used only for comparison and never dereferenced.
    void* const untouched = reinterpret_cast<void*>(0x1234);
    struct Case {
        const char* what;
        u32 size, port;
        bool fallback, statusEntry;
        int expectedWho;  // 0: no handler handed out
        // The status handler delivers 0x42 for each byte, hence 0x4242 for its word.
        u32 expected;
    } cases[] = {
        {"entry byte", 1, 0x61, false, false, kByteDev, PatternValue(0x61, 1)},
        {"entry word", 2, 0x1F0, false, false, kWordDev, PatternValue(0x1F0, 2)},
        {"entry dword", 4, 0xCF8, false, false, kDwordDev, PatternValue(0xCF8, 4)},
        {"split word", 2, 0x60, false, false, 0, PatternValue(0x60, 2)},
        {"split dword", 4, 0x1F0, false, false, 0, PatternValue(0x1F0, 4)},
        {"default value", 1, 0x500, false, false, 0, 0xFF},
        {"fallback", 2, 0x500, true, false, kFallback, PatternValue(0x500, 2)},
        {"status handler", 2, 0x70, false, true, 0, 0x4242},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PortFixture f;
        FakeDevice statusDev{7, 0, &f.log};
        // Takes all widths, so the word at the empty port 0x500 is answered whole and the
        // fallback's own pair is handed out.
        if (c.fallback) f.InstallFallback(1 | 2 | 4);
        if (c.statusEntry) {
            ASSERT_TRUE(f.ports.SetReadStatusHandler(c.port, &statusDev, &FakeDevice::ReadStatus));
        }
        emu::PortReadHandler handler = &Sentinel;
        void* context = untouched;
        u32 value = 0;
        switch (c.size) {
            case 1: value = f.ports.ReadByteWithHandler(c.port, false, &handler, &context); break;
            case 2: value = f.ports.ReadWordWithHandler(c.port, false, &handler, &context); break;
            default: value = f.ports.ReadDwordWithHandler(c.port, false, &handler, &context); break;
        }
        EXPECT_EQ(value, c.expected);
        if (c.expectedWho == 0) {
            EXPECT_EQ(handler, nullptr);
            EXPECT_EQ(context, untouched);
            continue;
        }
        ASSERT_EQ(handler, &FakeDevice::Read);
        // The REP INS loop calls the handed-out pair directly for the next element.
        u32 again = 0;
        // Calling the pair with the same port and width must give the same value, which shows that
        // handler and context belong together.
        ASSERT_TRUE(handler(context, c.port, c.size, &again, false));
        EXPECT_EQ(again, c.expected);
        EXPECT_EQ(static_cast<FakeDevice*>(context)->who, c.expectedWho);
    }
}

// The space is used here without calling Start, so a newly constructed one must already accept
// registrations. Single ports above 0xFFFF are refused, and so are runs that are empty or begin
// above it.
TEST(PortSpace, RegistrationLimits) {
    std::vector<Call> log;
    FakeDevice dev{1, 1, &log};
    CPortSpace ports;
    EXPECT_FALSE(ports.SetReadHandler(0x10000, &dev, &FakeDevice::Read));
    EXPECT_FALSE(ports.SetWriteHandler(0x10000, &dev, &FakeDevice::Write));
    EXPECT_FALSE(ports.SetReadStatusHandler(0x10000, &dev, &FakeDevice::ReadStatus));
    EXPECT_FALSE(ports.HasReadPage(0x10000));
    EXPECT_FALSE(ports.SetReadHandlers(0x3F8, 0, &dev, &FakeDevice::Read));
    EXPECT_FALSE(ports.SetWriteHandlers(0x3F8, 0, &dev, &FakeDevice::Write));
    EXPECT_FALSE(ports.SetReadHandlers(0x10000, 1, &dev, &FakeDevice::Read));
    EXPECT_FALSE(ports.SetWriteHandlers(0x10000, 1, &dev, &FakeDevice::Write));

    // A run that would pass 0xFFFF ends there and does not wrap to port 0.
    EXPECT_TRUE(ports.SetReadHandlers(0xFFF0, 0x20, &dev, &FakeDevice::Read));
    // Adding this count to 0xFFF0 overflows 32 bits and gives 0xFFEF, below the start, so the
    // clamp can't rely on a plain sum of the two.
    EXPECT_TRUE(ports.SetWriteHandlers(0xFFF0, 0xFFFFFFFF, &dev, &FakeDevice::Write));
    for (u32 port = 0xFFF0; port <= 0xFFFF; ++port) {
        EXPECT_EQ(ports.ReadByte(port, false, nullptr), Pattern(port));
        ports.WriteByte(port, 1);
    }
    // Sixteen ports, 0xFFF0 to 0xFFFF, with one read and one write each.
    EXPECT_EQ(log.size(), 32u);
    EXPECT_FALSE(ports.HasReadPage(0));
    EXPECT_FALSE(ports.HasWritePage(0));
    log.clear();
    EXPECT_EQ(ports.ReadByte(0, false, nullptr), 0xFF);
    ports.WriteByte(0, 1);
    EXPECT_TRUE(log.empty());
}

// Follows one port from no page, through two owners, back to an empty entry. An allocated page and
// a served port are separate things: HasReadPage can be true while a read still gives the default.
TEST(PortSpace, EmptyingEntriesAndOverwriting) {
    std::vector<Call> log;
    FakeDevice first{1, 1, &log}, second{2, 1, &log};
    CPortSpace ports;
    // A null handler on a block without a page allocates nothing.
    EXPECT_TRUE(ports.SetReadHandler(0x3F8, &first, nullptr));
    EXPECT_TRUE(ports.SetWriteHandler(0x3F8, &first, nullptr));
    EXPECT_TRUE(ports.SetReadStatusHandler(0x3F8, &first, nullptr));
    EXPECT_FALSE(ports.HasReadPage(0x3F8));
    EXPECT_FALSE(ports.HasWritePage(0x3F8));

    // No chaining: the last registration owns the port.
    ASSERT_TRUE(ports.SetReadHandler(0x3F8, &first, &FakeDevice::Read));
    ASSERT_TRUE(ports.SetReadHandler(0x3F8, &second, &FakeDevice::Read));
    ASSERT_TRUE(ports.SetWriteHandler(0x3F8, &second, &FakeDevice::Write));
    ports.ReadByte(0x3F8, false, nullptr);
    // Only the second device is logged; the first was replaced without being asked.
    EXPECT_EQ(log, (std::vector<Call>{R(2, 0x3F8, 1)}));

    // A null handler on an allocated page empties the entry; the page stays.
    log.clear();
    EXPECT_TRUE(ports.SetReadHandler(0x3F8, &second, nullptr));
    EXPECT_TRUE(ports.SetWriteHandler(0x3F8, &second, nullptr));
    EXPECT_TRUE(ports.HasReadPage(0x3F8));
    EXPECT_TRUE(ports.HasWritePage(0x3F8));
    // The page is still there but its entry is empty, so the read falls through to the default
    // just as on a block without a page.
    EXPECT_EQ(ports.ReadByte(0x3F8, false, nullptr), 0xFF);
    ports.WriteByte(0x3F8, 0);
    EXPECT_TRUE(log.empty());
}

// A tap sees every byte write to its port before the owner, which still
// takes it; word writes, split or not, are not shown. Start drops the taps.
TEST(PortSpace, WriteTapsSeeByteWritesOnly) {
    std::vector<Call> log;
    // Both taps have a mask of 0, so their Write returns false. The owner still receives the byte,
    // which shows that a tap's answer does not count.
    FakeDevice owner{1, 1, &log}, tap{5, 0, &log}, other{6, 0, &log};
    CPortSpace ports;
    ASSERT_TRUE(ports.SetWriteHandler(0x80, &owner, &FakeDevice::Write));
    ASSERT_TRUE(ports.AddWriteTap(0x80, &tap, &FakeDevice::Write));
    // The same tap is added twice on purpose. The call succeeds, yet the log shows one tap call
    // per write, and one removal is enough to take it off.
    ASSERT_TRUE(ports.AddWriteTap(0x80, &tap, &FakeDevice::Write));
    ASSERT_TRUE(ports.AddWriteTap(0x81, &other, &FakeDevice::Write));
    EXPECT_FALSE(ports.AddWriteTap(0x10000, &tap, &FakeDevice::Write));
    ports.WriteByte(0x80, 0x87);
    // The owner declines the word, so it splits into 0x34 at port 0x80 and 0x12 at 0x81. Neither
    // byte reaches a tap, although both ports have one; port 0x81 has no owner, so nothing at all
    // is logged for it.
    ports.WriteWord(0x80, 0x1234);
    ports.WriteDword(0x80, 0x55667788);
    EXPECT_EQ(log, (std::vector<Call>{W(5, 0x80, 1, 0x87), W(1, 0x80, 1, 0x87), W(1, 0x80, 2, 0x1234),
                                      W(1, 0x80, 1, 0x34), W(1, 0x80, 4, 0x55667788), W(1, 0x80, 2, 0x7788),
                                      W(1, 0x80, 1, 0x88)}));
    log.clear();
    EXPECT_TRUE(ports.RemoveWriteTap(0x80, &tap, &FakeDevice::Write));
    EXPECT_FALSE(ports.RemoveWriteTap(0x80, &tap, &FakeDevice::Write));
    ports.WriteByte(0x80, 1);
    ports.WriteByte(0x81, 2);
    // Port 0x81 has a tap but no write handler, and the tap is still called.
    EXPECT_EQ(log, (std::vector<Call>{W(1, 0x80, 1, 1), W(6, 0x81, 1, 2)}));
    log.clear();
    int value = 0;
    ports.Start(&value);
    ports.WriteByte(0x81, 3);
    EXPECT_TRUE(log.empty());
}

// Both ways of resetting must give the same empty state. The fixture is filled with entries,
// fallbacks and a changed default first, so anything left behind would show.
TEST(PortSpace, StartAndStopForgetEveryRegistration) {
    for (bool viaStop : {false, true}) {
        SCOPED_TRACE(viaStop ? "Stop" : "Start");
        PortFixture f;
        f.InstallFallback(1 | 2 | 4);
        f.ports.fallbackReadStatusHandler = &FakeDevice::ReadStatus;
        f.ports.defaultReadValue = 0;
        if (viaStop) {
            f.ports.Stop();
        } else {
            int value = 5;
            EXPECT_TRUE(f.ports.Start(&value));
            // Start is given a pointer to this value and must leave it unchanged.
            EXPECT_EQ(value, 5);
        }
        EXPECT_EQ(f.ports.defaultReadValue, 0xFF);
        EXPECT_EQ(f.ports.fallbackReadContext, nullptr);
        EXPECT_EQ(f.ports.fallbackReadHandler, nullptr);
        EXPECT_EQ(f.ports.fallbackReadStatusHandler, nullptr);
        EXPECT_EQ(f.ports.fallbackWriteContext, nullptr);
        EXPECT_EQ(f.ports.fallbackWriteHandler, nullptr);
        // One port from each block of 0x100 is enough, because a page covers a whole block.
        for (u32 block = 0; block < 0x10000; block += 0x100) {
            EXPECT_FALSE(f.ports.HasReadPage(block));
            EXPECT_FALSE(f.ports.HasWritePage(block));
        }
        // Port 0xCF8 had a device of its own and a fallback that took every width. All ones and an
        // empty log show that neither is reached any more.
        EXPECT_EQ(f.ports.ReadDword(0xCF8, false, nullptr), 0xFFFFFFFFu);
        f.ports.WriteDword(0xCF8, 0);
        EXPECT_TRUE(f.log.empty()) << Describe(f.log);
    }
}

// ---- State -------------------------------------------------------------------

const std::vector<u8> kPortsSection = {0xF0, 0x81, 0x87, 0x06, 0x00, '_',  'P',  'O',  'R',  'T',  'S',
                                       0xF8, 0x81, 0x82, 0x03, 0x00, 'V',  'E',  'R',  0x00, 0x00, 0xFF,
                                       0x81, 0x87, 0x06, 0x00, '_',  'P',  'O',  'R',  'T',  'S'};

// Returns a copy of the bytes, because the stream that owns the buffer ends with this function.
// The tree flag selects SaveTree over SaveState.
std::vector<u8> Save(CPortSpace& ports, bool tree) {
    common::CMemoryStream stream;
    stream.Create(0, -1);
    common::CStateArchive archive(&stream);
    EXPECT_TRUE(tree ? ports.SaveTree(&archive) : ports.SaveState(&archive));
    const u8* data = stream.GetBuffer();
    return std::vector<u8>(data, data + stream.GetSize());
}

// Takes the bytes by value, which gives Attach writable memory that outlives both the stream and
// the archive. An empty vector is not attached, as its data pointer may be null; the stream then
// simply has nothing to read.
bool Load(CPortSpace& ports, std::vector<u8> bytes, bool tree) {
    common::CMemoryStream stream;
    if (!bytes.empty()) stream.Attach(bytes.data(), static_cast<i64>(bytes.size()));
    common::CStateArchive archive(&stream);
    return tree ? ports.LoadTree(&archive, nullptr) : ports.LoadState(&archive, nullptr);
}

TEST(PortSpace, StateSectionIsOnlyTheVersion) {
    PortFixture f;
    EXPECT_EQ(Save(f.ports, false), kPortsSection);
    // SaveTree may write more than the section itself, so the section is searched for inside the
    // result and not compared with the whole.
    std::vector<u8> tree = Save(f.ports, true);
    EXPECT_NE(std::search(tree.begin(), tree.end(), kPortsSection.begin(), kPortsSection.end()), tree.end());

    // Loading changes no registration.
    EXPECT_TRUE(Load(f.ports, kPortsSection, false));
    EXPECT_TRUE(Load(f.ports, tree, true));
    // The device registered by the fixture still answers after both loads, because handlers are
    // not part of the saved state.
    EXPECT_EQ(f.ports.ReadByte(0x61, false, nullptr), Pattern(0x61));
}

// Each row changes a single byte of a valid section, so the message can be tied to the one check
// that byte should fail.
TEST(PortSpace, BadStateSectionsFailWithAnErrorLine) {
    struct Case {
        const char* what;
        size_t offset;
        u8 byte;
        const char* message;
    } cases[] = {
        {"version 1", 20, 0x01, "version 1"},
        {"start marker byte", 0, 0xF1, "section \"_PORTS\" not found"},
        {"section name", 10, 'X', "section \"_PORTS\" not found"},
        {"field name", 18, 'X', "field \"VER\""},
        {"field type", 19, 0x01, "field \"VER\""},
        {"end marker byte", 21, 0xF0, "end of section"},
        {"end name", 30, 'X', "end of section"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> bytes = kPortsSection;
        bytes[c.offset] = c.byte;
        // Declared before the port space, so it is destroyed after it and the pointer given to
        // SetConsole stays valid throughout.
        common::CConsole console;
        CPortSpace ports;
        ports.SetConsole(&console);
        EXPECT_FALSE(Load(ports, bytes, false));
        ASSERT_EQ(console.GetLineCount(), 1);
        common::CNarrowString text;
        u32 colour = 0;
        ASSERT_TRUE(console.GetLine(0, &text, &colour));
        EXPECT_EQ(colour, common::kConsoleErrorColour);
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(text.str().rfind("[ERROR] ", 0), 0u) << text.str();
        EXPECT_NE(text.str().find(c.message), std::string::npos) << text.str();
    }
    // Cuts the section at every length from 0 to one byte short of complete. The full length is
    // left out because it loads successfully. Each cut must fail with a single line, wherever in
    // the section the data runs out.
    for (size_t cut = 0; cut < kPortsSection.size(); ++cut) {
        common::CConsole console;
        CPortSpace ports;
        ports.SetConsole(&console);
        EXPECT_FALSE(Load(ports, std::vector<u8>(kPortsSection.begin(), kPortsSection.begin() + cut), false));
        EXPECT_EQ(console.GetLineCount(), 1);
    }
}

}  // namespace
