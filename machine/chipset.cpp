/*
 * Holds the fixed answers of the chipset models in one table and serves them through the methods
 * of the base board class. The model is the row index and the variant picks an entry within the
 * row's name lists, falling back to entry 0. The constructor copies the chipset code and device
 * text out of the row, while later queries read the row again. Start goes through only while the
 * copied code still matches the row, except for the 440FX with power management, which is exempt.
 * The firmware call at the end is separate: it changes the guest's registers directly.
 */
#include "machine/chipset.h"

#include <cstring>

#include "cpu/core/exceptions.h"
#include "cpu/core/state.h"
#include "cpu/interp/frame/interp.h"

namespace emu {

namespace {

// One row per model, in ChipsetModel order.
constexpr ChipsetAnswers kAnswers[] = {
    // 430FX
    {1, "430FX Triton I", "430FX", {"bios_430fx.bin"}, {"i430fx"}, true, 0x5110, 0x5180, true, 0x5101, 0x5101},
    // 430HX
    {2, "430HX Triton II", "430HX", {"bios_430hx.bin"}, {"i430hx"}, true, 0x5110, 0x5810, true, 0x5101, 0x6101},
    // 430VX
    {3, "430VX Triton VX", "430VX", {"bios_430vx.bin"}, {"i430vx"}, true, 0x5110, 0x5810, true, 0x5101, 0x6101},
    // 430TX: the TX97-E board is variant 1
    {4, "430TX Triton IV", "430TX", {"bios_430tx.bin", "bios_430tx_tx97_e.bin"}, {"i430tx", "i430tx_tx97"}, true,
     0x5110, 0x5810, true, 0x6101, 0x6301},
    // 440FX
    {5, "440FX Natoma", "440FX", {"bios_440fx.bin"}, {"i440fx"}, true, 0x6110, 0x6210, false, 0, 0},
    // 440FX with power management: no range, no device text given out
    {5, "440FX Natoma", "440FX", {"bios_440fx.bin"}, {nullptr}, false, 0, 0, false, 0, 0},
    // 440LX
    {6, "440LX Balboa", "440LX", {"bios_440lx.bin"}, {"i440lx"}, true, 0x6210, 0x6310, false, 0, 0},
    // 440BX: P2B-F variant 1, P3B-F variant 2
    {7, "440BX Seattle", "440BX", {"bios_440bx.bin", "bios_440bx_p2b_f.bin", "bios_440bx_p3b_f.bin"},
     {"i440bx", "i440bx_p2bf", "i440bx_p3bf"}, true, 0x6220, 0x6380, false, 0, 0},
    // i810
    {9, nullptr, nullptr, {"bios_i810.bin"}, {"i810w"}, false, 0, 0, false, 0, 0},
    // i815: variants 1 and 3
    {10, "i815 Solano", "i815", {"bios_i815.bin", "bios_i815_cusl2_c.bin", nullptr, "bios_i815_6oxet_c.bin"},
     {"i815s", "i815s_cusl2c", nullptr, "i815s_6oxet_c"}, true, 0x6220, 0x63C0, false, 0, 0},
    // 845 SDR, 845 DDR
    {15, nullptr, nullptr, {"bios_i845sdr.bin"}, {"i845s"}, false, 0, 0, false, 0, 0},
    {16, nullptr, nullptr, {"bios_i845ddr.bin"}, {"i845d"}, false, 0, 0, false, 0, 0},
    // i865: variants 2 and 3
    {17, "i865 Springdale", "i865", {"bios_i865.bin", nullptr, "bios_i865_p4tsv.bin", "bios_i865_865g7mf_sh.bin"},
     {"i865s", nullptr, "i865s_p4tsv", "i865s_g7mf"}, true, 0x7160, 0x71A0, false, 0, 0},
    // Series 3, Q35
    {26, "Series 3", "Series 3", {"bios_iser31.bin"}, {"iser3a"}, false, 0, 0, false, 0, 0},
    {27, "Q35 Bearlake", "Q35", {"bios_iser3.bin"}, {"iser3b"}, false, 0, 0, false, 0, 0},
};
// Catches a model added without a row, or the reverse. It cannot catch rows in the wrong order,
// which would give a model another one's answers.
static_assert(sizeof(kAnswers) / sizeof(kAnswers[0]) == static_cast<size_t>(ChipsetModel::kCount));

// The variant's entry of a four-entry list, or entry 0.
const char* ForVariant(const char* const (&list)[4], i32 variant) {
    // A negative variant, one above 3 or a null entry all fall back. For the i815, variant 2 has
    // no file of its own and gets "bios_i815.bin".
    if (variant >= 0 && variant < 4 && list[variant]) return list[variant];
    return list[0];
}

}  // namespace

const ChipsetAnswers& GetChipsetAnswers(ChipsetModel model) {
    const auto index = static_cast<size_t>(model);
    // A value outside the catalogue answers as the first row, the 430FX, so the reference is valid
    // for any input.
    return kAnswers[index < static_cast<size_t>(ChipsetModel::kCount) ? index : 0];
}

CChipset::CChipset(ChipsetModel model, i32 variant, const char* idTag) : model_(model), variant_(variant) {
    chipsetCode_ = Answers().chipsetCode;
    if (model != ChipsetModel::k440FxPm) {
        // Only the starting text; a derived board may replace it in its own constructor.
        const char* text = ForVariant(Answers().deviceText, variant);
        if (text) deviceText_.Assign(text);
    } else {
        deviceText_.Assign("i440fs");
    }
    SetName(idTag);
}

bool CChipset::Start(int* value) {
    if (!IsBoardSelected()) return false;
    return CDevice::Start(value);
}

void CChipset::BuildMenu(common::CMenuItem* menu, int kind) {
    if (kind == 7) return;
    CCompositeDevice::BuildMenu(menu, kind);
}

bool CChipset::IsBoardSelected() {
    if (model_ == ChipsetModel::k440FxPm) return true;
    // Holds after construction and turns false once chipsetCode_ is changed to a code other than
    // the row's.
    return chipsetCode_ == Answers().chipsetCode;
}

void CChipset::SetBoardOption1(u8) {}

void CChipset::SetBoardOption2(u8 value) { boardOption2_ = value; }

void CChipset::SetBoardOption3(u8) {}

// The result points into this object's buffer and is overwritten by the next call. When null is
// returned, *count is left untouched.
const char* CChipset::GetBiosFileName(u8 index, i32* count) {
    if (index != 0) return nullptr;
    const char* file = ForVariant(Answers().biosFile, variant_);
    if (!file) return nullptr;
    if (count) *count = 1;
    std::memset(nameBuffer_, 0, sizeof(nameBuffer_));
    // The copy stops one byte short of the cleared buffer, so the name is always terminated;
    // anything beyond 63 characters is cut off.
    std::strncpy(nameBuffer_, file, sizeof(nameBuffer_) - 1);
    return nameBuffer_;
}

const char* CChipset::GetDeviceText() {
    if (model_ == ChipsetModel::k440FxPm) return nullptr;
    return deviceText_.c_str();
}

bool CChipset::GetRange(u8*, i32* first, i32* last) {
    if (first) *first = -1;
    if (last) *last = -1;
    return false;
}

const char* CChipset::GetChipsetName(bool longName) { return longName ? Answers().longName : Answers().shortName; }

bool CChipset::GetCpuModelRange(u8* vendor, i32* lowest, i32* highest) {
    const ChipsetAnswers& a = Answers();
    if (!a.hasRange) return false;
    // Vendor 1 gets the AMD range only where the row has one: the 430HX answers 0x5101 to 0x6101.
    if (vendor && *vendor == 1 && a.hasAmdRange) {
        if (lowest) *lowest = a.amdLowest;
        if (highest) *highest = a.amdHighest;
        return true;
    }
    // Tells the caller that the Intel range was given instead. Vendor 1 on the 440BX comes back as
    // 0, with 0x6220 to 0x6380.
    if (vendor && *vendor != 0) *vendor = 0;
    if (lowest) *lowest = a.intelLowest;
    if (highest) *highest = a.intelHighest;
    return true;
}

bool CChipset::RunFirmwareCall(u8 command) {
    if (command < 0xC3 || command > 0xC5) return false;
    // Behind the OUT, however long it was decoded (prefixes, DX form).
    X86Rip = (X86RestartPc + X86InstructionLength()) & X86RipMask;
    // The instruction pointer was just set by hand, so the current block is asked to end and
    // execution can go on from there.
    X86RequestBlockExit();
    // Only the low 16 bits change, as for a write to SI: 0x12345678 becomes 0x1234FFFF.
    if (command == 0xC3) X86Gpr[kRegRsi] = (X86Gpr[kRegRsi] & ~0xFFFFull) | 0xFFFF;
    // Only AL changes: 0x1234 becomes 0x1280. Command C4h alters neither register and just
    // resumes.
    if (command == 0xC5) X86Gpr[kRegRax] = (X86Gpr[kRegRax] & ~0xFFull) | 0x80;
    return true;
}

}  // namespace emu
