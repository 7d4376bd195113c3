// The project's pseudo-random numbers: a linear congruential generator with
// the 0..32767 range device formulas expect. Each machine owns one, seeded
// with 1, so a run repeats; tests seed it themselves.
#pragma once

#include "foundation/types.h"

namespace common {

class CRandom {
public:
    static constexpr int kMax = 32767;

    explicit CRandom(u32 seed = 1) : state_(seed) {}
    void Seed(u32 seed) { state_ = seed; }
    // The next value, 0..kMax.
    int Next() {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & kMax);
    }

private:
    u32 state_;
};

}  // namespace common
