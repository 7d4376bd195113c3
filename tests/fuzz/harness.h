// What every fuzz target shares: its loader, the check that every seed loads
// before fuzzing starts, and the abort when an input breaks a rule.
#pragma once

#include <cstddef>
#include <vector>

#include "foundation/memory_stream.h"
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

inline Bytes Contents(common::CMemoryStream& stream) {
    return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

// A memory stream over its own copy of some bytes, none included.
struct Input {
    explicit Input(const Bytes& bytes) : copy(bytes) {
        if (copy.empty()) copy.push_back(0);  // Attach wants a buffer
        Check(stream.Attach(copy.data(), static_cast<i64>(bytes.size())), "the input can be read");
    }
    Input(const u8* data, size_t size) : Input(Bytes(data, data + size)) {}

    Bytes copy;
    common::CMemoryStream stream;
};

}  // namespace fuzz
