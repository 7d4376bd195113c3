/*
 * Tells perf which guest code each stretch of host code came from, as text lines of address, size
 * and name, and as jitdump records that also carry the code bytes. The block, cold path and seat
 * functions only compose a name and hand it to JitMapCode, which writes to whichever stream is set
 * and does nothing without one. JitSetPerfMap takes the caller's streams, while JitOpenPerfMapFile
 * opens its own, and only those are closed here. Streams must be set before the code is reported,
 * since earlier code is not written again.
 */
#include "jit/cache/perf_map.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace jit {

namespace {

std::FILE* s_map = nullptr;
std::FILE* s_dump = nullptr;
bool s_ownFiles = false;
// Nothing reads through this mapping; the pointer is kept only so that CloseOwn can unmap it.
void* s_dumpMark = nullptr;
u64 s_codeIndex = 0;

// jitdump's header and JIT_CODE_LOAD record, little-endian as the host.
struct DumpHeader {
    u32 magic;  // "JiTD"
    u32 version;
    u32 totalSize;
    u32 elfMachine;
    u32 pad;
    u32 pid;
    u64 timestamp;
    u64 flags;
};
// The structs go to the file as raw memory, so they must have no padding: six u32 and two u64
// fields make 24 + 16 = 40 bytes.
static_assert(sizeof(DumpHeader) == 40);
struct DumpCodeLoad {
    u32 id;  // 0: code load
    u32 totalSize;
    u64 timestamp;
    u32 pid;
    u32 tid;
    u64 vma;
    u64 codeAddress;
    u64 codeSize;
    u64 codeIndex;
};
static_assert(sizeof(DumpCodeLoad) == 56);
constexpr u32 kDumpMagic = 0x4A695444;
constexpr u32 kElfX86_64 = 62;

// perf record -k 1 stamps its samples with this clock.
u64 Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<u64>(t.tv_sec) * 1000000000ull + static_cast<u64>(t.tv_nsec);
}

void CloseOwn() {
    // Streams handed in by a caller stay open. The stream pointers are not cleared here, because
    // JitSetPerfMap, the one caller, replaces both straight away.
    if (!s_ownFiles) return;
    if (s_dumpMark != nullptr) munmap(s_dumpMark, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    s_dumpMark = nullptr;
    if (s_map != nullptr) std::fclose(s_map);
    if (s_dump != nullptr) std::fclose(s_dump);
    s_ownFiles = false;
}

}  // namespace

void JitSetPerfMap(std::FILE* map, std::FILE* dump) {
    CloseOwn();
    s_map = map;
    s_dump = dump;
    // The index numbers the records within one dump, so a new dump counts from 0 again.
    s_codeIndex = 0;
    if (s_dump != nullptr) {
        const DumpHeader h{kDumpMagic, 1, sizeof(DumpHeader), kElfX86_64, 0, static_cast<u32>(getpid()), Now(), 0};
        std::fwrite(&h, sizeof h, 1, s_dump);
        std::fflush(s_dump);
    }
}

bool JitPerfMapOn() { return s_map != nullptr || s_dump != nullptr; }

std::string JitPerfMapPath() { return "/tmp/perf-" + std::to_string(static_cast<long>(getpid())) + ".map"; }
std::string JitDumpPath() { return "/tmp/jit-" + std::to_string(static_cast<long>(getpid())) + ".dump"; }

bool JitOpenPerfMapFile() {
    std::FILE* map = std::fopen(JitPerfMapPath().c_str(), "w");
    // The mode includes reading because the mapping below asks for PROT_READ, which mmap refuses
    // on a write-only descriptor.
    std::FILE* dump = std::fopen(JitDumpPath().c_str(), "w+");
    // Both files or none: if one opened and the other did not, the opened one is closed again.
    if (map == nullptr || dump == nullptr) {
        if (map != nullptr) std::fclose(map);
        if (dump != nullptr) std::fclose(dump);
        return false;
    }
    JitSetPerfMap(map, dump);
    // Set only after JitSetPerfMap, whose CloseOwn call closes the files of an earlier open and
    // clears this flag.
    s_ownFiles = true;
    // Readable and executable, never writable: the mapping perf record
    // notes, and by its name perf inject finds the records.
    void* mark = mmap(nullptr, static_cast<size_t>(sysconf(_SC_PAGESIZE)), PROT_READ | PROT_EXEC, MAP_PRIVATE,
                      fileno(dump), 0);
    // A failed mapping does not fail the open; the map file and the dump are still written.
    s_dumpMark = mark == MAP_FAILED ? nullptr : mark;
    return true;
}

void JitMapBlock(u64 hostAddress, size_t hostBytes, u64 guestLinear, u64 chainLinear, u32 codeBits) {
    if (hostBytes == 0) return;
    char name[80];
    // Bits 32, block 0x1234 and chain 0x1200 give "zan32 1234 chain 1200". The longest possible
    // name has 53 characters, so 80 bytes hold it.
    std::snprintf(name, sizeof name, "zan%u %llx chain %llx", codeBits, static_cast<unsigned long long>(guestLinear),
                  static_cast<unsigned long long>(chainLinear));
    JitMapCode(hostAddress, hostBytes, name);
}

void JitMapColdPaths(u64 hostAddress, size_t hostBytes, u64 guestLinear, u64 chainLinear, u32 codeBits) {
    if (hostBytes == 0) return;
    char name[80];
    std::snprintf(name, sizeof name, "zan%u cold %llx chain %llx", codeBits, static_cast<unsigned long long>(guestLinear),
                  static_cast<unsigned long long>(chainLinear));
    JitMapCode(hostAddress, hostBytes, name);
}

void JitMapSeat(u64 hostAddress, size_t hostBytes, u64 chainLinear, u32 codeBits) {
    char name[80];
    std::snprintf(name, sizeof name, "zan%u seat chain %llx", codeBits, static_cast<unsigned long long>(chainLinear));
    // An empty seat is dropped by JitMapCode, so no check is needed here.
    JitMapCode(hostAddress, hostBytes, name);
}

void JitMapCode(u64 hostAddress, size_t hostBytes, const char* name) {
    if (hostBytes == 0) return;
    // perf reads the files after the process ends, however it ends.
    if (s_map != nullptr) {
        std::fprintf(s_map, "%llx %zx %s\n", static_cast<unsigned long long>(hostAddress), hostBytes, name);
        std::fflush(s_map);
    }
    if (s_dump != nullptr) {
        // The terminating zero is counted and written, since it is what separates the name from
        // the code bytes behind it.
        const size_t nameBytes = std::strlen(name) + 1;
        // The total covers record, name and code, and a reader uses it to find the next record: a
        // 21-character name and 100 code bytes give 56 + 22 + 100 = 178.
        const DumpCodeLoad r{0,
                             static_cast<u32>(sizeof(DumpCodeLoad) + nameBytes + hostBytes),
                             Now(),
                             static_cast<u32>(getpid()),
                             static_cast<u32>(syscall(SYS_gettid)),
                             hostAddress,
                             hostAddress,
                             hostBytes,
                             s_codeIndex++};
        std::fwrite(&r, sizeof r, 1, s_dump);
        std::fwrite(name, nameBytes, 1, s_dump);
        // The bytes are read from the address the code runs at, as they stand now. The code must
        // therefore be complete and readable there, and later changes to it do not reach the dump.
        std::fwrite(reinterpret_cast<const void*>(hostAddress), hostBytes, 1, s_dump);
        std::fflush(s_dump);
    }
}

}  // namespace jit
