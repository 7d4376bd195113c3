/*
 * Tests three stream classes: a memory stream over an owned or borrowed buffer, a ring buffer that
 * is both a byte queue and a seekable stream, and a wrapper that forwards calls to an inner
 * stream. In the ring, Push, Peek and Discard share bytes and position with the stream calls,
 * whose offsets count from the oldest queued byte. Helpers build numbered data and copy out the
 * queue without consuming it. A long random run compares the ring with a plain deque, and the last
 * tests cover forwarding and ownership of the inner stream.
 */
#include "foundation/memory_stream.h"
#include "foundation/stream_wrapper.h"
#include "foundation/strings.h"

#include <gtest/gtest.h>

#include <deque>
#include <numeric>
#include <vector>

using namespace common;

namespace {

// Counts up from 1 by default, so real data differs from zero-filled space.
std::vector<u8> Sequence(size_t n, u8 first = 1) {
    std::vector<u8> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Peeks without consuming, so a test can look at the queue and carry on. It also checks that Peek
// delivers as many bytes as GetSize promises.
std::vector<u8> Queued(CRingBufferStream& ring) {
    std::vector<u8> out(static_cast<size_t>(ring.GetSize()));
    EXPECT_EQ(ring.Peek(out.data(), ring.GetSize(), false), ring.GetSize());
    return out;
}

}  // namespace

TEST(MemoryStream, CreateAndAttachRules) {
    // A growStep of -1 grows automatically, 0 fixes the size and a positive value is a step. An
    // empty fixed stream could not hold anything and is refused, while an empty growing one
    // reserves 1024 bytes.
    struct Case {
        i64 size, growStep;
        bool ok;
        i64 capacity;
    } cases[] = {
        {0, -1, true, 1024}, {0, 0, false, 0}, {10, 0, true, 10}, {-1, -1, false, 0}, {100, 7, true, 100},
    };
    for (const Case& c : cases) {
        CMemoryStream s;
        EXPECT_EQ(s.Create(c.size, c.growStep), c.ok) << c.size << "," << c.growStep;
        EXPECT_EQ(s.IsOpen(), c.ok);
        EXPECT_EQ(s.GetCapacity(), c.capacity);
        EXPECT_EQ(s.GetSize(), c.ok ? c.size : 0);
        EXPECT_EQ(s.IsResizable(), c.ok && c.growStep != 0);
        if (c.ok) {
            EXPECT_FALSE(s.Create(16, -1)) << "a second Create must fail";
        }
    }

    u8 buffer[16] = {};
    CMemoryStream s;
    EXPECT_FALSE(s.Attach(nullptr, 16));
    EXPECT_FALSE(s.Attach(buffer, -1));
    ASSERT_TRUE(s.Attach(buffer, 16));
    EXPECT_FALSE(s.Attach(buffer, 16));
    EXPECT_FALSE(s.IsResizable());
    EXPECT_EQ(s.GetBuffer(), buffer);
    // The buffer belongs to this test, so Release may only let go of it, not free it.
    s.Release();
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_EQ(s.GetBuffer(), nullptr);
}

TEST(MemoryStream, NewSpaceReadsAsZeros) {
    CMemoryStream s;
    ASSERT_TRUE(s.Create(64, -1));
    // Prefilled with 0xEE, so a byte that Read fails to deliver cannot pass for a zero.
    std::vector<u8> out(64, 0xEE);
    EXPECT_EQ(s.Read(out.data(), 64), 64);
    EXPECT_EQ(out, std::vector<u8>(64, 0));

    const std::vector<u8> data = Sequence(10);
    // Shrinks and then grows again: bytes 10 to 4999 must read as zero, whether their space was
    // used before or is new.
    ASSERT_TRUE(s.SetSize(10));
    s.WriteAt(data.data(), 0, 10);
    ASSERT_TRUE(s.SetSize(5000));
    out.assign(5000, 0xEE);
    EXPECT_EQ(s.ReadAt(out.data(), 0, 5000), 5000);
    std::vector<u8> expected(5000, 0);
    std::copy(data.begin(), data.end(), expected.begin());
    EXPECT_EQ(out, expected);
}

TEST(MemoryStream, AutomaticGrowth) {
    // A stream filled to its capacity that must take one more byte.
    struct Case {
        i64 size, growStep, increment;
    } cases[] = {
        {0, -1, 65536},           {1000, -1, 65536},        {65535, -1, 65536},
        {65536, -1, 32768},       {1048576, -1, 524288},    {2000000, -1, 666666},
        {10485760, -1, 3495253},  {20000000, -1, 5000000},  {100, 10, 10},
        {100, 1, 2},  // raised to the minimum Write asks for
    };
    for (const Case& c : cases) {
        CMemoryStream s;
        ASSERT_TRUE(s.Create(c.size, c.growStep));
        // The position may equal the size; from there the next byte lies past the capacity and
        // forces growth.
        ASSERT_TRUE(s.Seek(c.size));
        const u8 byte = 0x5A;
        if (c.size == 0) {
            // Past the 1024 reserved bytes: growth counts from the size, 0.
            std::vector<u8> fill(1025, 1);
            EXPECT_EQ(s.Write(fill.data(), 1025), 1025);
            EXPECT_EQ(s.GetCapacity(), c.increment) << c.size;
            continue;
        }
        EXPECT_EQ(s.Write(&byte, 1), 1);
        // The capacity jumps by the whole increment while the size rises by just the one byte
        // written.
        EXPECT_EQ(s.GetCapacity(), c.size + c.increment) << c.size;
        EXPECT_EQ(s.GetSize(), c.size + 1);
        u8 back = 0;
        EXPECT_EQ(s.ReadAt(&back, c.size, 1), 1);
        EXPECT_EQ(back, byte);
    }

    CMemoryStream s;
    ASSERT_TRUE(s.Create(0, -1));
    const std::vector<u8> data = Sequence(2000);
    EXPECT_EQ(s.Write(data.data(), 2000), 2000);
    EXPECT_EQ(s.GetCapacity(), 65536);
    EXPECT_EQ(s.GetSize(), 2000);
}

TEST(MemoryStream, FixedAndBorrowedBuffersCutWrites) {
    CMemoryStream fixed;
    ASSERT_TRUE(fixed.Create(10, 0));
    const std::vector<u8> data = Sequence(16);
    // Only offsets 4 to 9 exist in a fixed stream of ten bytes, so six of the sixteen are taken
    // and the position stops at the end.
    EXPECT_EQ(fixed.WriteAt(data.data(), 4, 16), 6);
    EXPECT_EQ(fixed.GetSize(), 10);
    EXPECT_EQ(fixed.GetPosition(), 10);
    EXPECT_FALSE(fixed.SetSize(11));

    u8 buffer[16] = {};
    CMemoryStream borrowed;
    ASSERT_TRUE(borrowed.Attach(buffer, 16));
    EXPECT_TRUE(borrowed.Seek(16));
    // Seeking to the end is allowed, but not beyond it or below zero. A refused seek leaves the
    // position at 16, and the later Write finds no room there.
    EXPECT_FALSE(borrowed.Seek(17));
    EXPECT_FALSE(borrowed.Seek(-1));
    EXPECT_EQ(borrowed.GetPosition(), 16);
    // A borrowed buffer accepts just the size it already has.
    EXPECT_TRUE(borrowed.SetSize(16));
    EXPECT_FALSE(borrowed.SetSize(15));
    EXPECT_FALSE(borrowed.SetSize(17));
    EXPECT_EQ(borrowed.Write(data.data(), 4), 0);
    EXPECT_EQ(borrowed.WriteAt(data.data(), 14, 4), 2);
    EXPECT_EQ(buffer[14], 1);
    EXPECT_EQ(buffer[15], 2);
}

TEST(MemoryStream, OffsetRules) {
    CMemoryStream s;
    ASSERT_TRUE(s.Create(0, -1));
    const std::vector<u8> data = Sequence(20);
    s.Write(data.data(), 20);
    u8 out[8] = {};
    // Each read starts from position 7. An accepted offset becomes the position even when the
    // length is 0 or -1, and the position then advances by the bytes delivered: 5 + 8 = 13.
    struct Case {
        i64 offset, length, answer, position;
    } reads[] = {
        {25, 4, 0, 20},  // beyond the size: moved to the end
        {20, 4, 0, 20},  {18, 8, 2, 20}, {0, 0, 0, 0}, {3, -1, 0, 3}, {5, 8, 8, 13},
    };
    for (const Case& c : reads) {
        ASSERT_TRUE(s.Seek(7));
        EXPECT_EQ(s.ReadAt(out, c.offset, c.length), c.answer) << c.offset;
        EXPECT_EQ(s.GetPosition(), c.position) << c.offset;
    }
    ASSERT_TRUE(s.Seek(7));
    // A negative offset is refused before anything moves, unlike one beyond the end.
    EXPECT_EQ(s.ReadAt(out, -1, 4), 0);
    EXPECT_EQ(s.GetPosition(), 7);
    EXPECT_EQ(s.WriteAt(data.data(), -1, 4), 0);
    EXPECT_EQ(s.GetPosition(), 7);
    // Offset 21 would leave a gap after byte 19, so nothing is written, but the position still
    // moves to the end.
    EXPECT_EQ(s.WriteAt(data.data(), 21, 4), 0);
    EXPECT_EQ(s.GetPosition(), 20);
    EXPECT_EQ(s.GetSize(), 20);
}

TEST(MemoryStream, SizesRoundTrip) {
    // The single-move sizes and the block copies around them.
    CMemoryStream s;
    ASSERT_TRUE(s.Create(0, -1));
    // 1 + 2 + ... + 9 = 45 bytes, just enough for one write of each length.
    const std::vector<u8> data = Sequence(45);
    i64 at = 0;
    for (i64 n = 1; n <= 9; ++n) {
        EXPECT_EQ(s.Write(data.data() + at, n), n);
        at += n;
    }
    ASSERT_TRUE(s.Seek(0));
    std::vector<u8> back(static_cast<size_t>(at));
    i64 got = 0;
    for (i64 n = 1; n <= 9; ++n) got += s.Read(back.data() + got, n);
    EXPECT_EQ(got, at);
    EXPECT_EQ(back, std::vector<u8>(data.begin(), data.begin() + at));
    EXPECT_EQ(s.Read(back.data(), 4), 0);
}

TEST(MemoryStream, SetSize) {
    CMemoryStream s;
    ASSERT_TRUE(s.Create(0, -1));
    const std::vector<u8> data = Sequence(100);
    s.Write(data.data(), 100);
    EXPECT_FALSE(s.SetSize(-1));
    // Shrinking also cuts the capacity to 40 and pulls the position back from 100, since it may
    // not pass the size.
    EXPECT_TRUE(s.SetSize(40));
    EXPECT_EQ(s.GetPosition(), 40);
    EXPECT_EQ(s.GetCapacity(), 40);
    EXPECT_TRUE(s.SetSize(0));
    EXPECT_EQ(s.GetSize(), 0);
    // Size 0 falls back to the 1024-byte reserve, as after Create(0, -1), so the stream can still
    // be written.
    EXPECT_EQ(s.GetCapacity(), 1024);
    EXPECT_EQ(s.GetPosition(), 0);
}

TEST(RingBuffer, WrapsInsideItsRing) {
    CRingBufferStream ring;
    ASSERT_TRUE(ring.Create(8, -1));
    const std::vector<u8> data = Sequence(11);
    EXPECT_EQ(ring.Push(data.data(), 6), 6);
    ring.Discard(4);
    // Two bytes remain at ring offsets 4 and 5. The five new ones take 6 and 7, then continue at
    // 0, 1 and 2.
    EXPECT_EQ(ring.Push(data.data() + 6, 5), 5);
    EXPECT_EQ(ring.GetSize(), 7);
    EXPECT_EQ(ring.GetRingSize(), 8);
    const std::vector<u8> expected(data.begin() + 4, data.end());
    EXPECT_EQ(Queued(ring), expected);

    // The stream view reads across the wrap without consuming.
    u8 mid[4] = {};
    // Offset 2 in the queue is ring offset 6, so these four bytes come from 6, 7, 0 and 1.
    EXPECT_EQ(ring.ReadAt(mid, 2, 4), 4);
    EXPECT_EQ(std::vector<u8>(mid, mid + 4), std::vector<u8>(expected.begin() + 2, expected.begin() + 6));
    EXPECT_EQ(ring.GetSize(), 7);

    // GetBuffer must give the queue as one unbroken run starting at its oldest byte, although it
    // was wrapped, and without changing the ring size.
    const u8* flat = ring.GetBuffer();
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(std::vector<u8>(flat, flat + 7), expected);
    EXPECT_EQ(ring.GetRingSize(), 8);
}

TEST(RingBuffer, GrowsWhenFull) {
    CRingBufferStream ring;
    ASSERT_TRUE(ring.Create(8, -1));
    const std::vector<u8> data = Sequence(17);
    ring.Push(data.data(), 8);
    ring.Discard(3);
    ring.Push(data.data() + 8, 3);  // full and wrapped
    ASSERT_EQ(ring.GetSize(), 8);
    // The ring is full, so it has to grow and put the two wrapped parts back in order. The new
    // size is 8 + 6 + 2 + 1024 = 1040.
    EXPECT_EQ(ring.Push(data.data() + 11, 6), 6);
    EXPECT_EQ(ring.GetRingSize(), 8 + 6 + 2 + 1024);
    EXPECT_EQ(Queued(ring), std::vector<u8>(data.begin() + 3, data.end()));

    CRingBufferStream full;
    ASSERT_TRUE(full.Create(8, -1));
    full.Push(data.data(), 8);
    // The same growth from a full ring that is not wrapped: 8 + 9 + 2 + 1024 = 1043.
    EXPECT_EQ(full.Push(data.data() + 8, 9), 9);
    EXPECT_EQ(full.GetRingSize(), 1043);
    EXPECT_EQ(Queued(full), data);

    CRingBufferStream fixed;
    ASSERT_TRUE(fixed.Create(8, 0));
    fixed.Push(data.data(), 6);
    // Two bytes are free but three are offered, and none is taken. Push is all or nothing, where a
    // fixed CMemoryStream would have stored two.
    EXPECT_EQ(fixed.Push(data.data(), 3), 0);
    EXPECT_EQ(Queued(fixed), std::vector<u8>(data.begin(), data.begin() + 6));
}

TEST(RingBuffer, QueueOperations) {
    CRingBufferStream ring;
    ASSERT_TRUE(ring.Create(0, -1));
    const std::vector<u8> data = Sequence(10);
    EXPECT_EQ(ring.Push(data.data(), 0), 0);
    EXPECT_EQ(ring.Push(data.data(), -3), 0);
    u8 out[16] = {};
    EXPECT_EQ(ring.Peek(out, 4, false), 0);
    ring.Push(data.data(), 10);
    EXPECT_EQ(ring.Peek(out, 0, true), 0);
    // True consumes what was read. Bytes 1 to 3 leave the queue, so the next Peek starts at 4 and
    // finds seven bytes although sixteen are asked for.
    EXPECT_EQ(ring.Peek(out, 3, true), 3);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(ring.Peek(out, 16, false), 7);
    EXPECT_EQ(out[0], 4);
    // -1 empties the whole queue; a count above the queue length has the same effect further down.
    ring.Discard(-1);
    EXPECT_EQ(ring.GetSize(), 0);
    EXPECT_EQ(ring.Peek(out, 4, true), 0);
    ring.Push(data.data(), 5);
    ring.Discard(100);
    EXPECT_EQ(ring.GetSize(), 0);
}

TEST(RingBuffer, PositionStaysInsideTheQueue) {
    CRingBufferStream ring;
    ASSERT_TRUE(ring.Create(32, -1));
    const std::vector<u8> data = Sequence(10);
    ring.Push(data.data(), 10);
    ASSERT_TRUE(ring.Seek(10));
    EXPECT_FALSE(ring.Seek(11));
    // A null destination drops the bytes without copying them. The position counts from the oldest
    // byte, so removing four from the front lowers it from 10 to 6 and it still marks the same
    // byte.
    ring.Peek(nullptr, 4, true);
    EXPECT_EQ(ring.GetPosition(), 6);
    ring.Discard(3);
    EXPECT_EQ(ring.GetPosition(), 3);
    ring.Discard(-1);
    EXPECT_EQ(ring.GetPosition(), 0);
}

TEST(RingBuffer, SetSizeShowsNoStaleBytes) {
    // Bytes that left the queue must not come back when it is lengthened.
    CRingBufferStream ring;
    ASSERT_TRUE(ring.Create(16, -1));
    const std::vector<u8> stale(12, 0xAA);
    ring.Push(stale.data(), 12);
    ring.Discard(10);  // two bytes left, at offset 10
    // The fourteen added bytes may land where discarded 0xAA bytes still lie, so SetSize has to
    // clear them.
    ASSERT_TRUE(ring.SetSize(16));
    std::vector<u8> expected(16, 0);
    expected[0] = expected[1] = 0xAA;
    EXPECT_EQ(Queued(ring), expected);

    ring.Discard(-1);
    ring.Push(stale.data(), 12);
    ring.Discard(-1);
    // Here the queue is empty and the new size exceeds the ring of sixteen, so the ring must be
    // enlarged and read as zeros throughout.
    ASSERT_TRUE(ring.SetSize(50));
    EXPECT_EQ(Queued(ring), std::vector<u8>(50, 0));

    // Shortening makes the ring just as large as the queue.
    ASSERT_TRUE(ring.SetSize(3));
    EXPECT_EQ(ring.GetRingSize(), 3);
    EXPECT_EQ(Queued(ring), std::vector<u8>(3, 0));

    // Cutting back after a write that did not fit, as the device FIFOs do.
    const std::vector<u8> data = Sequence(8);
    ring.Discard(-1);
    ring.Push(data.data(), 5);
    const i64 before = ring.GetSize();
    ring.Push(data.data(), 8);
    // Cuts from the newest end: the five bytes queued first stay, and all of the second push goes.
    ASSERT_TRUE(ring.SetSize(before));
    EXPECT_EQ(Queued(ring), std::vector<u8>(data.begin(), data.begin() + 5));

    ASSERT_TRUE(ring.SetSize(0));
    // Unlike CMemoryStream, no reserve is kept at size 0. The next push must therefore grow the
    // ring first, to 8 + 1024.
    EXPECT_EQ(ring.GetRingSize(), 0);
    EXPECT_EQ(ring.GetSize(), 0);
    ring.Push(data.data(), 8);
    EXPECT_EQ(ring.GetRingSize(), 8 + 1024);
}

TEST(RingBuffer, StreamViewWrites) {
    CRingBufferStream ring;
    ASSERT_TRUE(ring.Create(8, -1));
    const std::vector<u8> data = Sequence(20, 0x40);
    // Write appends at the position and lengthens the queue.
    EXPECT_EQ(ring.Write(data.data(), 5), 5);
    EXPECT_EQ(ring.GetSize(), 5);
    ring.Discard(3);  // start 3, L 2
    ASSERT_TRUE(ring.Seek(2));
    EXPECT_EQ(ring.Write(data.data() + 5, 6), 6);  // passes the ring end: re-laid
    // The two remaining bytes and six new ones fill the ring of eight, so it has room, but the
    // bytes cannot lie in one run from start 3.
    EXPECT_EQ(ring.GetSize(), 8);
    std::vector<u8> expected(data.begin() + 3, data.begin() + 11);
    EXPECT_EQ(Queued(ring), expected);
    // Overwrite inside, then grow past the ring.
    EXPECT_EQ(ring.WriteAt(data.data() + 15, 1, 2), 2);
    expected[1] = data[15];
    expected[2] = data[16];
    EXPECT_EQ(Queued(ring), expected);
    // Offset 9 would leave a gap after eight bytes, so nothing is written and the position goes to
    // the end, where the next Write appends.
    EXPECT_EQ(ring.WriteAt(data.data(), 9, 1), 0);
    EXPECT_EQ(ring.GetPosition(), 8);
    EXPECT_EQ(ring.Write(data.data(), 10), 10);
    expected.insert(expected.end(), data.begin(), data.begin() + 10);
    EXPECT_EQ(Queued(ring), expected);
    EXPECT_EQ(ring.GetPosition(), 18);
    // A negative offset is refused before the null destination would be used.
    EXPECT_EQ(ring.ReadAt(nullptr, -1, 1), 0);
    u8 tail[4] = {};
    EXPECT_EQ(ring.ReadAt(tail, 100, 4), 0);
    EXPECT_EQ(ring.GetPosition(), 18);
}

TEST(RingBuffer, AttachAndRelease) {
    u8 buffer[8] = {};
    CRingBufferStream ring;
    ASSERT_TRUE(ring.Attach(buffer, 8));
    // An attached buffer is just space for the ring, so the queue starts empty, where an attached
    // CMemoryStream starts at its full size.
    EXPECT_EQ(ring.GetSize(), 0);
    const std::vector<u8> data = Sequence(9);
    EXPECT_EQ(ring.Push(data.data(), 8), 8);
    EXPECT_EQ(ring.Push(data.data(), 1), 0);  // a borrowed ring cannot grow
    ring.Release();
    EXPECT_EQ(ring.GetSize(), 0);
    EXPECT_FALSE(ring.IsOpen());
    EXPECT_EQ(ring.GetBuffer(), nullptr);
}

TEST(RingBuffer, MatchesAQueueModel) {
    // Random queue and stream-view traffic against a plain deque.
    u32 seed = 12345;
    auto next = [&](u32 range) {
        seed = seed * 1103515245u + 12345u;
        // Drops the low eight bits, which repeat with short periods in a generator of this kind.
        // range must not be 0.
        return (seed >> 8) % range;
    };
    CRingBufferStream ring;
    ASSERT_TRUE(ring.Create(16, -1));
    std::deque<u8> model;
    u8 counter = 0;
    for (int step = 0; step < 20000; ++step) {
        u8 buf[64];
        // 0 to 39, which fits buf and sometimes exceeds the queue, so clipping and growth are both
        // exercised.
        const i64 n = next(40);
        switch (next(6)) {
        // Two of the six choices push, since two others take bytes away and the queue should not
        // run dry too often.
        case 0:
        case 1: {
            for (i64 i = 0; i < n; ++i) buf[i] = ++counter;
            ASSERT_EQ(ring.Push(buf, n), n);
            model.insert(model.end(), buf, buf + n);
            break;
        }
        case 2: {
            const i64 got = ring.Peek(buf, n, true);
            ASSERT_EQ(got, std::min<i64>(n, static_cast<i64>(model.size())));
            for (i64 i = 0; i < got; ++i) {
                ASSERT_EQ(buf[i], model.front());
                model.pop_front();
            }
            break;
        }
        case 3:
            ring.Discard(n);
            // n is not negative here, so the special -1 that empties the queue does not occur;
            // Discard is clipped like the model.
            model.erase(model.begin(), model.begin() + std::min<i64>(n, static_cast<i64>(model.size())));
            break;
        case 4: {
            // Any offset from the front up to the end itself. The + 1 also keeps the range above
            // zero for an empty queue.
            const i64 at = next(static_cast<u32>(model.size()) + 1);
            for (i64 i = 0; i < n; ++i) buf[i] = ++counter;
            ASSERT_EQ(ring.WriteAt(buf, at, n), n);
            for (i64 i = 0; i < n; ++i) {
                // A write that starts inside the queue first overwrites old bytes and then appends
                // the rest, so the queue grows only by the part beyond its end.
                if (at + i < static_cast<i64>(model.size())) {
                    model[at + i] = buf[i];
                } else {
                    model.push_back(buf[i]);
                }
            }
            break;
        }
        case 5: {
            const i64 at = next(static_cast<u32>(model.size()) + 1);
            const i64 got = ring.ReadAt(buf, at, n);
            ASSERT_EQ(got, std::min<i64>(n, static_cast<i64>(model.size()) - at));
            for (i64 i = 0; i < got; ++i) ASSERT_EQ(buf[i], model[at + i]);
            break;
        }
        }
        ASSERT_EQ(ring.GetSize(), static_cast<i64>(model.size()));
        ASSERT_LE(ring.GetPosition(), ring.GetSize());
        // GetBuffer may straighten the ring, so calling it on each step would hide faults that
        // need a wrapped queue to build up.
        if (step % 97 == 0) {
            const u8* flat = ring.GetBuffer();
            ASSERT_TRUE(model.empty() || flat != nullptr);
            for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(flat[i], model[i]) << step;
        }
    }
}

namespace {

// The smallest image stream: forwarding with Open and Close filled in.
class TestImageStream : public emu::CForwardingStream {
public:
    // owns decides whether the wrapper deletes the inner stream along with itself.
    TestImageStream(CStream* inner, bool owns) : CForwardingStream(inner, owns) {}
    bool Open(const CWideString&) override { return true; }
    void Close() override { SetInnerStream(nullptr, false); }
};

}  // namespace

TEST(ForwardingStream, ForwardsToTheInnerStream) {
    CMemoryStream inner;
    ASSERT_TRUE(inner.Create(0, -1));
    // false because the inner stream is a local variable, which the wrapper must not delete.
    TestImageStream image(&inner, false);
    EXPECT_TRUE(image.IsOpen());
    EXPECT_TRUE(image.IsResizable());
    EXPECT_TRUE(image.CanWrite());
    const std::vector<u8> data = Sequence(10);
    EXPECT_EQ(image.Write(data.data(), 10), 10);
    EXPECT_EQ(image.GetSize(), 10);
    EXPECT_EQ(image.GetPosition(), 10);
    EXPECT_TRUE(image.SetSize(12));
    EXPECT_EQ(inner.GetSize(), 12);

    // ReadAt is Seek then Read on the inner stream: a failed seek moves nothing.
    u8 out[4] = {};
    ASSERT_TRUE(image.Seek(3));
    // A plain CMemoryStream would move to its end for this offset; through the wrapper the
    // position stays at 3.
    EXPECT_EQ(image.ReadAt(out, 20, 4), 0);
    EXPECT_EQ(inner.GetPosition(), 3);
    EXPECT_EQ(image.ReadAt(out, 2, 4), 4);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(image.GetPosition(), 6);
    // Offset 13 leaves a gap after twelve bytes and is refused, while offset 12 appends and brings
    // the inner size to 14.
    EXPECT_EQ(image.WriteAt(data.data(), 13, 1), 0);
    EXPECT_EQ(image.WriteAt(data.data(), 12, 2), 2);
    EXPECT_EQ(inner.GetSize(), 14);

    u64 c = 1, h = 2, s = 3, b = 4;
    EXPECT_FALSE(image.GetGeometry(c, h, s, b));
    // The sum 1 + 2 + 3 + 4 shows that the refused call left the four arguments alone.
    EXPECT_EQ(c + h + s + b, 10u);
    EXPECT_EQ(image.ReadSector(out, 0, 0, 1, 4), 0u);
    EXPECT_EQ(image.WriteSector(out, 0, 0, 1, 4), 0u);

    image.Close();
    // With no inner stream the wrapper counts as closed, and each call below answers 0 or false
    // instead of using a null pointer.
    EXPECT_FALSE(image.IsOpen());
    EXPECT_EQ(image.GetSize(), 0);
    EXPECT_EQ(image.Read(out, 4), 0);
    EXPECT_EQ(image.ReadAt(out, 0, 4), 0);
    EXPECT_FALSE(image.Seek(0));
}

TEST(ForwardingStream, DeletesOnlyAnOwnedInnerStream) {
    // Reports its own destruction through a flag, so the test can tell whether a wrapper deleted
    // it.
    struct Probe : CMemoryStream {
        explicit Probe(bool* gone) : gone_(gone) {}
        ~Probe() override { *gone_ = true; }
        bool* gone_;
    };
    // Declared before kept, because kept writes to its flag when it is destroyed at the end of the
    // test.
    bool owned = false, borrowed = false;
    Probe kept(&borrowed);
    {
        TestImageStream a(new Probe(&owned), true);
        TestImageStream b(&kept, false);
    }
    // Both wrappers are gone by now, but kept lives until the test ends, so a set borrowed flag
    // would mean that b deleted a stream it did not own.
    EXPECT_TRUE(owned);
    EXPECT_FALSE(borrowed);
}
