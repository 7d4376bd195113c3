// 8237 DMA controller with its four channels and, on the first AT
// controller, the page-register block 80h-8Fh. Software requests are served
// by a 2000 Hz "TransferEvent" that settles a whole block at once without
// touching memory; a 44100 Hz "TransferCallbackEvent" streams bytes from
// memory into the sample rings that consumers attach. Memory-to-memory
// transfers and the channel-0 hold are stored only; DREQ is never raised.
#pragma once

#include "devices/dma_channel.h"
#include "devices/field_table.h"
#include "foundation/types.h"
#include "framework/device.h"

namespace emu {

class CDma8237 : public CDevice {
public:
    static constexpr i32 kTransferRate = 2000;
    static constexpr i32 kStreamRate = 44100;

    CDma8237();
    ~CDma8237() override;

    // 0 a lone XT controller, 1 the first AT controller (channels 0-3, ports
    // 00h-0Fh and 80h-8Fh), 2 the second (channels 4-7, ports C0h-DFh).
    // Refused while started and for other kinds.
    bool Configure(i32 kind);
    i32 GetKind() const { return static_cast<i32>(s_.kind); }
    CDmaChannel* Channel(int index) const { return index >= 0 && index < 4 ? channels_[index] : nullptr; }

    bool Start(int* value) override;
    void Stop() override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    bool AfterLoad(void*) override { return true; }
    bool ListRegisters(common::CStringListBase* list, bool full, int reserved) override;

    u8 ReadPort(u32 port, bool peek);
    void WritePort(u32 port, u8 value);
    u8 ReadStatus(bool peek);

    struct State {
        u8 status;
        u8 temporary;
        u8 extra[256];  // ports without a register, by their low byte
        u32 kind;
        u8 flipFlop;
        u8 memToMem;
        u8 hold0;
        u8 disabled;
        u8 rotating;
    };
    const State& GetState() const { return s_; }

private:
    static bool ReadHandler(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool WriteHandler(void* context, u32 port, u32 size, const void* buffer);
    static bool OnTransferEvent(void* context, CBusClockInterface::CArmedEvent* event);
    static bool OnTransferCallbackEvent(void* context, CBusClockInterface::CArmedEvent* event);
    // The channel a software request or an unmasked DREQ asks for, lowest
    // priority value first; null for none.
    CDmaChannel* SelectChannel() const;
    // Every priority value above the served one moves up by one; the
    // caller gives the served channel the lowest (3).
    void RotatePriority(u8 served);
    void ServiceRequest();
    // Register index 0-15 of a controller port, -1 for a spare one.
    int RegisterOf(u32 port) const;
    // The channel whose page register a port is, -1 for none.
    int PageChannelOf(u32 port) const;

    State s_{};
    CDmaChannel* channels_[4] = {};
};

}  // namespace emu
