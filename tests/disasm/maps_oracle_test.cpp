// The three-byte keys, the D8 escape and the 3DNow! suffixes against GNU
// objdump and ndisasm: one case per 32-byte slot padded with NOPs; where
// the disassembler succeeds each oracle takes the same bytes and names the
// same instruction, and what both refuse never succeeds.
#include <algorithm>
#include <map>

#include "cpu/models/catalogue.h"
#include "entry_fixture.h"
#include "slots.h"

namespace dasm_test {
namespace {

// The order of the prefix sets matters: the D8 cases in Image index only the first three, which
// are none, 66h and F2h in each mode. In the Long64 sets a REX byte comes last, because it counts
// only directly before the opcode.
const ModeCase kModes[] = {
    {Mode::Real, "i8086", 16, {{}, {0x66}, {0xF2}, {0x67}, {0x66, 0x67}, {0x66, 0xF2}, {0x26}}},
    {Mode::Flat32, "i386", 32, {{}, {0x66}, {0xF2}, {0x67}, {0x66, 0x67}, {0x66, 0xF2}, {0x64}}},
    {Mode::Long64,
     "i386:x86-64",
     64,
     {{}, {0x66}, {0xF2}, {0x67}, {0x66, 0x45}, {0x66, 0x48}, {0xF2, 0x48}, {0x48}, {0x66, 0x67}, {0x41}}},
};

// The oracles' names of our spellings where they differ.
bool SameName(const std::string& ours, const std::string& theirs) {
    const std::string word = ours.substr(0, ours.find(' '));
    static const std::map<std::string, std::vector<std::string>> kMap = {
        {"PCLMULQDQ", {"pclmulqdq", "pclmullqlqdq", "pclmulhqlqdq", "pclmullqhqdq", "pclmulhqhqdq"}},
        {"PMULHRW", {"pmulhrw", "pmulhrwa"}},
    };
    const auto it = kMap.find(word);
    // A mapped word is settled by its list alone, with no fallback to SameMnemonic. The oracles
    // may fold the immediate of PCLMULQDQ into the name, so any of the listed spellings is
    // accepted whatever the immediate was.
    if (it != kMap.end()) {
        for (const std::string& s : it->second) {
            if (s == theirs) return true;
        }
        return false;
    }
    return SameMnemonic(ours, theirs);
}

// A case is identified by its place: case i occupies the bytes from i * kSlot in the image, the
// oracles' listings are looked up by that same offset, and EachSlot cuts the same bytes out for
// our disassembler. The image builders must therefore add exactly one slot per counted case.
class DasmMapsOracle : public DasmEntryFixture {
protected:
    // The slots of one mode: the 512 keys under each of the mode's prefix
    // sets and D8, with a set of ModRM, SIB and fill bytes.
    static std::vector<u8> Image(const ModeCase& m, u32& cases) {
        static constexpr u8 kModrm[] = {0x00, 0x04, 0x05, 0x0C, 0x44, 0x45, 0x84, 0x85, 0xC1, 0xC8, 0xD7, 0xFF};
        static constexpr u8 kSib[4] = {0x00, 0x24, 0x25, 0x65};
        static constexpr u8 kFill[4] = {0x00, 0x7F, 0x80, 0xFF};
        std::vector<u8> image;
        cases = 0;
        auto add = [&](const Bytes& opcode, u8 modrm, const Bytes& prefixes) {
            Bytes slot = prefixes;
            slot.insert(slot.end(), opcode.begin(), opcode.end());
            slot.push_back(modrm);
            // The case number picks the SIB and fill bytes, so both vary without multiplying the
            // cases: case 6 takes SIB 25h (6 % 4 = 2) and fill 7Fh (6 / 4 = 1). Where the ModRM
            // byte calls for no SIB, this byte is simply the next one of the slot.
            slot.push_back(kSib[cases % 4]);
            AddSlot(image, slot, kFill[(cases / 4) % 4]);
            ++cases;
        };
        for (u32 key = 0; key < 0x200; ++key) {
            for (u8 modrm : kModrm) {
                for (const Bytes& prefixes : m.prefixes) {
                    // Bit 8 of the key selects the map and the cast drops it from the opcode: key
                    // 10Fh gives 0F 3A 0F, key 00Fh gives 0F 38 0F.
                    add({0x0F, static_cast<u8>(key & 0x100 ? 0x3A : 0x38), static_cast<u8>(key)}, modrm, prefixes);
                }
            }
        }
        for (u32 modrm = 0; modrm < 256; ++modrm) add({0xD8}, static_cast<u8>(modrm), m.prefixes[modrm % 3]);
        return image;
    }

    // 3DNow!: 0F 0F, a ModRM byte, its SIB and displacement bytes, then the
    // suffix; the operand's bytes are laid out so that the suffix is last.
    static std::vector<u8> Image3DNow(const ModeCase& m, u32& cases) {
        static const Bytes kOperands[] = {{0xC1}, {0x00}, {0x43, 0x08}, {0x44, 0x24, 0x10}, {0x80, 0, 1, 0, 0}};
        std::vector<u8> image;
        cases = 0;
        for (u32 suffix = 0; suffix < 256; ++suffix) {
            for (const Bytes& operand : kOperands) {
                // The sets rotate with the case number instead of being crossed with every
                // operand, which keeps a mode at 256 * 5 = 1280 cases. A set holding 67h is
                // emptied below, so its case runs without prefixes.
                Bytes slot = m.prefixes[cases % m.prefixes.size()];
                // The 67h sets change the addressing; keep 66h and REX only.
                if (std::find(slot.begin(), slot.end(), 0x67) != slot.end()) slot.clear();
                slot.insert(slot.end(), {0x0F, 0x0F});
                slot.insert(slot.end(), operand.begin(), operand.end());
                // ModRM 80h takes a four-byte displacement with 32-bit addressing but a two-byte
                // one with 16-bit addressing. Two bytes are cut in real mode, or the suffix would
                // be read from the displacement.
                if (m.mode == Mode::Real && operand.size() == 5) slot.resize(slot.size() - 2);
                slot.push_back(static_cast<u8>(suffix));
                AddSlot(image, slot, 0x90);
                ++cases;
            }
        }
        return image;
    }

    // Calls check with the slot's byte offset, its bytes and our outcome. A false result counts as
    // one failure, and the walk stops at 200 so that a systematic mismatch doesn't flood the log.
    // The image must hold at least cases * kSlot bytes.
    template <typename Check>
    void EachSlot(const ModeCase& m, u32 model, const std::vector<u8>& image, u32 cases, Check check) {
        CpuModelCode = model;
        Enter(m.mode);
        checkRam = false;
        SmallGprs();
        u32 failures = 0;
        for (u32 i = 0; i < cases && failures < 200; ++i) {
            const Bytes slot(image.begin() + i * kSlot, image.begin() + (i + 1) * kSlot);
            const u64 at = Place(slot, 0x2000);
            const size_t prefixes = PrefixCount(slot, m.mode);
            // The 0F opcodes go through Entry, which is told how many prefix bytes precede the
            // opcode; the D8 slots go through Disassemble.
            const Outcome o = slot[prefixes] == 0x0F ? Entry(slot, prefixes, at) : Disassemble();
            if (!check(i * kSlot, slot, o)) ++failures;
        }
    }

    // Both oracles over every slot of a mode: lengths and names where we
    // succeed; a form both refuse never succeeds.
    void Compare(const ModeCase& m, u32 model, const std::vector<u8>& image, u32 cases, u32& compared) {
        const std::map<u32, Decoded> od = RunObjdump(image, m.machine);
        const std::map<u32, Decoded> nd = RunNdisasm(image, m.bits);
        ASSERT_FALSE(od.empty()) << "objdump gave no listing";
        ASSERT_FALSE(nd.empty()) << "ndisasm gave no listing";
        EachSlot(m, model, image, cases, [&](u32 offset, const Bytes& slot, const Outcome& o) {
            const auto ot = od.find(offset);
            const auto nt = nd.find(offset);
            // An offset missing from the listing counts as a refusal, just like a "(bad)" line.
            const bool odRefuses = ot == od.end() || ot->second.mnemonic == "(bad)";
            const bool ndRefuses = nt == nd.end() || nt->second.mnemonic == "(bad)";
            // Our own refusal passes without being counted, even where an oracle decodes the form.
            // The tests therefore put a lower bound on compared; without it a disassembler that
            // refused everything would pass.
            if (o.length <= 0) return true;
            ++compared;
            if (odRefuses && ndRefuses) {
                ADD_FAILURE() << Hex16(slot) << ": ours " << o.length << " \"" << o.texts[2] << "\", both refuse";
                return false;
            }
            bool ok = true;
            // Each oracle is held against us only where it decodes the slot, so one refusal leaves
            // the other to judge. A slot that differs from both reports twice but counts as one
            // failure.
            if (!odRefuses && (ot->second.length != static_cast<u32>(o.length) ||
                               !SameName(o.texts[2], ot->second.mnemonic))) {
                ADD_FAILURE() << Hex16(slot) << ": ours " << o.length << " \"" << o.texts[2] << "\", objdump "
                              << ot->second.length << " \"" << ot->second.mnemonic << "\"";
                ok = false;
            }
            if (!ndRefuses && (nt->second.length != static_cast<u32>(o.length) ||
                               !SameName(o.texts[2], nt->second.mnemonic))) {
                ADD_FAILURE() << Hex16(slot) << ": ours " << o.length << " \"" << o.texts[2] << "\", ndisasm "
                              << nt->second.length << " \"" << nt->second.mnemonic << "\"";
                ok = false;
            }
            return ok;
        });
    }
};

bool HaveOracles() { return HaveObjdump() && HaveNdisasm(); }

TEST_F(DasmMapsOracle, ThreeByteKeysAndD8) {
    if (!HaveOracles()) GTEST_SKIP() << "objdump (binutils) or ndisasm (nasm) not installed";
    const u32 intel = 0x7D90;
    for (const ModeCase& m : kModes) {
        SCOPED_TRACE(ModeName(m.mode));
        u32 cases = 0, compared = 0;
        const std::vector<u8> image = Image(m, cases);
        Compare(m, intel, image, cases, compared);
        EXPECT_GT(compared, 2000u);
        std::printf("[ oracle ] %s: %u cases, %u compared\n", ModeName(m.mode), cases, compared);
    }
}

TEST_F(DasmMapsOracle, ThreeDNowSuffixes) {
    if (!HaveOracles()) GTEST_SKIP() << "objdump (binutils) or ndisasm (nasm) not installed";
    u32 amd = 0;
    for (u32 i = 0; i < X86ModelCount(); ++i) {
        const u32 code = X86ModelAt(i)->code;
        if (X86ModelVendor(code) != kX86VendorAmd) continue;
        CpuModelCode = code;
        Enter(Mode::Flat32);
        // Bits 31 and 30 of this CPUID word report 3DNow! and its extensions, and both must be
        // set. The words are read after Enter, with the model code already set. The last matching
        // model wins, and zero means none was found.
        if ((X86FeatureWords.ext1Edx >> 30) == 3) amd = code;
    }
    ASSERT_NE(amd, 0u);
    for (const ModeCase& m : kModes) {
        SCOPED_TRACE(ModeName(m.mode));
        u32 cases = 0, compared = 0;
        const std::vector<u8> image = Image3DNow(m, cases);
        Compare(m, amd, image, cases, compared);
        EXPECT_GE(compared, 24u * 4);
        std::printf("[ oracle ] 3DNow! %s: %u cases, %u compared\n", ModeName(m.mode), cases, compared);
    }
}

}  // namespace
}  // namespace dasm_test
