// ISA sound card with a DSP of version 2.01: unsigned 8-bit mono samples
// fetched by 8-bit DMA, single-cycle or auto-init, at a rate set by a time
// constant, with an interrupt at the end of every block. The DMA engine logs
// the bytes it moves into the card's sample ring with a time mark every
// 20 ms; each sound event plays the bytes of the period that just ended,
// stretched or squeezed to the block by nearest-sample selection. Ports
// base+8 and base+9 reach the FM card's index/status and data ports. No
// mixer, no 16-bit DMA.
#pragma once

#include "devices/dma_channel.h"
#include "devices/field_table.h"
#include "foundation/memory_stream.h"
#include "foundation/types.h"
#include "framework/device.h"

namespace emu {

class CSoundBlaster : public CDevice {
public:
    static constexpr i32 kInputLimit = 256;
    static constexpr i32 kOutputLimit = 1024;
    static constexpr i32 kIdentificationLength = 45;
    static constexpr u32 kDefaultFmBase = 0x388;

    // The saved DSP state.
    struct Dsp {
        i32 pendingCommand;  // "ICMD": waiting for arguments; -1 none
        i32 argumentsDue;    // "ITDO"
        u8 resetHigh;        // "RSTA": level last written to the reset port
        i32 timeConstant;    // "TMCN"
        u8 speakerOn;        // "DOUT"
        u8 testRegister;     // "SCPD"
        i32 sampleRate;      // "DMAF": DMA bytes per second
        u32 blockSize;       // "DMAB": auto-init block length
        u8 autoInit;         // "DMAA": the running transfer is auto-init
    };

    CSoundBlaster();
    ~CSoundBlaster() override;

    // Replaces the 16-port window "PORTS"; a negative base places none.
    bool SetBasePort(i64 base);
    i64 GetBasePort() const { return basePort_; }
    void SetDmaChannel(CDmaChannel* channel) { dmaChannel_ = channel; }
    // The FM card answering at fmBase (index/status) and fmBase + 1 (data).
    void SetFmCard(CDevice* card, u32 fmBase = kDefaultFmBase) {
        fmCard_ = card;
        fmBase_ = fmBase;
    }

    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    // "SoundFreq" outside 0-3 becomes 0, "DefaultIRQ" other than 5 or 7
    // becomes 5; the IRQ resource follows "DefaultIRQ".
    bool ValidateSettings(bool onlyEnabled) override;
    // Kind 4: "Sound Blaster" with the sound switch, output rates and IRQ.
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    bool Start(int* value) override;
    void Stop() override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    bool ListRegisters(common::CStringListBase* list, bool full, int reserved) override;

    // Port offsets from the base.
    void WritePort(u32 offset, u8 value);
    // false for a port the card does not answer.
    bool ReadPort(u32 offset, bool peek, u8* value);

    static bool OnSoundEvent(CEmuObject* owner, void* block, int count, int rangeMin, int rangeMax,
                             int blocksPerSecond, u64* tag);
    static bool OnDmaStep(void* context, i32 done, i32 moved, bool wrapped, bool ended, i32 reserved);
    // Fills the kept block from the ring up to the next time mark.
    void Render();

    const Dsp& GetDsp() const { return d_; }
    common::CRingBufferStream& InputQueue() { return input_; }
    common::CRingBufferStream& OutputQueue() { return output_; }
    DmaSampleRing& Ring() { return ring_; }
    i32 GetLastSample() const { return lastSample_; }
    // Hands the card a block to fill at the next sound event.
    void SetPendingBlock(i32* block, i32 count, i32 rangeMin, i32 rangeMax, i32 blocksPerSecond);

    bool enableSound = true;
    i32 soundFreq = 0;
    i32 defaultIrq = 7;

private:
    static bool PortRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool PortWrite(void* context, u32 port, u32 size, const void* buffer);
    void WriteReset(bool high);
    void WriteCommand(u8 value);
    void Execute(u8 command);
    // Appends to the output queue up to its limit.
    void Answer(u8 value);
    void BuildLevelTable(i32 rangeMin, i32 rangeMax);

    Dsp d_{};
    common::CRingBufferStream input_;
    common::CRingBufferStream output_;
    CDmaChannel* dmaChannel_ = nullptr;
    CDevice* fmCard_ = nullptr;
    u32 fmBase_ = kDefaultFmBase;
    i64 basePort_ = -1;
    i32 levelTable_[256] = {};
    i32 lastSample_ = 127;
    i32 tableMin_ = 0;
    i32 tableMax_ = 0;
    i32* pendingBlock_ = nullptr;
    i32 pendingCount_ = 0;
    i32 rangeMin_ = 0;
    i32 rangeMax_ = 0;
    i32 blocksPerSecond_ = 0;
    i32 renderDepth_ = 0;
    DmaSampleRing ring_{};
};

}  // namespace emu
