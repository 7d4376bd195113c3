// Images for the oracles: one case per 32-byte slot padded with NOPs, and
// one slot's decode against objdump's or ndisasm's listing.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cpu/system/system.h"
#include "dasm_fixture.h"
#include "objdump.h"

namespace dasm_test {

inline constexpr u32 kSlot = 32;

// A mode with objdump's machine and ndisasm's bits for it and the prefix
// sets its slots take in turn.
struct ModeCase {
    Mode mode;
    const char* machine;
    int bits;
    std::vector<Bytes> prefixes;
};

// slot filled up to 16 bytes with fill, then NOPs to the slot's end.
inline void AddSlot(std::vector<u8>& image, Bytes slot, u8 fill) {
    while (slot.size() < 16) slot.push_back(fill);
    slot.resize(kSlot, 0x90);
    image.insert(image.end(), slot.begin(), slot.end());
}

// The first 16 bytes of a slot in hex, for a failure's message.
inline std::string Hex16(const Bytes& slot) { return HexText(Bytes(slot.begin(), slot.begin() + 16)); }

// The slots of one mode against an oracle: those compared, those refused
// (by both for objdump, by ndisasm alone), ndisasm's 66h near branches.
struct OracleTally {
    u32 compared = 0, refused = 0, branches = 0, failures = 0;
};

// A near branch with a rel16/rel32 displacement (CALL, JMP, Jcc) under 66h
// in 64-bit code: AMD's models take rel16, as objdump reads it; the others
// ignore 66h and take rel32, as ndisasm reads it. The processor's model
// decides which oracle judges it.
inline bool Is66NearBranch(const Bytes& slot, Mode mode) {
    if (mode != Mode::Long64) return false;
    size_t i = 0;
    bool size = false;
    for (; i < slot.size() && (slot[i] == 0x66 || (slot[i] & 0xF0) == 0x40); ++i) size |= slot[i] == 0x66;
    if (!size || i >= slot.size()) return false;
    if (slot[i] == 0xE8 || slot[i] == 0xE9) return true;
    return i + 1 < slot.size() && slot[i] == 0x0F && (slot[i + 1] & 0xF0) == 0x80;
}

// A decode against objdump's line at offset: the same length and name; a
// refusal is counted where objdump refuses too.
inline void CompareWithObjdump(const std::map<u32, Decoded>& theirs, u32 offset, const Bytes& slot,
                               const Outcome& o, OracleTally& t) {
    const auto it = theirs.find(offset);
    ASSERT_NE(it, theirs.end()) << "no objdump line for slot " << offset / kSlot;
    const Decoded& d = it->second;
    if (o.length > 0) {
        ++t.compared;
        if (d.mnemonic == "(bad)" || d.length != static_cast<u32>(o.length) ||
            !SameMnemonic(o.texts[2], d.mnemonic)) {
            ++t.failures;
            ADD_FAILURE() << Hex16(slot) << ": ours " << o.length << " \"" << o.texts[2] << "\", objdump "
                          << d.length << " \"" << d.mnemonic << "\"";
        }
    } else if (d.mnemonic == "(bad)") {
        ++t.refused;
    }
}

// A success against ndisasm's line at offset (nd) with objdump's (od) as
// the judge where ndisasm refuses: the same length and name. branch: a
// near branch under 66h that ndisasm reads without it.
inline void CompareWithNdisasm(const std::map<u32, Decoded>& nd, const std::map<u32, Decoded>& od, u32 offset,
                               const Bytes& slot, const Outcome& o, bool branch, OracleTally& t) {
    if (o.length <= 0) return;
    const auto it = nd.find(offset);
    ASSERT_NE(it, nd.end()) << "no ndisasm line for slot " << offset / kSlot;
    const Decoded& d = it->second;
    const auto ot = od.find(offset);
    const bool objdumpAgrees =
        ot != od.end() && ot->second.mnemonic != "(bad)" && ot->second.length == static_cast<u32>(o.length);
    if (d.mnemonic == "(bad)") {
        // Refused by both: never shown. Refused by ndisasm alone: objdump
        // and the processor (the length tests) decide.
        ++t.refused;
        if (!objdumpAgrees) {
            ++t.failures;
            ADD_FAILURE() << Hex16(slot) << ": ours " << o.length << " \"" << o.texts[2]
                          << "\", refused by ndisasm and objdump";
        }
        return;
    }
    if (branch) {
        ++t.branches;
        return;
    }
    ++t.compared;
    if (d.length != static_cast<u32>(o.length) || !SameMnemonic(o.texts[2], d.mnemonic)) {
        ++t.failures;
        ADD_FAILURE() << Hex16(slot) << ": ours " << o.length << " \"" << o.texts[2] << "\", ndisasm " << d.length
                      << " \"" << d.mnemonic << "\"";
    }
}

}  // namespace dasm_test
