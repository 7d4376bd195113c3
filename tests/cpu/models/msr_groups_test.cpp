/*
 * Checks how the processor model resets, saves and loads its MSR groups, with tables of expected
 * values as the reference. One table lists the saved fields in archive order, and a second gives
 * the reset values that differ by model code. The tests put a distinct pattern in each field, run
 * a reset, save or load through the fixture, and compare X86Msr or the saved bytes with what the
 * tables predict. WriteContents builds the expected archive from the same rows without calling the
 * processor's save code, and can also damage it in one chosen way to test that loading rejects it.
 */
#include "cpu/models/msr_groups.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cpu/core/x86_cpu.h"
#include "cpu/models/catalogue.h"
#include "cpu/models/model_state_fixture.h"
#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"

namespace {

using Bytes = std::vector<u8>;

// Selects how WriteContents stores a row: one 64-bit value, one 32-bit value, or a raw block of
// count * 8 bytes. MPAS is the only kU32 row, and the helpers reach it through
// X86Msr.microcodeRevision instead of an MSR number.
enum Kind { kU64, kU32, kBlock };
// Acts as a marker and is never compared with a register. The reset test skips rows that carry it
// and checks those fields through kModelValues, the feature control formula or the microcode
// revision test.
constexpr u64 kPerModel = 0xDEAD0000DEAD0000;  // the value comes from the model tables below

// The "_X86MSR" contents in order: section (empty: the section itself),
// tag, field kind, MSR number (arrays: first number and stride), entries
// and reset value.
struct FieldRow {
    const char* section;
    // Not unique, even within one section: _MCA has MCAR both as the single value at MSR 0 and as
    // the block that starts at 0x402.
    const char* tag;
    Kind kind;
    // The 0 given for MPAS is a placeholder. MSR 0 really belongs to the first MCAR row, so
    // looking MPAS up by number would reach the wrong field.
    u32 msr;
    // Distance between the MSR numbers of neighbouring entries. The machine check banks interleave
    // four registers, so entry 2 of MCC1 is 0x400 + 2 * 4 = 0x408. Single values use 0, since
    // their index never leaves 0.
    u32 stride;
    u32 count;
    u64 reset;
};

// Row order is the archive order, and the row index also feeds Pattern. Rows of one section must
// stay adjacent, or WriteContents would open that section twice. ABASE must stay at index 0,
// because two of the damage cases recognise it by that index.
const FieldRow kFields[] = {
    {"", "ABASE", kU64, 0x1B, 0, 1, 0xFEE00900},
    {"_BOS", "PIDI", kU64, 0x17, 0, 1, kPerModel},
    {"_BOS", "BISI", kU64, 0x8B, 0, 1, 0},
    {"_BOS", "MPAS", kU32, 0, 0, 1, kPerModel},
    {"_DCA", "DCAP", kU64, 0x1FA, 0, 1, 0},
    {"_DCA", "CCAP", kU64, 0x1F9, 0, 1, 0},
    {"_DCA", "PCAP", kU64, 0x1F8, 0, 1, 0},
    {"_DBG", "DCTR", kU64, 0x1D9, 0, 1, 0},
    {"_DBG", "DSAA", kU64, 0x600, 0, 1, 0},
    {"_DBG", "DINF", kU64, 0xC80, 0, 1, 0},
    {"_HDC", "PHDC", kU64, 0xDB0, 0, 1, 0},
    {"_HDC", "PCT1", kU64, 0xDB1, 0, 1, 0},
    {"_HDC", "PTSL", kU64, 0xDB2, 0, 1, 0},
    {"_HWP", "ENBL", kU64, 0x770, 0, 1, 0},
    {"_HWP", "HCAP", kU64, 0x771, 0, 1, 0},
    {"_HWP", "REPK", kU64, 0x772, 0, 1, 0},
    {"_HWP", "HINT", kU64, 0x773, 0, 1, 0},
    {"_HWP", "RESP", kU64, 0x774, 0, 1, 0},
    {"_HWP", "LSTA", kU64, 0x777, 0, 1, 0},
    {"_MCA", "MCAR", kU64, 0x0, 0, 1, 0},
    {"_MCA", "MCTP", kU64, 0x1, 0, 1, 0},
    {"_MCA", "MCCP", kU64, 0x179, 0, 1, 2},
    {"_MCA", "MCSU", kU64, 0x17A, 0, 1, 0},
    {"_MCA", "MCLC", kU64, 0x17B, 0, 1, 0},
    {"_MCA", "MCLE", kU64, 0x4D0, 0, 1, 0},
    {"_MCA", "MCC2", kBlock, 0x280, 1, 32, 0},
    {"_MCA", "MCC1", kBlock, 0x400, 4, 29, 0},
    {"_MCA", "MCST", kBlock, 0x401, 4, 29, 0},
    {"_MCA", "MCAR", kBlock, 0x402, 4, 29, 0},
    {"_MCA", "MCMS", kBlock, 0x403, 4, 29, 0},
    // MTRRs enabled, write-back by default (E, type 6), as firmware leaves them.
    {"_MTR", "MDEF", kU64, 0x2FF, 0, 1, 0x806},
    {"_MTR", "MCAP", kU64, 0xFE, 0, 1, 4},
    {"_PRF", "GPCN", kBlock, 0xC1, 1, 8, 0},
    {"_PRF", "GPES", kBlock, 0x186, 1, 8, 0},
    {"_PRF", "PRST", kU64, 0x198, 0, 1, 0},
    {"_PRF", "PRFC", kU64, 0x199, 0, 1, 0},
    {"_PRF", "FCTR", kBlock, 0x309, 1, 3, 0},
    {"_PRF", "PRCP", kU64, 0x345, 0, 1, 0},
    {"_PRF", "FCTL", kU64, 0x38D, 0, 1, 0},
    {"_PRF", "PFGS", kU64, 0x38E, 0, 1, 0},
    {"_PRF", "PFCT", kU64, 0x38F, 0, 1, 0},
    {"_PRF", "PFCO", kU64, 0x390, 0, 1, 0},
    {"_PRF", "PFCS", kU64, 0x391, 0, 1, 0},
    {"_PRF", "PFIU", kU64, 0x392, 0, 1, 0},
    {"_PRF", "PBSE", kU64, 0x3F1, 0, 1, 0},
    {"_PWR", "PRFA", kU64, 0xE8, 0, 1, 0},
    {"_PWR", "CLOM", kU64, 0x19A, 0, 1, 0},
    {"_PWR", "EPRB", kU64, 0x1B0, 0, 1, 0},
    {"_MSP", "CLEE", kU64, 0x2C, 0, 1, kPerModel},
    {"_RDT", "LQCF", kU64, 0xC81, 0, 1, 0},
    {"_RDT", "EVSL", kU64, 0xC8D, 0, 1, 0},
    {"_RDT", "MCNT", kU64, 0xC8E, 0, 1, 0},
    {"_RDT", "PRAS", kU64, 0xC8F, 0, 1, 0},
    {"_RDT", "LMS2", kBlock, 0xD10, 1, 128, 0xFFFFFFFFFFFFFFFF},
    {"_RDT", "LMS3", kBlock, 0xC90, 1, 128, 0xFFFFFFFFFFFFFFFF},
    {"_SEP", "SECS", kU64, 0x174, 0, 1, 0},
    {"_SEP", "SESP", kU64, 0x175, 0, 1, 0},
    {"_SEP", "SEIP", kU64, 0x176, 0, 1, 0},
    {"_SEP", "STRA", kU64, 0xC0000081, 0, 1, 0},
    {"_SEP", "LSTR", kU64, 0xC0000082, 0, 1, 0},
    {"_SEP", "CSTR", kU64, 0xC0000083, 0, 1, 0},
    {"_SEP", "FMSK", kU64, 0xC0000084, 0, 1, 0},
    {"_SGX", "SGK0", kU64, 0x8C, 0, 1, 0},
    {"_SGX", "SGK1", kU64, 0x8D, 0, 1, 0},
    {"_SGX", "SGK2", kU64, 0x8E, 0, 1, 0},
    {"_SGX", "SGK3", kU64, 0x8F, 0, 1, 0},
    {"_SGX", "SVST", kU64, 0x500, 0, 1, 0},
    {"_SMM", "SMMC", kU64, 0x9B, 0, 1, 0},
    {"_SMM", "SMRB", kU64, 0x9E, 0, 1, 0xFFFFFFFFFFFFFFFF},
    {"_SMM", "SMPA", kU64, 0x1F2, 0, 1, 0},
    {"_SMM", "SMPM", kU64, 0x1F3, 0, 1, 0},
    {"_TRM", "TINT", kU64, 0x19B, 0, 1, 0},
    {"_TRM", "TSTS", kU64, 0x19C, 0, 1, 0},
    {"_TRM", "PTST", kU64, 0x1B1, 0, 1, 0},
    {"_TRM", "PTIN", kU64, 0x1B2, 0, 1, 0},
    {"_TRC", "RTOB", kU64, 0x560, 0, 1, 0},
    {"_TRC", "RTOM", kU64, 0x561, 0, 1, 0x7F},
    {"_TRC", "RRCL", kU64, 0x570, 0, 1, 0},
    {"_TRC", "RTST", kU64, 0x571, 0, 1, 0},
    {"_TRC", "RC3M", kU64, 0x572, 0, 1, 0},
    {"_TRC", "ADR0", kU64, 0x580, 0, 1, 0},
    {"_TRC", "ADR1", kU64, 0x582, 0, 1, 0},
    {"_TRC", "ADR2", kU64, 0x584, 0, 1, 0},
    {"_TRC", "ADR3", kU64, 0x586, 0, 1, 0},
    {"_TRC", "BDR0", kU64, 0x581, 0, 1, 0},
    {"_TRC", "BDR1", kU64, 0x583, 0, 1, 0},
    {"_TRC", "BDR2", kU64, 0x585, 0, 1, 0},
    {"_TRC", "BDR3", kU64, 0x587, 0, 1, 0},
    {"_TSC", "TSCA", kU64, 0x3B, 0, 1, 0},
    {"_TSC", "MPRF", kU64, 0xE7, 0, 1, 0},
    {"_TSC", "TSCU", kU64, 0xC0000103, 0, 1, 0},
    {"_VMX", "VPBC", kU64, 0x482, 0, 1, kPerModel},
    {"_VMX", "VPCB", kU64, 0x48E, 0, 1, kPerModel},
    {"_VMX", "VBSC", kU64, 0x480, 0, 1, kPerModel},
    {"_VMX", "VCR00", kU64, 0x486, 0, 1, kPerModel},
    {"_VMX", "VCR01", kU64, 0x487, 0, 1, kPerModel},
    {"_VMX", "VCR40", kU64, 0x488, 0, 1, kPerModel},
    {"_VMX", "VCR41", kU64, 0x489, 0, 1, kPerModel},
    {"_VMX", "VECT", kU64, 0x484, 0, 1, kPerModel},
    {"_VMX", "VETC", kU64, 0x490, 0, 1, kPerModel},
    {"_VMX", "VEPC", kU64, 0x48C, 0, 1, kPerModel},
    {"_VMX", "VECR", kU64, 0x483, 0, 1, kPerModel},
    {"_VMX", "VERC", kU64, 0x48F, 0, 1, kPerModel},
    {"_VMX", "VMSC", kU64, 0x485, 0, 1, kPerModel},
    {"_VMX", "VPCT", kU64, 0x481, 0, 1, kPerModel},
    {"_VMX", "VPTC", kU64, 0x48D, 0, 1, kPerModel},
    {"_VMX", "VSBC", kU64, 0x48B, 0, 1, kPerModel},
    {"_VMX", "VMEN", kU64, 0x48A, 0, 1, kPerModel},
    {"_VMX", "VFNC", kU64, 0x491, 0, 1, kPerModel},
    {"_VAR", "MWFS", kU64, 0x6, 0, 1, 0},
    {"_VAR", "MISCEN", kU64, 0x1A0, 0, 1, kPerModel},
    // The power-up PAT of the manuals: WB, WT, UC-, UC twice.
    {"_VAR", "PATM", kU64, 0x277, 0, 1, 0x0007040600070406},
    {"_VAR", "XSSM", kU64, 0xDA0, 0, 1, 0},
    {"_VAR", "FECT", kU64, 0x3A, 0, 1, kPerModel},
    {"_VAR", "EFER", kU64, 0xC0000080, 0, 1, 0},
    {"_VAR", "KBASGS", kU64, 0xC0000102, 0, 1, 0},
    {"_VAR", "MFEI", kU64, 0xCE, 0, 1, kPerModel},
    {"_SVM", "SCVM", kU64, 0xC0010114, 0, 1, 0},
    {"_SVM", "CIGN", kU64, 0xC0010115, 0, 1, 0},
    {"_SVM", "SMCT", kU64, 0xC0010116, 0, 1, 0},
    {"_SVM", "HSMA", kU64, 0xC0010117, 0, 1, 0},
    {"_SVM", "MTSC", kU64, 0xC0000104, 0, 1, 0},
    {"_SVM", "MSVK", kU64, 0xC0010118, 0, 1, 0},
    {"_SVM", "MSKV", kU64, 0xC0010119, 0, 1, 0},
    {"_AVR", "ASKF", kU64, 0xC0010010, 0, 1, 0},
    {"_AVR", "ARBE", kU64, 0xC0010016, 0, 1, 0},
    {"_AVR", "BRBE", kU64, 0xC0010017, 0, 1, 0},
    {"_AVR", "ARBF", kU64, 0xC0010018, 0, 1, 0},
    {"_AVR", "BRBG", kU64, 0xC0010019, 0, 1, 0},
    {"_AVR", "CRBE", kU64, 0xC001001A, 0, 1, 0x4000000},
    {"_AVR", "CRBG", kU64, 0xC001001D, 0, 1, 0},
    {"_AVR", "XYZ0", kU64, 0xC0010048, 0, 1, 0},
    {"_AVR", "XYZ1", kU64, 0xC0011021, 0, 1, 0},
    {"_AVR", "XYZ2", kU64, 0xC001101F, 0, 1, 0},
    {"_AVR", "XYZ3", kU64, 0xC0010042, 0, 1, 0},
    {"_AVR", "XYZ4", kU64, 0xC0010041, 0, 1, 0},
};

// Reset values that depend on the model code; every other code gets other.
struct ModelValues {
    u32 msr;
    // Expected value for each code absent from models. It is not always zero: 0x48B, for instance,
    // falls back to 0xFFFFFFFF00000000.
    u64 other;
    // Pairs of model code and expected reset value. An entry that equals the fallback, such as 0
    // for 0x7510 under 0x48C, gives the same result as leaving it out.
    std::vector<std::pair<u32, u64>> models;
};

// A new VMX model has to be added to the rows from 0x480 to 0x491 together. HasVmx recognises it
// from the 0x480 row alone, while the other rows would still expect their fallback for it. The MSR
// numbers here must also appear in kFields, so that FillPattern overwrites them before each reset.
const ModelValues kModelValues[] = {
    {0x17,
     0,
     {{0x6310, 0x1100000000000000},
      {0x6380, 0x0140000000000000},
      {0x63C0, 0x1090000000000000},
      {0x7120, 0x0008000000000000},
      {0x7160, 0x0008000000000000},
      {0x71A0, 0x0010000000000000},
      {0x71C0, 0x0008000000000000},
      {0x7240, 0x0014000000000000},
      {0x7600, 0x001C000000000000},
      {0x7B40, 0x0004000000000000},
      {0x7C10, 0x001C000000000000},
      {0x7D10, 0x0004000000000000},
      {0x7D90, 0x001C000000000000}}},
    {0x2C, 0, {{0x7160, 0x0000000011110011}, {0x71A0, 0x000000000E10000E}, {0x71C0, 0x000000000C12020E}}},
    // IA32_MISC_ENABLE bit 0, fast strings, set by default on the P4, the P-M
    // and the Core line (Intel codes from 7100h, catalogued or not).
    {0x1A0,
     0,
     {{0x7120, 1}, {0x7160, 1}, {0x71A0, 1}, {0x71C0, 1}, {0x7240, 1}, {0x7510, 1}, {0x7600, 1}, {0x7730, 1},
      {0x7810, 1}, {0x7980, 1}, {0x7A80, 1}, {0x7B40, 1}, {0x7C10, 1}, {0x7D10, 1}, {0x7D90, 1}, {0x7410, 1},
      {0x7420, 1}, {0x7250, 1}, {0x7710, 1}, {0x7C40, 1}}},
    {0xCE,
     0,
     {{0x7240, 0x26120C0000000311},
      {0x7510, 0x001D0A287F5D071D},
      {0x7600, 0x8017092743450611},
      {0x7730, 0x00000C000C001400},
      {0x7810, 0x00000C000C001400},
      {0x7980, 0x00000C0064011A00},
      {0x7A80, 0x00081010F0012300},
      {0x7B40, 0x00080838FF012200},
      {0x7C10, 0x0005053DF3010D00},
      {0x7D10, 0x0008083AF9011600},
      {0x7D90, 0x0004043DF1011B00}}},
    {0x480,
     0,
     {{0x7510, 0x005A08000000000B},
      {0x7600, 0x005A08000000000D},
      {0x7730, 0x00DA04000000000E},
      {0x7810, 0x00DA04000000000F},
      {0x7980, 0x00DA040000000010},
      {0x7A80, 0x00DA040000000010},
      {0x7B40, 0x00DA040000000012},
      {0x7C10, 0x00DA040000000012},
      {0x7D10, 0x00DA040000000004},
      {0x7D90, 0x00DA040000000004}}},
    {0x485,
     0,
     {{0x7510, 0x00000000000403C0},
      {0x7600, 0x00000000000403C0},
      {0x7730, 0x00000000000401C5},
      {0x7810, 0x00000000000401E7},
      {0x7980, 0x00000000100401E5},
      {0x7A80, 0x00000000100401E5},
      {0x7B40, 0x00000000300481E5},
      {0x7C10, 0x00000000300481E5},
      {0x7D10, 0x000000007004C1E7},
      {0x7D90, 0x000000007004C1E7}}},
    {0x48A,
     0,
     {{0x7510, 0x2C},
      {0x7600, 0x2C},
      {0x7730, 0x2A},
      {0x7810, 0x2A},
      {0x7980, 0x2A},
      {0x7A80, 0x2A},
      {0x7B40, 0x2A},
      {0x7C10, 0x2A},
      {0x7D10, 0x2E},
      {0x7D90, 0x2E}}},
    {0x48B,
     0xFFFFFFFF00000000,
     {{0x7510, 0x0000000100000000},
      {0x7600, 0x0000004100000000},
      {0x7730, 0x0000007F00000000},
      {0x7810, 0x000004FF00000000},
      {0x7980, 0x000004FF00000000},
      {0x7A80, 0x000008FF00000000},
      {0x7B40, 0x00007CFF00000000},
      {0x7C10, 0x00057CFF00000000},
      {0x7D10, 0x001FFCFF00000000},
      {0x7D90, 0x005FBCFF00000000}}},
    {0x48C,
     0,
     {{0x7510, 0},
      {0x7600, 0},
      {0x7730, 0x00000F0106114141},
      {0x7810, 0x00000F0106134141},
      {0x7980, 0x00000F0106134141},
      {0x7A80, 0x00000F0106114141},
      {0x7B40, 0x00000F0106334141},
      {0x7C10, 0x00000F0106334141},
      {0x7D10, 0x00000F0106334141},
      {0x7D90, 0x00000F0106734141}}},
    {0x491,
     0,
     {{0x7510, 0},
      {0x7600, 0},
      {0x7730, 0},
      {0x7810, 0},
      {0x7980, 0},
      {0x7A80, 0},
      {0x7B40, 1},
      {0x7C10, 1},
      {0x7D10, 1},
      {0x7D90, 1}}},
    {0x481,
     0xFFFFFFFF00000000,
     {{0x7510, 0x0000003F00000016},
      {0x7600, 0x0000003F00000016},
      {0x7730, 0x0000007F00000016},
      {0x7810, 0x0000007F00000016},
      {0x7980, 0x0000007F00000016},
      {0x7A80, 0x0000007F00000016},
      {0x7B40, 0x0000007F00000016},
      {0x7C10, 0x0000007F00000016},
      {0x7D10, 0x0000007F00000016},
      {0x7D90, 0x0000007F00000016}}},
    {0x48D,
     0,
     {{0x7510, 0},
      {0x7600, 0},
      {0x7730, 0x0000007F00000016},
      {0x7810, 0x0000007F00000016},
      {0x7980, 0x0000007F00000016},
      {0x7A80, 0x0000007F00000016},
      {0x7B40, 0x0000007F00000016},
      {0x7C10, 0x0000007F00000016},
      {0x7D10, 0x0000007F00000016},
      {0x7D90, 0x0000007F00000016}}},
    {0x482,
     0xFFFFFFFF00000000,
     {{0x7510, 0xF7F9FFFE0401E172},
      {0x7600, 0xF7F9FFFE0401E172},
      {0x7730, 0xFFF9FFFE04006172},
      {0x7810, 0xFFF9FFFE04006172},
      {0x7980, 0xFFF9FFFE0401E172},
      {0x7A80, 0xFFF9FFFE0401E172},
      {0x7B40, 0xFFF9FFFE0401E172},
      {0x7C10, 0xFFF9FFFE0401E172},
      {0x7D10, 0xFFF9FFFE0401E172},
      {0x7D90, 0xFFF9FFFE0401E172}}},
    {0x48E,
     0,
     {{0x7510, 0},
      {0x7600, 0},
      {0x7730, 0xFFF9FFFE04006172},
      {0x7810, 0xFFF9FFFE04006172},
      {0x7980, 0xFFF9FFFE04006172},
      {0x7A80, 0xFFF9FFFE04006172},
      {0x7B40, 0xFFF9FFFE04006172},
      {0x7C10, 0xFFF9FFFE04006172},
      {0x7D10, 0xFFF9FFFE04006172},
      {0x7D90, 0xFFF9FFFE04006172}}},
    {0x483,
     0x00000000FFFFFFFF,
     {{0x7510, 0x0003EFFF00036DFF},
      {0x7600, 0x0003FFFF00036DFF},
      {0x7730, 0x007FFFFF00036DFB},
      {0x7810, 0x007FFFFF00036DFB},
      {0x7980, 0x007FFFFF00036DFF},
      {0x7A80, 0x007FFFFF00036DFF},
      {0x7B40, 0x007FFFFF00036DFF},
      {0x7C10, 0x007FFFFF00036DFF},
      {0x7D10, 0x01FFFFFF00036DFF},
      {0x7D90, 0x01FFFFFF00036DFF}}},
    {0x48F,
     0,
     {{0x7510, 0},
      {0x7600, 0},
      {0x7730, 0x007FFFFF00036DFB},
      {0x7810, 0x007FFFFF00036DFB},
      {0x7980, 0x007FFFFF00036DFB},
      {0x7A80, 0x007FFFFF00036DFB},
      {0x7B40, 0x007FFFFF00036DFB},
      {0x7C10, 0x007FFFFF00036DFB},
      {0x7D10, 0x01FFFFFF00036DFB},
      {0x7D90, 0x01FFFFFF00036DFB}}},
    {0x484,
     0x00000000FFFFFFFF,
     {{0x7510, 0x00001FFF000011FF},
      {0x7600, 0x00003FFF000011FF},
      {0x7730, 0x0000FFFF000011FB},
      {0x7810, 0x0000FFFF000011FB},
      {0x7980, 0x0000FFFF000011FF},
      {0x7A80, 0x0000FFFF000011FF},
      {0x7B40, 0x0000FFFF000011FF},
      {0x7C10, 0x0000FFFF000011FF},
      {0x7D10, 0x0003FFFF000011FF},
      {0x7D90, 0x0003FFFF000011FF}}},
    {0x490,
     0,
     {{0x7510, 0},
      {0x7600, 0},
      {0x7730, 0x0000FFFF000011FB},
      {0x7810, 0x0000FFFF000011FB},
      {0x7980, 0x0000FFFF000011FB},
      {0x7A80, 0x0000FFFF000011FB},
      {0x7B40, 0x0000FFFF000011FB},
      {0x7C10, 0x0000FFFF000011FB},
      {0x7D10, 0x0003FFFF000011FB},
      {0x7D90, 0x0003FFFF000011FB}}},
    {0x486,
     0,
     {{0x7510, 0x80000021},
      {0x7600, 0x80000021},
      {0x7730, 0x80000021},
      {0x7810, 0x80000021},
      {0x7980, 0x80000021},
      {0x7A80, 0x80000021},
      {0x7B40, 0x80000021},
      {0x7C10, 0x80000021},
      {0x7D10, 0x80000021},
      {0x7D90, 0x80000021}}},
    {0x487,
     0xFFFFFFFFFFFFFFFF,
     {{0x7510, 0xFFFFFFFF},
      {0x7600, 0xFFFFFFFF},
      {0x7730, 0xFFFFFFFF},
      {0x7810, 0xFFFFFFFF},
      {0x7980, 0xFFFFFFFF},
      {0x7A80, 0xFFFFFFFF},
      {0x7B40, 0xFFFFFFFF},
      {0x7C10, 0xFFFFFFFF},
      {0x7D10, 0xFFFFFFFF},
      {0x7D90, 0xFFFFFFFF}}},
    {0x488,
     0,
     {{0x7510, 0x2000},
      {0x7600, 0x2000},
      {0x7730, 0x2000},
      {0x7810, 0x2000},
      {0x7980, 0x2000},
      {0x7A80, 0x2000},
      {0x7B40, 0x2000},
      {0x7C10, 0x2000},
      {0x7D10, 0x2000},
      {0x7D90, 0x2000}}},
    {0x489,
     0,
     {{0x7510, 0x27FF},
      {0x7600, 0x27FF},
      {0x7730, 0x27FF},
      {0x7810, 0x267FF},
      {0x7980, 0x667FF},
      {0x7A80, 0x1727FF},
      {0x7B40, 0x1767FF},
      {0x7C10, 0x3767FF},
      {0x7D10, 0x3767FF},
      {0x7D90, 0x3727FF}}},
};

// Codes outside the catalogue that some per-model routines once knew.
const u32 kUncatalogued[] = {0x6240, 0x7410, 0x7420, 0x7250, 0x7710, 0x7C40, 0x2000, 0x7482};

// Derives VMX support from the 0x480 row instead of keeping a separate list. Being listed there is
// what counts: 0x7510 gives true, while 0x7240 gives false because that row has no entry for it.
bool HasVmx(u32 code) {
    for (const ModelValues& values : kModelValues) {
        if (values.msr != 0x480) continue;  // IA32_VMX_BASIC: the VMX models
        for (const auto& model : values.models) {
            if (model.first == code) return true;
        }
    }
    return false;
}

// Returns the value of the first pair whose code matches exactly, or the fallback. With the 0x2C
// row, 0x7160 yields 0x11110011 and 0x7240 yields 0.
u64 Expected(const ModelValues& values, u32 code) {
    for (const auto& [model, value] : values.models) {
        if (model == code) return value;
    }
    return values.other;
}

// Gives direct access to the storage inside X86Msr, for both reading and writing. Callers
// dereference the result at once, so each MSR number passed in from the tables has to be one that
// X86FindMsrField knows.
u64* Field(u32 msr) { return X86FindMsrField(X86Msr, msr); }

// A distinct value for entry i of field row r.
u64 Pattern(u32 r, u32 i) { return 0x0100000000000000ull * (r + 1) + 0x10001ull * (i + 1) + r; }

// Overwrites each listed field with its own value. A reset that skips a field then leaves a
// visible pattern behind, and a save that swaps two fields produces different bytes.
void FillPattern() {
    for (u32 r = 0; r < std::size(kFields); ++r) {
        const FieldRow& row = kFields[r];
        // Handled before any lookup because this row has no MSR number. The cast keeps the low
        // half: row 3 has the pattern 0x0400000000010004, which is stored as 0x00010004.
        if (row.kind == kU32) {
            X86Msr.microcodeRevision = static_cast<u32>(Pattern(r, 0));
            continue;
        }
        for (u32 i = 0; i < row.count; ++i) *Field(row.msr + i * row.stride) = Pattern(r, i);
    }
}

// Each value other than kNone makes one departure from valid contents. They cover wrong block
// lengths, wrong integer widths, a section out of order, an unknown tag and a missing section.
enum class Damage { kNone, kMcc2Of255, kBankOf240, kMspFirst, kMpasWide, kAbaseNarrow, kTagRenamed, kSvmMissing };

// The contents as the field rows give them, with the pattern values.
Bytes WriteContents(Damage damage) {
    common::CMemoryStream stream;
    stream.Create(0);
    common::CStateArchive archive(&stream);
    const common::CNarrowString none("");
    // Name of the section now open in the archive; empty while writing at the top level.
    std::string open;
    // Writes one field and leaves the sections alone, so the caller must already have opened the
    // right one.
    const auto write = [&](u32 r) {
        const FieldRow& row = kFields[r];
        // Changes the name alone. The value and its width stay correct, so the load can fail only
        // if it compares tags.
        const common::CNarrowString tag(damage == Damage::kTagRenamed && std::string(row.tag) == "FCTL" ? "FCTX" : row.tag);
        if (row.kind == kU32) {
            if (damage == Damage::kMpasWide) {
                archive.WriteU64(Pattern(r, 0), tag);
            } else {
                archive.WriteU32(static_cast<u32>(Pattern(r, 0)), tag);
            }
        } else if (row.kind == kU64) {
            // Row 0 is ABASE, the one field written outside any section.
            if (damage == Damage::kAbaseNarrow && r == 0) {
                archive.WriteU32(static_cast<u32>(Pattern(r, 0)), tag);
            } else {
                archive.WriteU64(Pattern(r, 0), tag);
            }
        } else {
            u32 bytes = row.count * 8;
            // One byte short of the 256 that 32 entries need, so the last entry is incomplete.
            if (damage == Damage::kMcc2Of255 && std::string(row.tag) == "MCC2") bytes = 255;
            // The bank block should be 29 * 8 = 232 bytes. With 240 it holds 30 whole entries, so
            // checking that the length divides by 8 would not catch it.
            if (damage == Damage::kBankOf240 && std::string(row.tag) == "MCST") bytes = 240;
            Bytes block(bytes);
            // Lays the entries out low byte first. Byte 9, for example, is bits 8 to 15 of entry
            // 1. In the 240-byte case b / 8 reaches 29, past the row's count, which is harmless
            // because Pattern computes its value and reads no array.
            for (u32 b = 0; b < bytes; ++b) block[b] = static_cast<u8>(Pattern(r, b / 8) >> (8 * (b % 8)));
            archive.WriteBlock(block.data(), bytes, tag);
        }
    };
    // Moves the archive to the named section. The open section is closed before the next one
    // begins, so sections never nest, and an empty name just closes the current one.
    const auto section = [&](const std::string& name) {
        // Lets neighbouring rows of one section share a single begin and end pair.
        if (name == open) return;
        if (!open.empty()) archive.EndSection(open.c_str());
        if (!name.empty()) archive.BeginSection(name.c_str());
        open = name;
    };
    for (u32 r = 0; r < std::size(kFields); ++r) {
        const std::string name = kFields[r].section;
        // Skipped at its usual place because this case has already written the section right after
        // ABASE.
        if (name == "_MSP" && damage == Damage::kMspFirst) continue;
        if (name == "_SVM" && damage == Damage::kSvmMissing) continue;
        section(name);
        write(r);
        // Puts _MSP ahead of _BOS. The rows are written with their own index m, so their values
        // match the valid contents and the position is the only difference.
        if (r == 0 && damage == Damage::kMspFirst) {
            for (u32 m = 0; m < std::size(kFields); ++m) {
                if (std::string(kFields[m].section) != "_MSP") continue;
                section("_MSP");
                write(m);
            }
        }
    }
    // The loop closes a section only when the next one starts, so the last one still has to be
    // ended here.
    section("");
    return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

// Wraps reset, save and load so that the tests work with model codes and byte vectors. The cpu
// object is new for each test, but the compared values live in X86Msr outside it, so each test
// sets the state it depends on.
class MsrGroups : public ModelStateFixture {
protected:
    void SetUp() override {
        ModelStateFixture::SetUp();
        cpu.SetFrequency(100000000);
    }

    // The model code has to be set first, because the reset chooses its per-model values by it.
    void Reset(u32 code) {
        CpuModelCode = code;
        cpu.ResetProcessor();
    }

    Bytes Save() {
        common::CMemoryStream stream;
        stream.Create(0);
        common::CStateArchive archive(&stream);
        // A non-fatal check, since the fatal gtest assertions cannot be used in a function that
        // returns a value. After a failure the bytes written so far are still returned.
        EXPECT_TRUE(cpu.SaveMsrs(&archive));
        return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
    }

    bool Load(const Bytes& bytes) {
        // Attach is given a writable pointer, so it gets a private copy. The copy is declared
        // before the stream and therefore outlives it.
        Bytes copy = bytes;
        common::CMemoryStream stream;
        stream.Attach(copy.data(), static_cast<i64>(copy.size()));
        common::CStateArchive archive(&stream);
        // The result is returned unchecked because some tests expect the load to succeed and
        // others expect it to fail.
        return cpu.LoadMsrs(&archive);
    }

    emu::CX86Cpu cpu;
};

TEST_F(MsrGroups, ResetGivesEveryModelTheValuesOfItsTables) {
    // Starts with codes outside the catalogue and then adds each catalogue entry, so the fallback
    // values are tested along with the listed ones.
    std::vector<u32> codes(std::begin(kUncatalogued), std::end(kUncatalogued));
    for (u32 i = 0; i < X86ModelCount(); ++i) codes.push_back(X86ModelAt(i)->code);
    for (u32 code : codes) {
        SCOPED_TRACE(testing::Message() << std::hex << code);
        // Repeated for each code. Without it, a value left by the previous model's reset could
        // hide a field that this reset does not write.
        FillPattern();
        Reset(code);
        for (const FieldRow& row : kFields) {
            // Per-model rows have no single value to compare here. The _SVM rows are left out
            // because a reset does not restore them; the next test covers that.
            if (row.reset == kPerModel || std::string(row.section) == "_SVM") continue;
            for (u32 i = 0; i < row.count; ++i) EXPECT_EQ(*Field(row.msr + i * row.stride), row.reset) << row.tag;
        }
        for (const ModelValues& values : kModelValues) {
            EXPECT_EQ(*Field(values.msr), Expected(values, code)) << std::hex << values.msr;
        }
        // The low digit of the code is tested first: 0x7482 ends in 2 and gives 0. Otherwise a VMX
        // model such as 0x7510 gives 5, the lock bit plus VMX outside SMX, and 0x7160, which has
        // no VMX row, gives the lock bit alone.
        const u64 featureControl = (code & 0xF) != 0 ? 0 : HasVmx(code) ? 5 : 1;
        EXPECT_EQ(X86Msr.featureControl, featureControl);
    }
}

TEST_F(MsrGroups, ResetKeepsTheSvmGroupAndTheMicrocodeRevision) {
    for (u32 code : {0x6101u, 0x7261u, 0x8111u, 0x7730u}) {
        SCOPED_TRACE(testing::Message() << std::hex << code);
        FillPattern();
        // Copied after the pattern fill and before the reset, so the comparison is with nonzero
        // values that a clearing reset would destroy.
        const u64 vmCr = X86Msr.vmCr, tscRatio = X86Msr.tscRatio, key = X86Msr.svmKey1;
        Reset(code);
        EXPECT_EQ(X86Msr.vmCr, vmCr);
        EXPECT_EQ(X86Msr.tscRatio, tscRatio);
        EXPECT_EQ(X86Msr.svmKey1, key);
    }
    // A model without a revision of its own (the K8) keeps it; Zen loads
    // its patch level.
    X86Msr.microcodeRevision = 0x1234;
    // The three resets build on each other. The first must leave 0x1234 in place, and the next two
    // must each replace whatever revision the one before left.
    Reset(0x7261);
    EXPECT_EQ(X86Msr.microcodeRevision, 0x1234u);
    Reset(0x8111);
    EXPECT_EQ(X86Msr.microcodeRevision, 0x08001137u);
    Reset(0x7730);
    EXPECT_EQ(X86Msr.microcodeRevision, 0xFFFF0019u);
}

TEST_F(MsrGroups, SaveWritesEveryFieldInSectionOrder) {
    Reset(0x7730);
    // Must follow the reset, which would otherwise overwrite most of the patterns.
    FillPattern();
    // Compares whole byte streams, so a change in section order, tag, field width or value fails
    // the test.
    EXPECT_EQ(Save(), WriteContents(Damage::kNone));
}

TEST_F(MsrGroups, LoadRestoresEveryFieldAfterTheReset) {
    Reset(0x7730);
    // Fatal on failure, because comparing the fields after a rejected load would only add noise.
    ASSERT_TRUE(Load(WriteContents(Damage::kNone)));
    for (u32 r = 0; r < std::size(kFields); ++r) {
        const FieldRow& row = kFields[r];
        if (row.kind == kU32) {
            EXPECT_EQ(X86Msr.microcodeRevision, static_cast<u32>(Pattern(r, 0)));
            // MPAS has just been checked by name; going on to the lookup would compare MSR 0
            // instead.
            continue;
        }
        for (u32 i = 0; i < row.count; ++i) EXPECT_EQ(*Field(row.msr + i * row.stride), Pattern(r, i)) << row.tag;
    }
    // Saving again shows that the loaded state reproduces the same bytes, which completes the
    // round trip.
    EXPECT_EQ(Save(), WriteContents(Damage::kNone));
}

// Requires loading to be all or nothing: rejected contents must not change any saved field, even
// when the fault comes after many valid ones.
TEST_F(MsrGroups, MalformedContentsFailAndLeaveTheGroupsAsTheyWere) {
    const Bytes good = WriteContents(Damage::kNone);
    std::vector<std::pair<std::string, Bytes>> cases = {
        {"MCC2 of 255 bytes", WriteContents(Damage::kMcc2Of255)},
        {"MCST of 240 bytes", WriteContents(Damage::kBankOf240)},
        {"_MSP before _BOS", WriteContents(Damage::kMspFirst)},
        {"MPAS as 8 bytes", WriteContents(Damage::kMpasWide)},
        {"ABASE as 4 bytes", WriteContents(Damage::kAbaseNarrow)},
        {"a tag renamed", WriteContents(Damage::kTagRenamed)},
        {"_SVM missing", WriteContents(Damage::kSvmMissing)},
    };
    // The cuts run from an empty stream to one that lacks just its final byte. In that last case
    // almost everything has been read before the contents prove incomplete, so values stored along
    // the way would show up.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{20}, good.size() / 2, good.size() - 1}) {
        cases.push_back({"cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + cut)});
    }
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        Reset(0x7D10);
        // A reset leaves EFER at 0 and the mask entries at all ones. These two different values
        // reveal a failed load that falls back to reset values instead of keeping the current
        // ones.
        X86Msr.efer = 0x500;
        X86Msr.l3QosMask[127] = 0x1234;
        const Bytes before = Save();
        EXPECT_FALSE(Load(bytes));
        // Comparing two saves covers all the archived fields at once, not just the two set above.
        EXPECT_EQ(Save(), before);
    }
}

}  // namespace
