/*
 * Produces two-operator FM sound one sample at a time. WriteRegister stores a byte in g.regs, and
 * the channel or operator it addresses then decodes it from there. GenerateSample sums the
 * channels; each runs its modulator before its carrier, whose phase the first result may shift,
 * and the shared noise, tremolo and vibrato state moves on afterwards. Volumes are logarithmic
 * attenuations, so they are added and the tables turn the sum into a linear value. Saving packs
 * each object into a few words, and loading replaces the synthesis state only after all sections
 * have passed.
 */
#include "devices/opl2.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/state_archive.h"

namespace emu {

namespace opl {

namespace {

// Attenuation counts 256 units for each halving of the output. The exp table turns the fraction
// below one halving into a mantissa, falling from 4084 at index 0 to 2048 at 255; quarter holds a
// quarter sine as attenuation, from 2137 near the zero crossing to 0 at the peak.
Tables BuildTables() {
    Tables t{};
    for (int i = 0; i < 256; ++i) {
        t.exp[i] = static_cast<u16>(2 * std::floor((std::pow(2.0, (255 - i) / 256.0) - 1.0) * 1024.0 + 0.5) + 2048);
        t.quarter[i] = static_cast<u16>(std::floor(0.5 + 256.0 * -std::log2(std::sin((i + 0.5) * M_PI / 512.0))));
    }
    u16* w = t.wave;
    // Quarter, mirrored quarter; the sign bit marks the negative half.
    for (int i = 0; i < 256; ++i) {
        const u16 q = t.quarter[i];
        const u16 m = t.quarter[255 - i];
        w[0 * 1024 + i] = q;
        w[0 * 1024 + 256 + i] = m;
        w[0 * 1024 + 512 + i] = static_cast<u16>(q | 0x8000);
        w[0 * 1024 + 768 + i] = static_cast<u16>(m | 0x8000);
        w[1 * 1024 + i] = q;
        w[1 * 1024 + 256 + i] = m;
        // The flat half takes quarter[0], the largest attenuation of the table.
        w[1 * 1024 + 512 + i] = t.quarter[0];
        w[1 * 1024 + 768 + i] = t.quarter[0];
        w[2 * 1024 + i] = q;
        w[2 * 1024 + 256 + i] = m;
        w[2 * 1024 + 512 + i] = q;
        w[2 * 1024 + 768 + i] = m;
        // Waveform 3 repeats the rising quarter twice per cycle, with a flat quarter after each.
        w[3 * 1024 + i] = q;
        w[3 * 1024 + 256 + i] = t.quarter[0];
        w[3 * 1024 + 512 + i] = q;
        w[3 * 1024 + 768 + i] = t.quarter[0];
    }
    return t;
}

}  // namespace

// The tables are built once, on the first call. The operator constructor makes that call, so the
// cost does not fall on the first sample.
const Tables& GetTables() {
    static const Tables tables = BuildTables();
    return tables;
}

}  // namespace opl

// ---- operator

COplOperator::COplOperator(COpl2* chip, i32 offset) : chip(chip), offset(offset) { opl::GetTables(); }

// The assignment below replaces the whole object, so the owner and the slot offset are kept aside
// and put back.
void COplOperator::Reset() {
    COpl2* owner = chip;
    const i32 own = offset;
    *this = COplOperator();
    chip = owner;
    offset = own;
}

// Reads the stored register instead of taking a value, so it can be run again at any time, as
// RefreshFrequency does.
void COplOperator::UpdateRegister(u8 group) {
    const u8 v = chip->g.regs[(group + offset) & 0xFF];
    switch (group) {
    case 0x20:
        mult = v & 0x0F;
        ksr = (v >> 4) & 1;
        sustain = (v >> 5) & 1;
        vibrato = (v >> 6) & 1;
        tremolo = (v >> 7) & 1;
        break;
    case 0x40:
        // The cast drops the two key-scale bits: BFh times 4 is 2FCh, stored as FCh, or 63 steps
        // of 4.
        totalLevel = static_cast<u8>(v * 4);
        kslBits = v >> 6;
        UpdateKsl();
        break;
    case 0x60:
        decayRate = v & 0x0F;
        attackRate = v >> 4;
        break;
    case 0x80:
        releaseRate = v & 0x0F;
        // The top setting is stretched from 15 to 31, so decay then runs to 31 * 16 = 496, close
        // to the limit of 511.
        sustainLevel = (v >> 4) == 15 ? 31 : v >> 4;
        break;
    case 0xE0:
        waveform = v & 3;
        break;
    default:
        break;
    }
}

// Depends on fnumber and block as well as on kslBits, so it has to run again after each change of
// frequency.
void COplOperator::UpdateKsl() {
    if (kslBits == 0) {
        kslAttenuation = 0;
        return;
    }
    i32 k = opl::kKeyScale[(fnumber >> 6) & 15] + 8 * block;
    if (k < 0) k = 0;
    // The settings do not rise in order: 1 doubles the base value, 2 keeps it and 3 multiplies it
    // by four.
    static constexpr i32 kScale[4] = {0, 2, 1, 4};
    kslAttenuation = static_cast<u8>(k * kScale[kslBits & 3]);
}

// Leaves kslAttenuation stale until group 40h is decoded again, which RefreshFrequency does
// straight after.
void COplOperator::SetFrequency(u16 f, u8 b) {
    fnumber = f & 0x3FF;
    block = b & 7;
}

// The attack starts from the present envLevel, so a note struck again while still sounding does
// not drop to silence first.
void COplOperator::KeyOn() {
    envState = kAttack;
    phaseAcc = 0;
}

// Envelope steps of this sample for a rate code.
u32 COplOperator::RateSteps(u8 rate) {
    // Gives 0-15: twice the block plus one F-number bit, bit 8 with noteSelect set and bit 9
    // without.
    const u32 keyScale = block * 2u + ((fnumber >> (chip->noteSelect ? 8 : 9)) & 1u);
    const u32 rof = ksr ? keyScale : keyScale / 4;
    u32 r = rof + (rate & 15u) * 4;
    if (r > 61) r = 61;
    const u32 increment = ((r & 3) + 4) << (r / 4);
    // The low 15 bits carry the fraction to the next sample, so this must run once per sample at
    // most. At r = 4 the increment is 8, one step in 4096 samples; at the cap of 61 it is 5 << 15,
    // five steps in each.
    envAcc = (envAcc & 0x7FFF) + increment;
    return envAcc >> 15;
}

// Runs one sample in a fixed order: envelope, total attenuation, phase, then table lookup. Phase
// and envelope move on even when the result is silence.
i32 COplOperator::Step(u16 modulation) {
    switch (envState) {
    case kAttack:
        if (envLevel == 0) {
            envState = kDecay;
        } else if (attackRate == 15) {
            envLevel = 0;
        } else if (attackRate != 0) {
            const u32 steps = RateSteps(attackRate);
            // The fall slows as the level nears 0: one step takes 511 to 511 - 1 - 63 = 447. With
            // the five steps RateSteps can return at most, the result does not go below 0.
            if (steps) envLevel = static_cast<u16>(envLevel - 1 - ((envLevel / 4u) * steps) / 2);
        }
        break;
    case kDecay:
        // The stage change takes a sample of its own, in which the level stays put.
        if (envLevel >= sustainLevel * 16u) {
            envState = kSustain;
        } else if (decayRate != 0) {
            const u32 level = envLevel + RateSteps(decayRate);
            envLevel = static_cast<u16>(level > 511 ? 511 : level);
        }
        break;
    case kSustain:
        // Without the sustain bit the level is not held, and the note fades at the release rate
        // even while its key is down.
        if (!sustain) envState = kRelease;
        break;
    case kRelease: {
        u32 level = envLevel;
        if (releaseRate != 0) level += RateSteps(releaseRate);
        envLevel = static_cast<u16>(level > 511 ? 511 : level);
        break;
    }
    default:
        break;
    }

    // All terms share one scale, on which 32 units halve the output, because the lookup multiplies
    // the total by 8.
    u32 total = kslAttenuation + totalLevel + envLevel;
    if (tremolo) {
        const i32 trem = chip->g.tremoloValue;
        // The shallow depth is a quarter, so the peak of 26 becomes 6.
        total += static_cast<u32>(chip->amDepth ? trem : trem / 4);
    }
    if (total > 511) total = 511;
    outAttenuation = static_cast<u16>(total);

    u32 f = fnumber;
    const i32 vib = chip->vibratoValue;
    if (vibrato && vib != 0) {
        // The sign of vib gives the direction and its size the shift: with 2 and an F-number of
        // 400, d is 100, or 50 at shallow depth, and f becomes 450.
        u32 d = fnumber >> (vib < 0 ? -vib : vib);
        if (!chip->vibDepth) d /= 2;
        f = vib > 0 ? f + d : f - d;
        f &= 0xFFFF;
    }
    // Block 7 with a large F-number leaves 16 bits: the phase may stand still.
    const u32 x = (f << block) & 0xFFFF;
    // Setting 0 means half the base frequency, hence x / 4 in place of x / 2.
    const u32 increment = mult == 0 ? x / 4 : (x / 2) * opl::kMultiplier[mult & 15];
    phaseAcc += increment;
    // A wave is 1024 positions with 9 fraction bits, or 524288 units. F-number 580 in block 4
    // gives x / 2 = 4640, about 113 samples per wave at a multiplier of 1.
    phaseOut = static_cast<u16>((phaseAcc >> 9) & 0x3FF);

    // Full attenuation has to end here: in a negative half the lookup would turn a zero magnitude
    // into ~0, which is -1.
    if (total == 511) return 0;
    const opl::Tables& t = opl::GetTables();
    auto lookup = [&](u32 phase) -> i32 {
        // The sum stays clear of the sign bit, since 2137 + 511 * 8 = 6225 is below 8000h.
        const u32 s = (t.wave[(phase & 0x3FF) + (waveform & 3u) * 1024] + total * 8) & 0xFFFF;
        // The low byte picks the mantissa and the bits above it count halvings. A sine peak
        // without attenuation gives 4084, or ~4084 = -4085 in the negative half.
        const i32 m = t.exp[s & 0xFF] >> ((s >> 8) & 31);
        return (s & 0x8000) ? ~m : m;
    };
    // Offsets 16 and up are the operators of channels 6-8. In rhythm mode they ignore modulation
    // and sound at double level.
    if (chip->rhythmMode && offset >= 16) {
        // Bit 0 of C6h, the connection of channel 6, silences the first bass drum operator.
        if (offset == 16 && (chip->g.regs[0xC6] & 1)) return 0;
        return 2 * lookup(phaseOut);
    }
    return lookup(phaseOut + modulation);
}

// The bit layout is shared with Valid and Unpack, so the three have to change together.
COplOperator::Saved COplOperator::Pack() const {
    Saved s{};
    s.flags = static_cast<u8>((envState & 15) | ksr << 4 | sustain << 5 | vibrato << 6 | tremolo << 7);
    s.phase = phaseOut;
    s.acc = phaseAcc;
    s.envAcc = envAcc;
    s.levels = envLevel | static_cast<u32>(outAttenuation) << 16;
    s.rates = decayRate | attackRate << 8 | static_cast<u32>(releaseRate) << 16 | static_cast<u32>(sustainLevel) << 24;
    s.scale = kslAttenuation | mult << 8 | static_cast<u32>(totalLevel) << 16 | static_cast<u32>(kslBits) << 24;
    s.wave = waveform | block << 8 | static_cast<u32>(fnumber) << 16;
    return s;
}

// Checks the values that index tables or have a fixed range, before Unpack copies them without
// further tests.
bool COplOperator::Valid(const Saved& s) {
    const u32 env = s.levels & 0xFFFF, total = s.levels >> 16;
    const u32 mul = (s.scale >> 8) & 0xFF, ksl = s.scale >> 24;
    const u32 wave = s.wave & 0xFF, blk = (s.wave >> 8) & 0xFF, f = s.wave >> 16;
    // "FLA" bits 2-3 are above the four stages: a save leaves them clear.
    return (s.flags & 0x0C) == 0 && env <= 511 && total <= 511 && mul <= 15 && ksl <= 3 && wave <= 3 && blk <= 7 &&
           f <= 0x3FF;
}

void COplOperator::Unpack(const Saved& s) {
    envState = s.flags & 3;
    ksr = (s.flags >> 4) & 1;
    sustain = (s.flags >> 5) & 1;
    vibrato = (s.flags >> 6) & 1;
    tremolo = (s.flags >> 7) & 1;
    phaseOut = s.phase;
    phaseAcc = s.acc;
    envAcc = s.envAcc;
    envLevel = static_cast<u16>(s.levels);
    outAttenuation = static_cast<u16>(s.levels >> 16);
    decayRate = static_cast<u8>(s.rates);
    attackRate = static_cast<u8>(s.rates >> 8);
    releaseRate = static_cast<u8>(s.rates >> 16);
    sustainLevel = static_cast<u8>(s.rates >> 24);
    kslAttenuation = static_cast<u8>(s.scale);
    mult = static_cast<u8>(s.scale >> 8);
    totalLevel = static_cast<u8>(s.scale >> 16);
    kslBits = static_cast<u8>(s.scale >> 24);
    waveform = static_cast<u8>(s.wave);
    block = static_cast<u8>(s.wave >> 8);
    fnumber = static_cast<u16>(s.wave >> 16);
}

// ---- channel

COplChannel::COplChannel(COpl2* chip, i32 index, COplOperator* modulator, COplOperator* carrier)
    : chip(chip), index(index), modulator(modulator), carrier(carrier) {}

// Clears the channel's own state only; its operators are reset separately by ResetChip.
void COplChannel::Reset() {
    feedbackOut = feedbackPrev = 0;
    fnumber = 0;
    block = 0;
    keyOn = false;
    feedback = 0;
    connection = 0;
}

void COplChannel::RefreshFrequency() {
    for (COplOperator* op : {modulator, carrier}) {
        op->SetFrequency(fnumber, block);
        // Decoding every group again brings the key-scale attenuation up to date, so it has to
        // follow SetFrequency.
        for (u8 group : {0x20, 0x40, 0x60, 0x80, 0xE0}) op->UpdateRegister(group);
    }
}

void COplChannel::UpdateRegister(u8 group) {
    const u8 v = chip->g.regs[(group + index) & 0xFF];
    switch (group) {
    case 0xA0:
        fnumber = static_cast<u16>((fnumber & 0x300) | v);
        RefreshFrequency();
        break;
    case 0xB0: {
        // A byte of 31h means key on, block 4 and upper F-number bits 01; with 44h in the A0h
        // register the F-number is 144h.
        block = (v >> 2) & 7;
        fnumber = static_cast<u16>((fnumber & 0xFF) | (v & 3) << 8);
        RefreshFrequency();
        const bool key = (v & 0x20) != 0;
        // Only a change of the key bit acts, so rewriting the register to bend the pitch does not
        // restart the note.
        if (key == keyOn) break;
        keyOn = key;
        if (key) {
            modulator->KeyOn();
            carrier->KeyOn();
        } else if (!(chip->rhythmMode && index >= 6)) {
            // Percussion channels keep sounding: their keys are in BDh.
            modulator->KeyOff();
            carrier->KeyOff();
        }
        break;
    }
    case 0xC0:
        connection = v & 1;
        feedback = (v >> 1) & 7;
        RefreshFrequency();
        break;
    default:
        break;
    }
}

i16 COplChannel::Step() {
    // Both operators are heard side by side and neither modulates the other.
    if (chip->rhythmMode && index >= 6) return static_cast<i16>(modulator->Step(0) + carrier->Step(0));
    u16 m = 0;
    // Both previous outputs count as unsigned 16-bit values here.
    if (feedback) m = static_cast<u16>(((static_cast<u32>(feedbackOut) + feedbackPrev) << (feedback + 1)) >> 10);
    const i32 o1 = modulator->Step(m);
    feedbackPrev = feedbackOut;
    feedbackOut = static_cast<u16>(o1);
    // Connected in parallel, both outputs are added; 2 * 4084 still fits 16 bits.
    if (connection) return static_cast<i16>(o1 + carrier->Step(0));
    // In series the modulator's output is a phase offset. A negative one survives the cast, since
    // the lookup keeps only the low 10 bits.
    return static_cast<i16>(carrier->Step(static_cast<u16>(o1)));
}

COplChannel::Saved COplChannel::Pack() const {
    Saved s{};
    s.feedback = feedbackOut | static_cast<u32>(feedbackPrev) << 16;
    s.params = (fnumber & 0x3FFu) | static_cast<u32>(block) << 16 | static_cast<u32>(feedback & 7) << 24 |
               static_cast<u32>(keyOn) << 30 | static_cast<u32>(connection & 1) << 31;
    return s;
}

// "PAR" holds the F-number in bits 0-9, the block in 16-18, the feedback in
// 24-26, the key in 30 and the connection in 31; a save leaves the rest clear.
bool COplChannel::Valid(const Saved& s) { return (s.params & ~0xC70703FFu) == 0; }

void COplChannel::Unpack(const Saved& s) {
    feedbackOut = static_cast<u16>(s.feedback);
    feedbackPrev = static_cast<u16>(s.feedback >> 16);
    fnumber = s.params & 0x3FF;
    block = (s.params >> 16) & 7;
    feedback = (s.params >> 24) & 7;
    keyOn = (s.params >> 30) & 1;
    connection = (s.params >> 31) & 1;
}

// ---- chip

namespace {

using G = COpl2::Global;
using OS = COplOperator::Saved;
using CS = COplChannel::Saved;

// After the device base; "VIBV" (a signed byte) follows, then the sections.
const fields::Field kChipFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD(G, "REG", Block, regs, 0),
    ZAN_FIELD(G, "REF", U8, flags, 0),
    ZAN_FIELD(G, "NOG", U32, noise, 1),
    ZAN_FIELD(G, "TREM", I32, tremoloCounter, 448),
    ZAN_FIELD(G, "TREV", I32, tremoloValue, 0),
    ZAN_FIELD(G, "TREH", I32, tremoloDirection, 1),
    ZAN_FIELD(G, "TREC", I32, tremoloSpare, 0),
    ZAN_FIELD(G, "VIBR", U16, vibratoCounter, 0),
    ZAN_FIELD(G, "VIBP", U8, vibratoPosition, 0),
};

const fields::Field kChannelFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD(CS, "LFB", U32, feedback, 0),
    ZAN_FIELD(CS, "PAR", U32, params, 0),
};

// The packed words are written, not the live members, so the layout in Pack is also the archive
// format.
const fields::Field kOperatorFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD(OS, "FLA", U8, flags, 0),
    ZAN_FIELD(OS, "CAP", U16, phase, 0),
    ZAN_FIELD(OS, "PHA", U32, acc, 0),
    ZAN_FIELD(OS, "ECA", U32, envAcc, 0),
    ZAN_FIELD(OS, "EVA", U32, levels, 0),
    ZAN_FIELD(OS, "RSL", U32, rates, 0),
    ZAN_FIELD(OS, "KOA", U32, scale, 0),
    ZAN_FIELD(OS, "WAV", U32, wave, 0),
};

constexpr i8 kVibratoAfterStart = 2;

// Gives names such as "C3" for a channel and "O17" for an operator.
common::CNarrowString SectionName(char kind, i32 number) {
    char text[16];
    std::snprintf(text, sizeof text, "%c%d", kind, static_cast<int>(number));
    return common::CNarrowString(text);
}

}  // namespace

// Operators and channels keep pointers to this chip and to each other, so the object has to stay
// where it was built.
COpl2::COpl2() {
    SetName("OPL2");
    i32 number = 0;
    for (i32 offset = 0; offset < kSlots; ++offset) {
        const i32 low = offset & 7;
        // Offsets ending in 6 or 7 belong to no operator; WriteRegister tests for their empty
        // slots.
        if (low == 6 || low == 7) continue;
        operators_[number] = COplOperator(this, offset);
        slots_[offset] = &operators_[number];
        ++number;
    }
    for (i32 c = 0; c < kChannels; ++c) {
        // The carrier sits three offsets above its modulator: channel 4 uses offsets 9 and 12,
        // channel 8 uses 18 and 21.
        const i32 m = (c / 3) * 8 + c % 3;
        channels_[c] = COplChannel(this, c, slots_[m], slots_[m + 3]);
    }
    ResetChip();
}

// As in Start and Stop, running_ changes while chipLock_ is held.
COpl2::~COpl2() {
    chipLock_.Enter();
    running_ = false;
    chipLock_.Leave();
}

void COpl2::ResetChip() {
    fields::Reset(kChipFields, &g);
    // The depth, note-select and drum flags live outside g, so the field table does not clear
    // them.
    UnpackFlags(0);
    vibratoValue = kVibratoAfterStart;
    for (COplOperator& op : operators_) op.Reset();
    for (COplChannel& ch : channels_) ch.Reset();
}

bool COpl2::Start(int* value) {
    if (!CDevice::Start(value)) return false;
    // The chip is put in its initial state before running_ is set.
    ResetChip();
    chipLock_.Enter();
    running_ = true;
    chipLock_.Leave();
    return true;
}

void COpl2::Stop() {
    chipLock_.Enter();
    // Cleared before the base class stops.
    running_ = false;
    chipLock_.Leave();
    CDevice::Stop();
}

void COpl2::WriteRegister(u8 index, u8 value) {
    // Stored first, because UpdateRegister decodes from g.regs and not from the argument.
    g.regs[index] = value;
    const u8 group = index & 0xF0;
    const u8 low = index & 0x0F;
    // BDh shares the group B0h, but its low digit 13 is beyond the channels and so falls through
    // to the rhythm test.
    if ((group == 0xA0 || group == 0xB0 || group == 0xC0) && low < kChannels) {
        channels_[low].UpdateRegister(group);
        return;
    }
    if (index == 0xBD) {
        WriteRhythm(value);
        return;
    }
    if (index == 0x08) {
        noteSelect = (value >> 6) & 1;
        return;
    }
    // Operator groups 20h, 40h, 60h, 80h and E0h, offsets 00h-15h.
    const u8 opGroup = index & 0xE0;
    const i32 offset = index & 0x1F;
    if ((opGroup == 0x20 || opGroup == 0x40 || opGroup == 0x60 || opGroup == 0x80 || opGroup == 0xE0) &&
        offset < kSlots && slots_[offset])
        slots_[offset]->UpdateRegister(opGroup);
}

void COpl2::WriteRhythm(u8 v) {
    amDepth = (v >> 7) & 1;
    vibDepth = (v >> 6) & 1;
    const bool rhythm = (v >> 5) & 1;
    if (rhythm != rhythmMode) {
        // Set before the refresh, since the channels read it while they decode. The refresh does
        // not restart a note, as its key bit matches keyOn.
        rhythmMode = rhythm;
        for (i32 c = 6; c < kChannels; ++c)
            for (u8 group : {0xA0, 0xC0, 0xB0}) channels_[c].UpdateRegister(group);
    }
    // An offset of -1 marks a drum with a single operator; the bass drum uses both operators of
    // channel 6.
    struct Drum {
        bool* key;
        u8 bit;
        i32 offsets[2];
    };
    const Drum drums[] = {
        {&bassDrumKey, 4, {0x10, 0x13}},
        {&snareKey, 3, {0x14, -1}},
        {&cymbalKey, 1, {0x15, -1}},
        {&hiHatKey, 0, {0x11, -1}},
    };
    for (const Drum& d : drums) {
        const bool on = (v >> d.bit) & 1;
        // A drum starts only when its bit goes from 0 to 1; writing the same bit again has no
        // effect.
        if (on == *d.key) continue;
        *d.key = on;
        // Clearing the bit only arms the next start; the envelope carries on by itself.
        if (!on) continue;
        for (i32 offset : d.offsets)
            if (offset >= 0) slots_[offset]->KeyOn();
    }
    // The tom-tom keeps no key: every write with its bit starts it.
    if (v & 0x04) slots_[0x12]->KeyOn();
}

// The channels run first, so this sample still uses the tremolo and vibrato values left by the
// previous call.
void COpl2::GenerateSample(i32* out) {
    i32 sum = 0;
    for (COplChannel& ch : channels_) sum += ch.Step();
    *out = sum;

    u32& n = g.noise;
    // A 23-bit shift register: the XOR of five taps enters at bit 22. All zeros would stay zero
    // forever, hence the reset value of 1.
    n = ((((n >> 22) ^ (n >> 21) ^ n ^ (n >> 14) ^ (n >> 13)) & 1) << 22) | (n >> 1);

    // The value climbs from 0 to 26 and back, waiting 448 samples at the bottom, 192 at the top
    // and 256 at each step between. A full cycle is 448 + 192 + 50 * 256 = 13440 samples.
    if (--g.tremoloCounter <= 0) {
        g.tremoloValue += g.tremoloDirection;
        if (g.tremoloValue <= 0) {
            g.tremoloCounter = 448;
            g.tremoloDirection = 1;
        } else if (g.tremoloValue > 25) {
            g.tremoloCounter = 192;
            g.tremoloDirection = -1;
        } else {
            g.tremoloCounter = 256;
        }
    }

    // Eight positions of 1024 samples each make a cycle of 8192.
    if (++g.vibratoCounter > 1023) {
        g.vibratoCounter = 0;
        g.vibratoPosition = (g.vibratoPosition + 1) & 7;
        vibratoValue = opl::kVibrato[g.vibratoPosition];
    }
}

// Bit order has to match UnpackFlags, as the byte is part of the saved state.
u8 COpl2::PackFlags() const {
    return static_cast<u8>(amDepth | vibDepth << 1 | noteSelect << 2 | rhythmMode << 3 | bassDrumKey << 4 |
                           snareKey << 5 | cymbalKey << 6 | hiHatKey << 7);
}

void COpl2::UnpackFlags(u8 f) {
    amDepth = f & 1;
    vibDepth = (f >> 1) & 1;
    noteSelect = (f >> 2) & 1;
    rhythmMode = (f >> 3) & 1;
    bassDrumKey = (f >> 4) & 1;
    snareKey = (f >> 5) & 1;
    cymbalKey = (f >> 6) & 1;
    hiHatKey = (f >> 7) & 1;
}

bool COpl2::SaveState(common::CStateArchive* archive) {
    if (!CDevice::SaveState(archive)) return false;
    // The flags are packed into a copy, because g.flags does not follow the live members.
    Global saved = g;
    saved.flags = PackFlags();
    if (!fields::Save(archive, kChipFields, &saved, nullptr)) return false;
    if (!archive->WriteI8(vibratoValue, common::CNarrowString("VIBV"))) return false;
    // Every section is bracketed by markers carrying its name, and LoadState expects them in this
    // order, channels before operators.
    for (i32 c = 0; c < kChannels; ++c) {
        const common::CNarrowString name = SectionName('C', c);
        const CS s = channels_[c].Pack();
        if (!archive->WriteMarker(name, common::kMarkerBegin) ||
            !fields::Save(archive, kChannelFields, &s, nullptr) ||
            !archive->WriteMarker(name, common::kMarkerEnd))
            return false;
    }
    for (i32 o = 0; o < kOperators; ++o) {
        const common::CNarrowString name = SectionName('O', o);
        const OS s = operators_[o].Pack();
        if (!archive->WriteMarker(name, common::kMarkerBegin) ||
            !fields::Save(archive, kOperatorFields, &s, nullptr) ||
            !archive->WriteMarker(name, common::kMarkerEnd))
            return false;
    }
    return true;
}

// Everything is read into locals and checked first, so a refusal leaves the registers, channels
// and operators as they were.
bool COpl2::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    auto refuse = [&](const char* what) {
        PrintError("[ERROR] Device \"%s\" state: field \"%s\" missing or out of range", GetName().c_str(), what);
        return false;
    };
    Global loaded = g;
    if (const char* bad = fields::LoadValues(archive, kChipFields, &loaded)) return refuse(bad);
    i8 vib = 0;
    if (!archive->ReadI8(vib, common::CNarrowString("VIBV"))) return refuse("VIBV");
    // GenerateSample keeps the value within 0-26, so a valid save cannot hold any other.
    if (loaded.tremoloValue < 0 || loaded.tremoloValue > 26) return refuse("TREV");
    if (loaded.tremoloDirection != 1 && loaded.tremoloDirection != -1) return refuse("TREH");
    // The position indexes kVibrato, both in the test that follows and while playing.
    if (loaded.vibratoPosition > 7) return refuse("VIBP");
    // The value of the position, or the one Start leaves before the first step.
    const bool vibOk = vib == opl::kVibrato[loaded.vibratoPosition] ||
                       (vib == kVibratoAfterStart && loaded.vibratoPosition == 0);
    if (!vibOk) return refuse("VIBV");

    CS channels[kChannels];
    for (i32 c = 0; c < kChannels; ++c) {
        const common::CNarrowString name = SectionName('C', c);
        channels[c] = channels_[c].Pack();
        if (!archive->ReadMarker(name, common::kMarkerBegin)) return refuse(name.c_str());
        if (const char* bad = fields::LoadValues(archive, kChannelFields, &channels[c])) return refuse(bad);
        if (!COplChannel::Valid(channels[c])) return refuse("PAR");
        if (!archive->ReadMarker(name, common::kMarkerEnd)) return refuse(name.c_str());
    }
    OS ops[kOperators];
    for (i32 o = 0; o < kOperators; ++o) {
        const common::CNarrowString name = SectionName('O', o);
        ops[o] = operators_[o].Pack();
        if (!archive->ReadMarker(name, common::kMarkerBegin)) return refuse(name.c_str());
        if (const char* bad = fields::LoadValues(archive, kOperatorFields, &ops[o])) return refuse(bad);
        if (!archive->ReadMarker(name, common::kMarkerEnd)) return refuse(name.c_str());
        // Valid tests these bits too; the separate check lets the message name the field and not
        // just the section.
        if ((ops[o].flags & 0x0C) != 0) return refuse("FLA");
        if (!COplOperator::Valid(ops[o])) return refuse(name.c_str());
    }

    // The register file is not decoded again: every object has its fields.
    g = loaded;
    // From here on nothing can fail, so the new state is taken over as a whole.
    UnpackFlags(loaded.flags);
    vibratoValue = vib;
    for (i32 c = 0; c < kChannels; ++c) channels_[c].Unpack(channels[c]);
    for (i32 o = 0; o < kOperators; ++o) operators_[o].Unpack(ops[o]);
    return true;
}

bool COpl2::ListRegisters(common::CStringListBase* list, bool, int) {
    Global shown = g;
    // Packed into a copy, as in SaveState, so the listing shows the live flags.
    shown.flags = PackFlags();
    fields::Dump(kChipFields, &shown, nullptr, list);
    return true;
}

}  // namespace emu
