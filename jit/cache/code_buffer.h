// The translator's code memory: one anonymous memory file mapped twice. The
// exec view (read and execute) lies below 2 GB so that generated code and
// the handlers that point into it use rel32 and sign-extended imm32
// addresses; every store goes through the write view (read and write). No
// page is ever writable and executable at once.
#pragma once

#include <cstddef>
#include <cstring>

#include "foundation/types.h"

namespace jit {

class CodeBuffer {
public:
    CodeBuffer() = default;
    ~CodeBuffer();
    CodeBuffer(const CodeBuffer&) = delete;
    CodeBuffer& operator=(const CodeBuffer&) = delete;

    // Maps `bytes` (rounded up to whole pages) in two views; false when the
    // memory file or either view could not be made, or the exec view could
    // not be placed below 2 GB. Nothing stays mapped then.
    bool Open(size_t bytes);
    void Close();
    bool IsOpen() const { return exec_ != nullptr; }

    size_t Size() const { return size_; }
    // Where the code runs; what handlers and displacements use.
    const u8* ExecBase() const { return exec_; }
    u64 ExecAddress(size_t offset) const { return reinterpret_cast<u64>(exec_) + offset; }
    // The offset of an exec-view address inside the buffer.
    size_t OffsetOf(const void* execAddress) const {
        return static_cast<size_t>(static_cast<const u8*>(execAddress) - exec_);
    }

    // The only writes into code memory. Callers run Serialize() before the
    // written code executes.
    void Store(size_t offset, const void* bytes, size_t count) {
        if (guard_) [[unlikely]] {
            StoreGuarded(offset, bytes, count);
            return;
        }
        std::memcpy(write_ + offset, bytes, count);
    }
    void StoreByte(size_t offset, u8 value) { Store(offset, &value, 1); }
    // Where bytes at `offset` are written in place (the caller keeps within
    // the buffer); null while writes are guarded.
    u8* WritePointer(size_t offset) const { return guard_ ? nullptr : write_ + offset; }
    void Fill(size_t offset, u8 value, size_t count);
    u8 Load(size_t offset) const { return write_[offset]; }

    // The serializing step after writes through the write view: an IRETQ to
    // the next instruction (CPUID would be a hypervisor exit on a virtual
    // machine).
    static void Serialize();

    // Debug setting: the write view stays read-only outside Store and Fill,
    // so a stray host store into code faults at once.
    void SetGuardWrites(bool guard);

    // Test hooks: a distance of 0 means the views could not be two.
    ptrdiff_t ViewDistance() const { return write_ - exec_; }
    u8* WriteViewForTest() const { return write_; }
    // Test hook: every Open fails as if the memory file could not be made.
    static void ForceOpenFailure(bool fail);

private:
    int fd_ = -1;
    size_t size_ = 0;
    u8* exec_ = nullptr;
    u8* write_ = nullptr;
    bool guard_ = false;

    void StoreGuarded(size_t offset, const void* bytes, size_t count);
    void Unguard();
    void Guard();
};

// The exec view's highest end: generated code and everything it names sit
// below 2 GB.
inline constexpr u64 kJitLowLimit = 0x80000000ull;

}  // namespace jit
