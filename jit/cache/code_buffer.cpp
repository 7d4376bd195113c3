/*
 * Maps one memory file at two addresses, a low one to run code from and another to store it
 * through, and switches the write protection of the second. Open makes both mappings before it
 * sets any member, so a failure leaves the object closed. Close undoes it all, and also runs at
 * the start of Open and in the destructor. While guarding is on, StoreGuarded and Fill lift the
 * protection of the whole write view just for their own copy.
 */
#include "jit/cache/code_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace jit {

namespace {

size_t RoundToPages(size_t bytes) {
    // With 4096-byte pages, 5000 bytes give 9095 / 4096 = 2 pages, so 8192. Zero stays zero, a
    // length mmap refuses, so Open(0) returns false.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

bool BelowLowLimit(const void* p, size_t size) {
    // The sum is one past the last byte, so a view that ends exactly at 0x80000000 still fits.
    return reinterpret_cast<u64>(p) + size <= kJitLowLimit;
}

// MAP_32BIT first; where the kernel gives nothing low, hinted fixed
// addresses from 1 GB downwards that never replace an existing mapping.
void* MapExecLow(int fd, size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_EXEC, MAP_SHARED | MAP_32BIT, fd, 0);
    if (p != MAP_FAILED) {
        if (BelowLowLimit(p, size)) return p;
        munmap(p, size);
    }
    const u64 step = 0x01000000;  // 16 MB
    // A size above 1 GB fails the condition at the first hint, so no address is tried; smaller
    // sizes get up to 49 hints.
    for (u64 hint = 0x40000000; hint >= 0x10000000 && hint + size <= kJitLowLimit; hint -= step) {
        p = mmap(reinterpret_cast<void*>(hint), size, PROT_READ | PROT_EXEC, MAP_SHARED | MAP_FIXED_NOREPLACE, fd,
                 0);
        if (p == MAP_FAILED) continue;
        if (p == reinterpret_cast<void*>(hint)) return p;
        munmap(p, size);  // an old kernel took the flag as a hint only
    }
    return nullptr;
}

}  // namespace

CodeBuffer::~CodeBuffer() { Close(); }

namespace {
bool g_forceOpenFailure = false;
}

void CodeBuffer::ForceOpenFailure(bool fail) { g_forceOpenFailure = fail; }

bool CodeBuffer::Open(size_t bytes) {
    Close();
    if (g_forceOpenFailure) return false;
    const size_t size = RoundToPages(bytes);
    const int fd = memfd_create("zan-code", MFD_CLOEXEC);
    if (fd < 0) return false;
    // A new memory file has length zero, and touching a mapped page past the end of the file
    // raises SIGBUS, so it gets its length before it is mapped.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        return false;
    }
    void* exec = MapExecLow(fd, size);
    if (exec == nullptr) {
        close(fd);
        return false;
    }
    // MAP_SHARED on the same file makes stores here show in the exec view; a private mapping would
    // keep them to itself.
    void* write = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (write == MAP_FAILED) {
        munmap(exec, size);
        close(fd);
        return false;
    }
    fd_ = fd;
    size_ = size;
    exec_ = static_cast<u8*>(exec);
    write_ = static_cast<u8*>(write);
    return true;
}

void CodeBuffer::Close() {
    if (exec_ != nullptr) munmap(exec_, size_);
    if (write_ != nullptr) munmap(write_, size_);
    if (fd_ >= 0) close(fd_);
    exec_ = nullptr;
    write_ = nullptr;
    fd_ = -1;
    size_ = 0;
    // A reopened buffer starts unguarded, so SetGuardWrites has to be called again after Open.
    guard_ = false;
}

void CodeBuffer::StoreGuarded(size_t offset, const void* bytes, size_t count) {
    Unguard();
    std::memcpy(write_ + offset, bytes, count);
    Guard();
}

void CodeBuffer::Fill(size_t offset, u8 value, size_t count) {
    Unguard();
    std::memset(write_ + offset, value, count);
    Guard();
}

void CodeBuffer::SetGuardWrites(bool guard) {
    if (write_ == nullptr) return;
    guard_ = guard;
    mprotect(write_, size_, guard ? PROT_READ : PROT_READ | PROT_WRITE);
}

void CodeBuffer::Unguard() {
    if (guard_) mprotect(write_, size_, PROT_READ | PROT_WRITE);
}

void CodeBuffer::Guard() {
    if (guard_) mprotect(write_, size_, PROT_READ);
}

}  // namespace jit

// void jit::CodeBuffer::Serialize(): IRETQ to the next instruction with the
// current SS:RSP, RFLAGS and CS; every register but RAX and RCX is kept.
asm(R"(
    .pushsection .text
    .globl _ZN3jit10CodeBuffer9SerializeEv
    .type _ZN3jit10CodeBuffer9SerializeEv, @function
_ZN3jit10CodeBuffer9SerializeEv:
    .cfi_startproc
    movq %rsp, %rax
    movl %ss, %ecx
    pushq %rcx
    .cfi_adjust_cfa_offset 8
    pushq %rax
    .cfi_adjust_cfa_offset 8
    pushfq
    .cfi_adjust_cfa_offset 8
    movl %cs, %ecx
    pushq %rcx
    .cfi_adjust_cfa_offset 8
    leaq 1f(%rip), %rax
    pushq %rax
    .cfi_adjust_cfa_offset 8
    iretq
1:
    .cfi_adjust_cfa_offset -40
    ret
    .cfi_endproc
    .size _ZN3jit10CodeBuffer9SerializeEv, .-_ZN3jit10CodeBuffer9SerializeEv
    .popsection
)");
