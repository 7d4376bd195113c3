// The host sound output as the bus clock uses it: a maker of sound channels,
// each a double buffer of samples that is filled and submitted for playing.
#pragma once

#include <memory>

#include "foundation/types.h"

namespace emu {

class CSoundOutput {
public:
    virtual ~CSoundOutput() = default;
    // A new, closed channel of the output's own kind.
    virtual std::unique_ptr<CSoundOutput> CreateChannel() = 0;
    // False when already open, for a rate of 0 or less, bits other than 8
    // or 16, or a block count of 0 or less or above the rate.
    virtual bool Open(int sampleRate, i8 bitsPerSample, int blocksPerSecond) = 0;
    // Switches the double buffer and answers the half to fill, its sample
    // count and the lowest and highest sample values it accepts.
    virtual void* TakeBuffer(int* count, int* lowest, int* highest) = 0;
    virtual void SubmitBuffer() = 0;
    virtual void Silence() = 0;
};

}  // namespace emu
