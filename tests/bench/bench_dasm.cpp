// The disassembler's speed: per code mode, a stream of the guest programs'
// code (the SIMD programs among them), seeded random bytes and seeded 0F,
// VEX and 0F 10-FE instructions is walked
// instruction by instruction (a refused one steps one byte), traces
// included, on one thread; objdump lists the same bytes in the same run,
// and both rates are printed.
#include "bench_dasm.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../cpu/interp/guest_machine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr u32 kCode = 0x10000;
constexpr u32 kRandomBytes = 256 * 1024;
constexpr u32 kEscapeBytes = 128 * 1024;
constexpr u32 kSimdBytes = 128 * 1024;
constexpr double kSeconds = 2.0;

struct Stream {
    const char* name;
    guest::Mode mode;
    const char* machine;
    std::vector<const char*> programs;
};

std::vector<u8> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

// One pass over the stream: the instructions shown or refused.
u64 Walk(emu::CX86Cpu* cpu, u64 size) {
    common::CNarrowString texts[7];
    common::CStringBase* pointers[7];
    i32 status = 0;
    i32 widths[7] = {};
    i32* slots[8] = {&status};
    for (int i = 0; i < 7; ++i) {
        pointers[i] = &texts[i];
        slots[i + 1] = &widths[i];
    }
    u64 count = 0;
    for (u64 at = 0; at + 16 <= size; ++count) {
        X86Rip = kCode + at;
        const i32 length = cpu->Disassemble(pointers, slots);
        at += length > 0 ? static_cast<u64>(length) : 1;
    }
    return count;
}

// objdump over the same bytes: instructions listed and seconds taken.
bool Objdump(const std::vector<u8>& bytes, const char* machine, u64& lines, double& seconds) {
    char path[] = "/tmp/zan-bench-dasm-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    close(fd);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const std::string command =
        std::string("objdump -D -b binary -m ") + machine + " -M intel --insn-width=16 " + path + " 2>/dev/null";
    const auto start = Clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    lines = 0;
    if (pipe) {
        char line[512];
        while (std::fgets(line, sizeof line, pipe)) {
            // Instruction lines: "   offset:\tbytes\ttext".
            const char* colon = std::strstr(line, ":\t");
            if (colon && std::strchr(colon + 2, '\t')) ++lines;
        }
        pclose(pipe);
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::remove(path);
    return pipe != nullptr && lines > 0;
}

// Instructions after 0F (random second bytes and operand bytes, a third of
// them 0F 38 or 0F 3A keys) and VEX moves (C5 and C4 with map 1 and the
// moves' opcodes), one after another.
void AppendEscapes(std::vector<u8>& bytes, std::mt19937_64& rng) {
    const size_t end = bytes.size() + kEscapeBytes;
    while (bytes.size() < end) {
        if (rng() % 4 == 0) {
            static constexpr u8 kOps[] = {0x7E, 0xD6};
            if (rng() & 1) {
                bytes.insert(bytes.end(), {0xC5, static_cast<u8>((rng() & 1) ? 0xF9 : 0xFA)});
            } else {
                bytes.insert(bytes.end(), {0xC4, 0xE1, static_cast<u8>((rng() & 1) ? 0xF9 : 0x79)});
            }
            bytes.push_back(kOps[rng() % 2]);
        } else if (rng() % 3 == 0) {
            // 0F 38 and 0F 3A keys, with or without their 66 prefix.
            if (rng() & 1) bytes.push_back(0x66);
            bytes.insert(bytes.end(), {0x0F, static_cast<u8>((rng() & 1) ? 0x38 : 0x3A), static_cast<u8>(rng())});
        } else {
            bytes.insert(bytes.end(), {0x0F, static_cast<u8>(rng())});
        }
        for (int k = 0; k < 6; ++k) bytes.push_back(static_cast<u8>(rng()));
    }
}

// Instructions of the 0F 10-FE map: a mandatory prefix (none, 66, F2 or
// F3), in 64-bit code sometimes a REX prefix, a second byte of the map, a
// ModRM byte and operand bytes, one after another.
void AppendSimd(std::vector<u8>& bytes, std::mt19937_64& rng, bool code64) {
    static constexpr u8 kClass[4] = {0x00, 0x66, 0xF2, 0xF3};
    const size_t end = bytes.size() + kSimdBytes;
    while (bytes.size() < end) {
        if (const u8 c = kClass[rng() % 4]) bytes.push_back(c);
        if (code64 && (rng() & 3) == 0) bytes.push_back(static_cast<u8>(0x40 | (rng() & 15)));
        bytes.insert(bytes.end(), {0x0F, static_cast<u8>(0x10 + rng() % 0xEF)});
        // Mostly register operands and short memory forms.
        const u8 modrm = static_cast<u8>(rng());
        bytes.push_back((rng() & 1) ? static_cast<u8>(0xC0 | modrm) : modrm);
        for (int k = 0; k < 5; ++k) bytes.push_back(static_cast<u8>(rng()));
    }
}

}  // namespace

int BenchDasm(const char* only) {
    const Stream streams[] = {
        {"16-bit real", guest::Mode::Real, "i8086",
         {"arith16", "basics16", "interrupts16", "io16", "muldiv16", "smc16", "strings16", "pmode", "realiretd"}},
        {"32-bit flat", guest::Mode::Protected32, "i386",
         {"arith32", "basics32", "interrupts32", "io32", "muldiv32", "smc32", "strings32", "tasks", "faults",
          "simd_32", "x87_32", "emucall32", "triple", "twobyte32"}},
        {"64-bit", guest::Mode::Long64, "i386:x86-64", {"simd_64", "x87_64", "twobyte64"}},
    };
    std::printf("%-12s %8s %14s %14s %14s\n", "mode", "bytes", "ours (insn/s)", "objdump", "ratio");
    std::mt19937_64 rng(0xDA5);
    for (const Stream& s : streams) {
        if (only && std::strncmp(s.name, only, std::strlen(only)) != 0) continue;
        auto machine = guest::StartMachine();
        if (!machine || !machine->Enter(s.mode, kCode, 0x7000)) {
            std::fprintf(stderr, "[ERROR] no guest machine\n");
            return 1;
        }
        std::vector<u8> bytes;
        for (const char* p : s.programs) {
            const std::vector<u8> code = ReadFile(std::string(ZAN_PROGRAM_DIR) + "/" + p + ".bin");
            bytes.insert(bytes.end(), code.begin(), code.end());
        }
        if (bytes.empty()) {
            std::fprintf(stderr, "[ERROR] no guest programs in %s\n", ZAN_PROGRAM_DIR);
            return 1;
        }
        for (u32 i = 0; i < kRandomBytes; ++i) bytes.push_back(static_cast<u8>(rng()));
        AppendEscapes(bytes, rng);
        AppendSimd(bytes, rng, s.mode == guest::Mode::Long64);
        machine->Load(kCode, bytes);
        // The VEX moves need AVX, which the reset's filter keeps from guests.
        X86FeatureWords.leaf1Ecx |= 1u << 28;
        // Registers small, so most memory operands resolve and are read.
        for (int r = 0; r < 16; ++r) X86Gpr[r] = 0x100 * static_cast<u64>(r);
        X86Gpr[kRegRsp] = 0x7000;

        u64 instructions = 0;
        const auto start = Clock::now();
        double seconds = 0;
        do {
            instructions += Walk(machine->cpu, bytes.size());
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        } while (seconds < kSeconds);
        const double ours = static_cast<double>(instructions) / seconds;

        u64 lines = 0;
        double theirSeconds = 0;
        if (Objdump(bytes, s.machine, lines, theirSeconds)) {
            const double theirs = static_cast<double>(lines) / theirSeconds;
            std::printf("%-12s %8zu %14.0f %14.0f %14.2f\n", s.name, bytes.size(), ours, theirs, ours / theirs);
        } else {
            std::printf("%-12s %8zu %14.0f %14s\n", s.name, bytes.size(), ours, "(no objdump)");
        }
    }
    return 0;
}
