// libFuzzer target for the CPU's state sections ("_CPU", "_X86REGS", "_X86",
// "_X86EXP", "_X86MSR", "_X86VMX", "_X86XSV"). Built by the fuzz build
// (clang -fsanitize=fuzzer,address,undefined, linked with zan_cpu); seed it
// with the saves that the state tests write. Aborts when a refused load
// changes what the CPU saves afterwards.
#include <cstdlib>
#include <vector>

#include "cpu/core/x86_cpu.h"
#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "framework/bus_clock.h"

namespace {

std::vector<u8> SaveCpu(emu::CX86Cpu& cpu) {
    common::CMemoryStream stream;
    stream.Create(0x10000, 0x10000);
    common::CStateArchive archive(&stream);
    if (!cpu.SaveState(&archive)) abort();
    std::vector<u8> out(static_cast<size_t>(stream.GetPosition()));
    stream.Seek(0);
    stream.Read(out.data(), static_cast<i64>(out.size()));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static emu::CBusClock clock;
    static emu::CX86Cpu cpu;
    static bool ready = false;
    if (!ready) {
        cpu.busClock = &clock;
        cpu.SetFrequency(100000000);
        cpu.ResetProcessor();
        ready = true;
    }
    const std::vector<u8> before = SaveCpu(cpu);
    common::CMemoryStream stream;
    stream.Create(static_cast<i64>(size) + 1);
    stream.Write(data, static_cast<i64>(size));
    stream.SetSize(static_cast<i64>(size));
    stream.Seek(0);
    common::CStateArchive archive(&stream);
    if (!cpu.LoadState(&archive, nullptr) && SaveCpu(cpu) != before) abort();
    return 0;
}
