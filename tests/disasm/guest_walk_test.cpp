// The guest programs of the CPU tests as guest code: each runs one
// instruction at a time, and before each the disassembler is asked about
// CS:RIP. Its length must be the bytes the interpreter fetched for that
// instruction (or a refusal of a form this stage leaves undecoded), and
// its mnemonic the one objdump gives for the same bytes in the same mode.
#include <cstdio>
#include <map>
#include <set>

#include "cpu/interp/frame/interp.h"
#include "dasm_fixture.h"
#include "gaps.h"
#include "objdump.h"

namespace dasm_test {
namespace {

constexpr u32 kLoad = 0x7C00;
constexpr u32 kProgramStack = 0x7000;
// Steps per program: enough for every program's code to be reached, few
// enough for the long loops to be cut short.
constexpr u32 kMaxSteps = 200000;

struct Program {
    const char* name;
    guest::Mode mode;
    u32 least = 20;  // distinct instructions it reaches at least
};

// Each program on the machine its own test runs it on.
constexpr Program kPrograms[] = {
    {"arith16", guest::Mode::Real},          {"arith32", guest::Mode::Protected32},
    {"basics16", guest::Mode::Protected16},  {"basics32", guest::Mode::Paged32},
    {"emucall32", guest::Mode::Protected32}, {"faults", guest::Mode::Paged32},
    {"interrupts16", guest::Mode::Real},     {"interrupts32", guest::Mode::Protected32},
    {"io16", guest::Mode::Real},             {"io32", guest::Mode::Paged32},
    {"muldiv16", guest::Mode::Real},         {"muldiv32", guest::Mode::Protected32},
    {"pmode", guest::Mode::Real},            {"realiretd", guest::Mode::Real},
    {"rip64", guest::Mode::Real},            {"simd_32", guest::Mode::Protected32},
    {"simd_64", guest::Mode::Long64},        {"smc16", guest::Mode::Real},
    {"smc32", guest::Mode::Paged32},         {"strings16", guest::Mode::Real},
    {"strings32", guest::Mode::Protected32}, {"tasks", guest::Mode::Protected32},
    {"triple", guest::Mode::Protected32, 4},    {"twobyte32", guest::Mode::Real},
    {"twobyte64", guest::Mode::Real},        {"x87_32", guest::Mode::Protected32},
    {"x87_64", guest::Mode::Long64},
};

Bytes FromDump(const std::string& dump) {
    Bytes out;
    for (size_t i = 0; i + 1 < dump.size(); i += 2) {
        if (dump[i] == '?') break;
        out.push_back(static_cast<u8>(std::stoul(dump.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The objdump machine of the code now running.
int CodeWidth() {
    if (X86LongSubMode > 0) return 64;
    return (X86SegCs.Attributes & kSegBig) ? 32 : 16;
}

class DasmGuestWalk : public DasmFixture {
protected:
    void Restart() {
        machine.reset();
        machine = guest::StartMachine();
        ASSERT_TRUE(machine);
        ASSERT_TRUE(machine->GetMemoryMap()->SetPageReadHandler(kDevicePage >> 10, 4, this, CountingRead));
    }

    // One instruction through the interpreter with an entry of its own:
    // the vector it left pending (-1 none), the bytes its fetches counted
    // and its opcode; what it raised is then delivered.
    i32 Step(u32& length, u8& opcode) {
        CodeCacheEntry entry{};
        entry.Link = &entry;
        JitCurEntry = &entry;
        X86ResetPendingExceptions();
        X86InstructionAborted = 0;
        X86Executing = 1;
        CpuCycleBudget = 100000;
        X86InterpretInstruction();
        length = entry.Length;
        opcode = entry.Opcode;
        const i32 vector = X86PendingExceptionStack.topVector;
        if (X86AnythingPending()) {
            X86Interpreting = 1;
            JitDeliverPendingException();
            X86Interpreting = 0;
        }
        X86InstructionAborted = 0;
        X86Executing = 0;
        JitCurEntry = nullptr;
        return vector;
    }
};

TEST_F(DasmGuestWalk, EveryProgramInstructionAgreesWithTheInterpreterAndObjdump) {
    const bool haveObjdump = std::system("objdump --version >/dev/null 2>&1") == 0;
    // Shown instructions by code width: bytes and our text.
    std::map<int, std::map<Bytes, std::string>> shown;
    u32 totalSteps = 0, compared = 0, gaps = 0;
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        Restart();
        ASSERT_TRUE(machine->Enter(p.mode, kLoad, kProgramStack));
        const std::string path = std::string(ZAN_PROGRAM_DIR) + "/" + p.name + ".bin";
        ASSERT_TRUE(machine->LoadFile(kLoad, path)) << path;
        u32 failures = 0, steps = 0;
        std::set<std::pair<u64, u64>> seen;
        for (; steps < kMaxSteps && failures < 20 && !X86Halted; ++steps) {
            const u64 pc = X86Rip, cs = X86SegCs.Selector;
            const bool firstVisit = seen.insert({cs, pc}).second;
            checkRam = firstVisit && (seen.size() % 64) == 1;
            const int width = CodeWidth();
            const Mode mode = width == 64 ? Mode::Long64 : width == 32 ? Mode::Flat32 : Mode::Real;
            const Outcome o = firstVisit ? Disassemble() : Outcome{};
            u32 length = 0;
            u8 opcode = 0;
            const i32 vector = Step(length, opcode);
            if (!firstVisit) {
                if (opcode == 0xF4 && !(X86Rflags & 0x200)) break;
                continue;
            }
            const Bytes bytes = FromDump(o.dump);
            auto fail = [&](const char* what) {
                ++failures;
                ADD_FAILURE() << what << " at " << std::hex << cs << ":" << pc << ": " << HexText(bytes) << "ours "
                              << std::dec << o.length << " \"" << o.texts[2] << "\", interpreter vector " << vector
                              << " length " << length;
            };
            if (vector < 0) {
                if (o.length > 0) {
                    ++compared;
                    if (static_cast<u32>(o.length) != length) {
                        fail("length differs");
                    } else {
                        shown[width].emplace(bytes, o.texts[2]);
                    }
                } else if (UndecodedForm(bytes, mode)) {
                    ++gaps;
                } else {
                    fail("refused what the processor runs");
                }
            } else if (vector == 6 && o.length > 0) {
                fail("shown what the processor refuses");
            }
            // The program's end: HLT with interrupts off.
            if (opcode == 0xF4 && !(X86Rflags & 0x200)) break;
        }
        totalSteps += steps;
        EXPECT_GE(seen.size(), p.least) << "too few instructions reached";
    }
    std::printf("[ walk ] %u steps, %u instructions compared, %u undecoded forms\n", totalSteps, compared, gaps);
    EXPECT_GT(compared, 2000u);
    if (!haveObjdump) GTEST_SKIP() << "objdump (binutils) not installed: mnemonics not compared";

    // objdump on every shown instruction, one per 32-byte slot.
    const struct {
        int width;
        const char* machine;
    } widths[] = {{16, "i8086"}, {32, "i386"}, {64, "i386:x86-64"}};
    u32 named = 0;
    for (const auto& w : widths) {
        const auto& cases = shown[w.width];
        if (cases.empty()) continue;
        std::vector<u8> image;
        std::vector<const std::pair<const Bytes, std::string>*> order;
        for (const auto& c : cases) {
            Bytes slot = c.first;
            slot.resize(32, 0x90);
            image.insert(image.end(), slot.begin(), slot.end());
            order.push_back(&c);
        }
        const std::map<u32, Decoded> theirs = RunObjdump(image, w.machine);
        ASSERT_FALSE(theirs.empty()) << "objdump gave no listing";
        for (size_t i = 0; i < order.size(); ++i) {
            const auto it = theirs.find(static_cast<u32>(32 * i));
            ASSERT_NE(it, theirs.end()) << "no objdump line for " << HexText(order[i]->first);
            ++named;
            EXPECT_TRUE(SameMnemonic(order[i]->second, it->second.mnemonic))
                << w.width << "-bit " << HexText(order[i]->first) << ": ours \"" << order[i]->second << "\", objdump \""
                << it->second.mnemonic << "\"";
        }
    }
    std::printf("[ walk ] %u distinct instructions named as objdump names them\n", named);
}

}  // namespace
}  // namespace dasm_test
