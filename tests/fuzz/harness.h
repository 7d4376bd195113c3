// What every fuzz target shares: its loader, the check that every seed loads
// before fuzzing starts, and the abort when an input breaks a rule.
#pragma once

#include <cstddef>
#include <vector>

#include "foundation/types.h"

namespace fuzz {

using Bytes = std::vector<u8>;

// The target's loader; true when the input was read as valid. Defined once
// per target.
bool LoadInput(const u8* data, size_t size);

// Ends the run as a fault, naming the rule the input broke.
[[noreturn]] void Fail(const char* rule);
inline void Check(bool ok, const char* rule) {
    if (!ok) Fail(rule);
}

}  // namespace fuzz
