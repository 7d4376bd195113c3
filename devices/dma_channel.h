// One channel of an 8237: the address and count registers, the mode, mask
// and request bits, and the streaming state with which a consumer (the
// sound card) has bytes moved from emulated memory into its sample ring at
// its own rate. Only type 2 transfers on a channel with a ring read memory;
// everything else only advances the address and count.
#pragma once

#include <vector>

#include "devices/field_table.h"
#include "foundation/types.h"
#include "framework/device.h"

namespace emu {

class CDma8237;

// The consumer's ring: 96000 four-byte records {valid, byte, rate low,
// rate high}, then the engine's write index and the consumer's read index.
// A record with valid 0 is a time mark; the consumer stops there.
struct DmaSampleRing {
    static constexpr i32 kEntries = 96000;
    static constexpr u32 kBytes = kEntries * 4 + 8;
    u8 records[kEntries * 4];
    i32 writeIndex;
    i32 readIndex;
};

class CDmaChannel : public CDevice {
public:
    // (context, units done this second, units moved now, second wrapped,
    // block ended, 0): false ends the stream, true after an ended block
    // starts it again.
    using StepCallback = bool (*)(void* context, i32 done, i32 moved, bool wrapped, bool ended, i32 reserved);

    CDmaChannel(int number, u8* flipFlop);
    ~CDmaChannel() override;

    bool Start(int* value) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    bool ListRegisters(common::CStringListBase* list, bool full, int reserved) override;

    // Refused for a null ring, fewer than 1 mark a second, or a channel not
    // started. Clears the ring.
    bool AttachSampleRing(DmaSampleRing* ring, i32 marksPerSecond, void* context, StepCallback callback);
    // Refused for a block of fewer than 1 unit. Before the engine's first
    // tick the rate of its event is not known yet: that tick works out the
    // step.
    bool StartStream(i32 blockLength, i32 rate, bool singleCycle);
    void SetStreamPaused(bool paused) { s_.paused = paused ? 1 : 0; }
    void StopStream() { s_.active = 0; }

    // ---- register operations
    void WriteAddress(u8 value);
    void WriteCount(u8 value);
    u8 ReadCurrentAddress();
    u8 ReadCurrentCount();
    void WriteMode(u8 value);
    void WritePage(u8 value) { s_.page = static_cast<u32>(value & s_.pageMask) << 16; }
    u8 ReadPage() const { return static_cast<u8>((s_.page >> 16) & s_.pageMask); }
    void SetPageMask(u32 mask) { s_.pageMask = mask; }
    void WriteRequest(bool request);
    void MasterClear();

    // n units, address and count only; n < 1 means count + 1.
    void Advance(i32 n);
    // n units from memory into the ring.
    void FillRing(i32 n);
    // A device's transfer over DREQ: up to n bytes written to memory (type
    // 1), taken from memory (type 2, into data) or only counted (verify).
    // Nothing moves while the channel is masked, in cascade mode or of
    // another type; a transfer stops at terminal count, which sets the mask
    // bit of a channel without auto-initialisation, and *terminal. Answers
    // the bytes moved.
    i32 DeviceTransfer(u8* data, i32 n, bool toMemory, bool* terminal);
    // One tick of the 44100 Hz engine at the event's granted rate.
    void StreamTick(i32 eventFrequency);

    struct State {
        // ---- 8237 registers
        u32 page;  // page register << 16
        u32 pageMask;
        u16 baseAddress;
        u16 baseCount;
        u16 currentAddress;
        u16 currentCount;  // units left minus one
        i32 transferType;  // 0 verify, 1 write, 2 read, 3 illegal
        i32 mode;          // 0 demand, 1 single, 2 block, 3 cascade
        u8 autoInit;
        i32 addressStep;  // +1 or -1
        u8 number;
        u8 priority;  // 0 highest
        u8 masked;
        u8 softwareRequest;
        u8 requestLine;  // DREQ; nothing raises it
        u8 terminalCount;
        // ---- streaming engine
        i32 ringTicks;          // ticks since the last time mark
        i32 ringTicksPerMark;   // -1: worked out at the next tick
        i32 ringMarksPerSecond;
        i32 streamRate;       // units per second
        i32 streamRemaining;  // units left in the block; 0 or less: no limit
        i32 streamDone;       // units moved this second
        i32 streamBlock;
        i32 streamTick;            // tick within the second
        i32 streamTicksPerSecond;  // 0: the step is still to be worked out
        u8 active;
        u8 paused;
        u8 singleCycle;  // kept only
        double step;         // units per tick
        double accumulator;  // units due this second
        i32 eventFrequency;
    };
    const State& GetState() const { return s_; }
    State& Regs() { return s_; }
    bool HasRing() const { return ring_ != nullptr; }

private:
    // Address and count step by one unit; true at terminal count.
    bool StepUnit();

    u8* flipFlop_;
    State s_{};
    DmaSampleRing* ring_ = nullptr;
    void* callbackContext_ = nullptr;
    StepCallback callback_ = nullptr;
};

}  // namespace emu
