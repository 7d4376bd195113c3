// The FM chip on its own: its lookup tables against their formulas, the
// register decode and key logic, the operator's envelope, phase and output
// arithmetic, the chip's sample step and generators, and its saved state
// against a golden written field by field.
#include "devices/opl2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"

namespace {

using device_fixture::Bytes;
using device_fixture::CDeviceFixture;
using emu::COpl2;
using emu::COplOperator;

// The tables' formulas, evaluated here in long double.
int ExpEntry(int i) {
    // Adding 0.5 before floor rounds to nearest. For i = 0 the product is about 1018.46, giving 2
    // x 1018 + 2048 = 4084; for i = 255 it is 0, giving 2048. Entries fall as i grows, because a
    // larger index means more attenuation.
    return 2 * static_cast<int>(std::floor((std::pow(2.0L, (255 - i) / 256.0L) - 1) * 1024 + 0.5L)) + 2048;
}
int QuarterEntry(int i) {
    // Attenuation of the sine in steps of 1/256 of a halving. The half-step offset keeps the angle
    // off zero, where the logarithm would be infinite; entry 0 comes to 2137 and entry 255 to 0.
    const long double pi = 3.141592653589793238462643383279L;
    return static_cast<int>(std::floor(0.5L + 256 * -std::log2(std::sin((i + 0.5L) * pi / 512))));
}
// One output value for a phase and a total attenuation, from the formulas.
int Lookup(int waveform, int phase, int total) {
    phase &= 1023;
    // Despite its name, half is the number of the quarter wave, 0-3, and quarter is the position
    // inside it. Values of 2 and 3 are the second half of the wave.
    const int quarter = phase & 255, half = (phase >> 8) & 3;
    int att = 0;
    bool negative = false;
    // m reads the quarter backwards for the falling side. top is the largest attenuation in the
    // table and stands for the flat parts of waveforms 1 and 3.
    const int q = QuarterEntry(quarter), m = QuarterEntry(255 - quarter), top = QuarterEntry(0);
    switch (waveform) {
    case 0: att = (half & 1) ? m : q; negative = half >= 2; break;
    case 1: att = half == 0 ? q : half == 1 ? m : top; break;
    case 2: att = (half & 1) ? m : q; break;
    default: att = (half & 1) ? top : q; break;
    }
    // A total step counts as 8 table units, so 32 steps halve the output. The low 8 bits pick the
    // table entry and the rest is a right shift. Phase 0 at total 0: 2137 = 8 x 256 + 89, and
    // entry 89 is 3210, shifted by 8 to 12.
    const int s = att + total * 8;
    const int v = ExpEntry(s & 255) >> (s >> 8);
    // The negative half is the bitwise complement, not the negation: 4084 becomes -4085 and 0
    // becomes -1.
    return negative ? -v - 1 : v;
}

TEST(Opl2Tables, EntriesFollowTheirFormulas) {
    const emu::opl::Tables& t = emu::opl::GetTables();
    // These four ends are plain numbers, so an error shared by the table and the formula functions
    // above would still be caught here.
    EXPECT_EQ(t.exp[0], 4084);
    EXPECT_EQ(t.exp[255], 2048);
    EXPECT_EQ(t.quarter[0], 2137);
    EXPECT_EQ(t.quarter[255], 0);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(t.exp[i], ExpEntry(i)) << "exp " << i;
        EXPECT_EQ(t.quarter[i], QuarterEntry(i)) << "q " << i;
    }
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 1024; ++i) {
            // The waveforms lie one after another, 1024 entries apiece. Bit 15 marks a negative
            // sample; it cannot collide with the attenuation, which is at most 2137.
            const int quarter = i & 255, half = i >> 8;
            const int q = QuarterEntry(quarter), m = QuarterEntry(255 - quarter), top = QuarterEntry(0);
            int expected = 0;
            switch (w) {
            case 0: expected = ((half & 1) ? m : q) | (half >= 2 ? 0x8000 : 0); break;
            case 1: expected = half == 0 ? q : half == 1 ? m : top; break;
            case 2: expected = (half & 1) ? m : q; break;
            default: expected = (half & 1) ? top : q; break;
            }
            ASSERT_EQ(t.wave[w * 1024 + i], expected) << "waveform " << w << " entry " << i;
        }
}

// A started chip on the fixture, so that its state can be saved.
struct ChipRig {
    ChipRig() {
        chip = fx.Add(new COpl2, "OPL2");
        // A bare device beside the chip. Its saved bytes supply the device base part of a golden
        // section, so the goldens need not spell that part out.
        plain = fx.Add(new emu::CDevice, "PLAIN");
        EXPECT_TRUE(fx.Start());
    }
    Bytes Base() { return CDeviceFixture::SaveOwn(plain); }
    CDeviceFixture fx;
    COpl2* chip = nullptr;
    emu::CDevice* plain = nullptr;
};

// act drives the chip and check inspects it, though several checks go on to write more registers
// and inspect again.
struct DecodeCase {
    const char* name;
    std::function<void(COpl2&)> act;
    std::function<void(COpl2&)> check;
};

TEST(Opl2Chip, RegisterDecodeAndKeys) {
    // Slot takes an operator's register offset, as in 20h + offset. Operator, used further down,
    // takes a running index 0-17; offset 8 is index 6.
    auto stageOf = [](COpl2& c, int offset) { return c.Slot(offset)->envState; };
    const DecodeCase cases[] = {
        {"B0h 31h keys channel 0 on, 11h releases it",
         [](COpl2& c) {
             c.Slot(0)->phaseAcc = 1234;
             c.Slot(3)->phaseAcc = 99;
             // 31h is the key bit 20h, block 4 in bits 2-4 and F-number bits 8-9 equal to 1, hence
             // 100h. The phases set above are non-zero so that the key-on reset can be seen.
             c.WriteRegister(0xB0, 0x31);
         },
         [&](COpl2& c) {
             EXPECT_EQ(stageOf(c, 0), COplOperator::kAttack);
             EXPECT_EQ(stageOf(c, 3), COplOperator::kAttack);
             EXPECT_EQ(c.Slot(0)->phaseAcc, 0u);
             EXPECT_EQ(c.Slot(3)->phaseAcc, 0u);
             EXPECT_EQ(c.Slot(0)->block, 4);
             EXPECT_EQ(c.Slot(3)->fnumber, 0x100);
             // The same block and F-number with the key bit off, so the release comes from the key
             // alone.
             c.WriteRegister(0xB0, 0x11);
             EXPECT_EQ(stageOf(c, 0), COplOperator::kRelease);
             EXPECT_EQ(stageOf(c, 3), COplOperator::kRelease);
         }},
        {"F-number and block reach both operators of channel 4",
         [](COpl2& c) {
             // AEh gives the low eight bits and 12h adds 200h and block 4, so the F-number is
             // 2AEh. Bit 5 of 12h is clear and the key stays off.
             c.WriteRegister(0xA4, 0xAE);
             c.WriteRegister(0xB4, 0x12);
         },
         [](COpl2& c) {
             // Channel 4: offsets 09h and 0Ch.
             for (int off : {0x09, 0x0C}) {
                 EXPECT_EQ(c.Slot(off)->fnumber, 0x2AE);
                 EXPECT_EQ(c.Slot(off)->block, 4);
             }
             EXPECT_FALSE(c.Channel(4)->keyOn);
         }},
        {"rhythm mode: clearing B6h's key keeps channel 6 sounding",
         [](COpl2& c) {
             c.WriteRegister(0xB6, 0x20);
             c.WriteRegister(0xBD, 0x20);
             c.WriteRegister(0xB6, 0x00);
         },
         [&](COpl2& c) {
             // The channel's own key flag does follow B6h, but in rhythm mode dropping it leaves
             // both operators in attack.
             EXPECT_FALSE(c.Channel(6)->keyOn);
             EXPECT_EQ(stageOf(c, 0x10), COplOperator::kAttack);
             EXPECT_EQ(stageOf(c, 0x13), COplOperator::kAttack);
         }},
        {"BDh 24h twice restarts the tom-tom both times",
         [](COpl2& c) { c.WriteRegister(0xBD, 0x24); },
         [&](COpl2& c) {
             EXPECT_EQ(stageOf(c, 0x12), COplOperator::kAttack);
             // Stage and phase are put out of place by hand, so a second identical write has a
             // visible effect: the tom-tom restarts whenever its bit is written as 1, without a
             // change from 0.
             c.Slot(0x12)->envState = COplOperator::kRelease;
             c.Slot(0x12)->phaseAcc = 777;
             c.WriteRegister(0xBD, 0x24);
             EXPECT_EQ(stageOf(c, 0x12), COplOperator::kAttack);
             EXPECT_EQ(c.Slot(0x12)->phaseAcc, 0u);
         }},
        {"BDh 30h twice starts the bass drum once",
         [](COpl2& c) { c.WriteRegister(0xBD, 0x30); },
         [&](COpl2& c) {
             EXPECT_EQ(stageOf(c, 0x10), COplOperator::kAttack);
             EXPECT_EQ(stageOf(c, 0x13), COplOperator::kAttack);
             // The same trick as for the tom-tom with the opposite result: the bass drum starts
             // when its bit changes to 1, so repeating 30h leaves both operators in release.
             c.Slot(0x10)->envState = COplOperator::kRelease;
             c.Slot(0x13)->envState = COplOperator::kRelease;
             c.WriteRegister(0xBD, 0x30);
             EXPECT_EQ(stageOf(c, 0x10), COplOperator::kRelease);
             EXPECT_EQ(stageOf(c, 0x13), COplOperator::kRelease);
             // Snare, cymbal, hi-hat: each on its own offset.
             c.WriteRegister(0xBD, 0x2B);
             // 2Bh is the rhythm bit 20h plus 08h for the snare, 02h for the cymbal and 01h for
             // the hi-hat.
             EXPECT_EQ(stageOf(c, 0x14), COplOperator::kAttack);
             EXPECT_EQ(stageOf(c, 0x15), COplOperator::kAttack);
             EXPECT_EQ(stageOf(c, 0x11), COplOperator::kAttack);
         }},
        {"rhythm mode on and off re-decodes channels 6-8, keys unchanged",
         [](COpl2& c) {
             c.WriteRegister(0xB7, 0x20);
             // Registers stored behind the channels' backs.
             c.g.regs[0xA8] = 0x55;
             // Storing into the array skips the decode, so the channel fields can change only when
             // the BDh write below decodes again. 0Fh holds feedback 7 in bits 1-3 and connection
             // 1 in bit 0.
             c.g.regs[0xC8] = 0x0F;
             c.WriteRegister(0xBD, 0x20);
         },
         [](COpl2& c) {
             EXPECT_TRUE(c.rhythmMode);
             EXPECT_TRUE(c.Channel(7)->keyOn);
             EXPECT_FALSE(c.Channel(8)->keyOn);
             EXPECT_EQ(c.Channel(8)->fnumber, 0x55);
             EXPECT_EQ(c.Channel(8)->feedback, 7);
             EXPECT_EQ(c.Channel(8)->connection, 1);
             EXPECT_EQ(c.Slot(0x11)->envState, COplOperator::kAttack);
             // Another hidden change, to show that switching rhythm mode off decodes again as
             // well. The key and the attack stage of channel 7 must come through untouched.
             c.g.regs[0xA7] = 0x21;
             c.WriteRegister(0xBD, 0x00);
             EXPECT_FALSE(c.rhythmMode);
             EXPECT_EQ(c.Channel(7)->fnumber, 0x21);
             EXPECT_TRUE(c.Channel(7)->keyOn);
             EXPECT_EQ(c.Slot(0x11)->envState, COplOperator::kAttack);
         }},
        {"KSL 3, F-number 200h: block 7 gives 196, block 0 gives 0",
         [](COpl2& c) {
             c.WriteRegister(0x40, 0xC0);
             c.WriteRegister(0xA0, 0x00);
             // 1Eh is block 7 with F-number high bits 2, so the F-number is 200h with the key off.
             c.WriteRegister(0xB0, 0x1E);
         },
         [](COpl2& c) {
             EXPECT_EQ(c.Slot(0)->kslAttenuation, 196);
             // A frequency write alone must refresh the attenuation: block drops to 0, F-number
             // 200h stays, and register 40h is not written again.
             c.WriteRegister(0xB0, 0x02);
             EXPECT_EQ(c.Slot(0)->kslAttenuation, 0);
             // KSL 1 and 2 at block 7: 49 x 2 and 49.
             c.WriteRegister(0xB0, 0x1E);
             // The two-bit code is not in order of strength: at this pitch code 1 gives 98, code 2
             // gives 49 and code 3 gives 196. A level register write must refresh the attenuation
             // too.
             c.WriteRegister(0x40, 0x40);
             EXPECT_EQ(c.Slot(0)->kslAttenuation, 98);
             c.WriteRegister(0x40, 0x80);
             EXPECT_EQ(c.Slot(0)->kslAttenuation, 49);
         }},
        {"operator groups decode their bits",
         [](COpl2& c) {
             // F5h sets the four flags in its high nibble and MULT 5 in the low one; 35h is group
             // 20h with offset 15h.
             c.WriteRegister(0x35, 0xF5);
             c.WriteRegister(0x55, 0x7F);
             c.WriteRegister(0x75, 0xA3);
             c.WriteRegister(0x95, 0xF2);
             c.WriteRegister(0xF5, 0xFF);
         },
         [](COpl2& c) {
             const COplOperator* op = c.Slot(0x15);
             EXPECT_EQ(op->mult, 5);
             EXPECT_EQ(op->ksr, 1);
             EXPECT_EQ(op->sustain, 1);
             EXPECT_EQ(op->vibrato, 1);
             EXPECT_EQ(op->tremolo, 1);
             // The level field is stored times 4: 63 x 4 = 252. The top bits of 7Fh give KSL code
             // 1.
             EXPECT_EQ(op->totalLevel, 252);
             EXPECT_EQ(op->kslBits, 1);
             EXPECT_EQ(op->attackRate, 10);
             EXPECT_EQ(op->decayRate, 3);
             EXPECT_EQ(op->releaseRate, 2);
             // Code 15 is stored as 31, not 15, which puts the sustain point at 31 x 16 = 496.
             EXPECT_EQ(op->sustainLevel, 31);
             EXPECT_EQ(op->waveform, 3);
         }},
        {"offsets without an operator and other indexes are only stored",
         [](COpl2& c) {
             // 26h, 47h, 6Eh and 8Fh fall in the gaps between operator offsets, EEh and F6h do the
             // same in the waveform group, and A9h and B9h lie past channel 8. A decode that did
             // not check its offset could write into a neighbouring operator or channel.
             for (int reg : {0x26, 0x47, 0x6E, 0x8F, 0xEE, 0x01, 0xA9, 0xB9, 0xF6, 0xFF}) c.WriteRegister(reg, 0xFF);
             // Register 08h is the exception in this case: its bit 6 is decoded, into noteSelect.
             c.WriteRegister(0x08, 0x40);
         },
         [](COpl2& c) {
             for (int reg : {0x26, 0x47, 0x6E, 0x8F, 0xEE, 0x01, 0xA9, 0xB9, 0xF6, 0xFF})
                 EXPECT_EQ(c.g.regs[reg], 0xFF) << reg;
             for (int o = 0; o < COpl2::kOperators; ++o) {
                 EXPECT_EQ(c.Operator(o)->mult, 0);
                 EXPECT_EQ(c.Operator(o)->totalLevel, 0);
                 EXPECT_EQ(c.Operator(o)->waveform, 0);
             }
             for (int ch = 0; ch < COpl2::kChannels; ++ch) EXPECT_EQ(c.Channel(ch)->fnumber, 0);
             EXPECT_TRUE(c.noteSelect);
         }},
    };
    for (const DecodeCase& k : cases) {
        SCOPED_TRACE(k.name);
        // A new chip per case, so cases cannot affect one another. ResetChip is enough here and
        // the chip is not started as a device.
        COpl2 chip;
        chip.ResetChip();
        k.act(chip);
        k.check(chip);
    }
}

struct OperatorCase {
    const char* name;
    // Gets the chip and its operator at offset 0. Checks set operator fields directly, which
    // isolates one stage or one term without going through the registers.
    std::function<void(COpl2&, COplOperator&)> check;
};

TEST(Opl2Operator, EnvelopePhaseAndOutput) {
    const OperatorCase cases[] = {
        {"AR 15: level 0 at the first step, decay at the second",
         [](COpl2&, COplOperator& op) {
             op.attackRate = 15;
             op.KeyOn();
             op.Step(0);
             EXPECT_EQ(op.envLevel, 0);
             EXPECT_EQ(op.envState, COplOperator::kAttack);
             // The first step brings the level to 0 but leaves the stage alone; the next step
             // finds 0 and moves on to decay.
             op.Step(0);
             EXPECT_EQ(op.envState, COplOperator::kDecay);
         }},
        {"AR 0 keeps the level and the attack stage",
         [](COpl2&, COplOperator& op) {
             op.envLevel = 300;
             op.KeyOn();
             for (int i = 0; i < 100; ++i) op.Step(0);
             EXPECT_EQ(op.envLevel, 300);
             EXPECT_EQ(op.envState, COplOperator::kAttack);
         }},
        {"AR 14 at block 0: one step of 2 from 511 gives 383",
         [](COpl2&, COplOperator& op) {
             // rate 56: increment 4 << 14 = 65536, two steps.
             op.attackRate = 14;
             op.KeyOn();
             op.Step(0);
             // 511 - 1 - 127 = 383, all within a single step.
             EXPECT_EQ(op.envLevel, 511 - 1 - (127 * 2) / 2);
         }},
        {"DR 15 adds 4 per step until the sustain level",
         [](COpl2&, COplOperator& op) {
             op.envState = COplOperator::kDecay;
             op.envLevel = 0;
             op.decayRate = 15;
             // Sustain level 1 means envelope level 16. Four steps of 4 reach it, and the fifth
             // changes the stage without adding to the level.
             op.sustainLevel = 1;
             op.Step(0);
             EXPECT_EQ(op.envLevel, 4);
             for (int i = 0; i < 3; ++i) op.Step(0);
             EXPECT_EQ(op.envLevel, 16);
             EXPECT_EQ(op.envState, COplOperator::kDecay);
             op.Step(0);
             EXPECT_EQ(op.envState, COplOperator::kSustain);
             EXPECT_EQ(op.envLevel, 16);
         }},
        {"SL code 15 sustains at 496",
         [](COpl2& c, COplOperator& op) {
             // UpdateRegister reads the value from the chip's register array, so it has to be
             // stored there first.
             c.g.regs[0x80] = 0xF0;
             op.UpdateRegister(0x80);
             op.envState = COplOperator::kDecay;
             // One below 31 x 16 = 496, so the step must stay in decay; at 496 it must leave.
             op.envLevel = 495;
             op.Step(0);
             EXPECT_EQ(op.envState, COplOperator::kDecay);
             op.envLevel = 496;
             op.Step(0);
             EXPECT_EQ(op.envState, COplOperator::kSustain);
         }},
        {"EGT holds the sustain; cleared, the next step releases",
         [](COpl2&, COplOperator& op) {
             op.envState = COplOperator::kSustain;
             op.envLevel = 100;
             op.sustain = 1;
             for (int i = 0; i < 10; ++i) op.Step(0);
             EXPECT_EQ(op.envState, COplOperator::kSustain);
             op.sustain = 0;
             // The step that notices the cleared flag changes the stage alone, and the level stays
             // at 100.
             op.Step(0);
             EXPECT_EQ(op.envState, COplOperator::kRelease);
             EXPECT_EQ(op.envLevel, 100);
         }},
        {"RR 15 stops at 511",
         [](COpl2&, COplOperator& op) {
             op.envState = COplOperator::kRelease;
             // 509 + 4 would be 513; the level is capped at 511, the highest value the nine-bit
             // envelope takes.
             op.envLevel = 509;
             op.releaseRate = 15;
             op.Step(0);
             EXPECT_EQ(op.envLevel, 511);
         }},
        {"total 511 outputs 0; total 400 gives 0 and -1 by the half",
         [](COpl2&, COplOperator& op) {
             op.envLevel = 511;
             EXPECT_EQ(op.Step(0), 0);
             op.envLevel = 400;
             // Total 400 at phase 0 gives 2137 + 3200 = 5337, a right shift by 20, which leaves 0.
             EXPECT_EQ(op.Step(0), 0);
             EXPECT_EQ(op.outAttenuation, 400);
             // The phase has 9 fraction bits, so 512 << 9 is the start of the negative half, where
             // the complement of 0 is -1.
             op.phaseAcc = 512u << 9;
             EXPECT_EQ(op.Step(0), -1);
         }},
        {"total 0: peaks 4084 and -4085, phase 0 gives 12",
         [](COpl2&, COplOperator& op) {
             op.envLevel = 0;
             op.envState = COplOperator::kDecay;
             // With sustain level 0 the decay ends at once and the envelope stays at 0. The
             // F-number is 0 as well, so the phase stands still and the modulation argument alone
             // picks the table position.
             op.sustainLevel = 0;
             EXPECT_EQ(op.Step(0), 12);
             EXPECT_EQ(op.Step(256), 4084);
             EXPECT_EQ(op.Step(768), -4085);
             // Modulation counts only its low 10 bits.
             EXPECT_EQ(op.Step(1024 + 256), 4084);
             for (int w = 0; w < 4; ++w) {
                 op.waveform = static_cast<u8>(w);
                 // 0 and 100 lie in the first quarter wave, and 300, 600 and 900 in the second,
                 // third and fourth, so every waveform is checked in each of its quarters.
                 for (int p : {0, 100, 300, 600, 900}) EXPECT_EQ(op.Step(static_cast<u16>(p)), Lookup(w, p, 0));
             }
         }},
        {"key scale, total level and tremolo add up",
         [](COpl2& c, COplOperator& op) {
             op.envState = COplOperator::kSustain;
             op.sustain = 1;
             op.envLevel = 10;
             op.kslAttenuation = 20;
             op.totalLevel = 40;
             op.tremolo = 1;
             // Without AM depth the tremolo counts a quarter, 13 >> 2 = 3; with it, the full 13.
             c.g.tremoloValue = 13;
             op.Step(0);
             EXPECT_EQ(op.outAttenuation, 10 + 20 + 40 + 3);
             c.amDepth = true;
             op.Step(0);
             EXPECT_EQ(op.outAttenuation, 10 + 20 + 40 + 13);
             op.totalLevel = 252;
             // 300 + 20 + 252 + 13 = 585, which must be limited to 511.
             op.envLevel = 300;
             op.Step(0);
             EXPECT_EQ(op.outAttenuation, 511);
         }},
        {"MULT increments: 0 is half of 1; 10/11, 12/13, 14/15 pair up",
         [](COpl2&, COplOperator& op) {
             // F-number 100h at block 1: x = 200h, x / 2 = 256.
             op.SetFrequency(0x100, 1);
             const u32 expected[16] = {128, 256, 512, 768, 1024, 1280, 1536, 1792,
                                       2048, 2304, 2560, 2560, 3072, 3072, 3840, 3840};
             for (int m = 0; m < 16; ++m) {
                 op.mult = static_cast<u8>(m);
                 // Starting again from 0 makes the phase after one step equal to the increment.
                 op.phaseAcc = 0;
                 op.Step(0);
                 EXPECT_EQ(op.phaseAcc, expected[m]) << "MULT " << m;
             }
             op.phaseAcc = 0;
             op.mult = 1;
             for (int i = 0; i < 4; ++i) op.Step(0);
             EXPECT_EQ(op.phaseOut, 2);  // 1024 >> 9
         }},
        {"block 7 with F-number 200h: the phase stands still",
         [](COpl2&, COplOperator& op) {
             // 200h << 7 is 10000h, whose low 16 bits are zero, so the increment is 0 as well.
             op.SetFrequency(0x200, 7);
             op.mult = 1;
             op.phaseAcc = 5000;
             op.Step(0);
             EXPECT_EQ(op.phaseAcc, 5000u);
         }},
        {"vibrato: +8 and -7 shifts, halved without VIB depth",
         [](COpl2& c, COplOperator& op) {
             // F-number 200h at block 1 has a plain increment of 200h, so a change to the F-number
             // appears one for one in the increment.
             op.SetFrequency(0x200, 1);
             op.mult = 1;
             op.vibrato = 1;
             auto inc = [&]() {
                 op.phaseAcc = 0;
                 op.Step(0);
                 return op.phaseAcc;
             };
             c.vibratoValue = 8;
             EXPECT_EQ(inc(), 0x201u);  // d = 2, halved to 1
             c.vibDepth = true;
             EXPECT_EQ(inc(), 0x202u);
             // The sign chooses between adding and subtracting, and the size is the shift: 200h >>
             // 8 = 2 for +8, but 200h >> 7 = 4 for -7. A value of 0 means no change, not a shift
             // by 0.
             c.vibratoValue = -7;
             EXPECT_EQ(inc(), 0x200u - 4);
             c.vibDepth = false;
             EXPECT_EQ(inc(), 0x200u - 2);
             c.vibratoValue = 0;
             EXPECT_EQ(inc(), 0x200u);
         }},
        {"stage 3 with all four flags saves FLA as F3h",
         [](COpl2&, COplOperator& op) {
             op.envState = COplOperator::kRelease;
             op.ksr = op.sustain = op.vibrato = op.tremolo = 1;
             // The stage takes the low two bits. The flags take the high nibble in the places they
             // have in the 20h register group, so F0h + 3 = F3h.
             EXPECT_EQ(op.Pack().flags, 0xF3);
         }},
    };
    for (const OperatorCase& k : cases) {
        SCOPED_TRACE(k.name);
        COpl2 chip;
        chip.ResetChip();
        k.check(chip, *chip.Slot(0));
    }
}

struct ChipCase {
    const char* name;
    std::function<void(COpl2&)> check;
};

TEST(Opl2Chip, SampleStepAndGenerators) {
    const ChipCase cases[] = {
        {"all registers 0: every sample is 0",
         [](COpl2& c) {
             for (int i = 0; i < 2000; ++i) {
                 // Starting from -1 shows that a sample of 0 was really written.
                 i32 s = -1;
                 c.GenerateSample(&s);
                 ASSERT_EQ(s, 0) << i;
             }
         }},
        {"rhythm channel 6: sum of two unmodulated operators, history kept",
         [](COpl2& c) {
             c.WriteRegister(0xBD, 0x20);
             COplOperator* m = c.Slot(0x10);
             COplOperator* k = c.Slot(0x13);
             for (COplOperator* op : {m, k}) {
                 // Sustain with the hold flag set keeps level 0 from step to step, so the outputs
                 // are the table peaks and can be worked out by hand.
                 op->envState = COplOperator::kSustain;
                 op->sustain = 1;
                 op->envLevel = 0;
             }
             // 256 is the top of the sine, so this operator gives 4084 while the other, at phase
             // 0, gives 12.
             k->phaseAcc = 256u << 9;
             // Three markers: feedback 7 with a non-empty history would shift the first operator's
             // phase if this channel used it, and ordinary stepping would overwrite the 7 and the
             // 9.
             c.Channel(6)->feedbackOut = 7;
             c.Channel(6)->feedbackPrev = 9;
             c.Channel(6)->feedback = 7;
             // Both count twice as rhythm operators: phase 0 gives 12, 256 gives 4084.
             EXPECT_EQ(c.Channel(6)->Step(), 2 * 12 + 2 * 4084);
             EXPECT_EQ(c.Channel(6)->feedbackOut, 7);
             EXPECT_EQ(c.Channel(6)->feedbackPrev, 9);
             // Channel 0 still feeds its carrier.
             c.Slot(0)->envState = COplOperator::kSustain;
             c.Slot(0)->sustain = 1;
             c.Slot(0)->envLevel = 0;
             c.Slot(0)->phaseAcc = 256u << 9;
             c.Slot(3)->envState = COplOperator::kSustain;
             c.Slot(3)->sustain = 1;
             c.Slot(3)->envLevel = 0;
             // The modulator's peak, 4084, becomes the carrier's phase offset, of which the low
             // ten bits, 1012, count. Rhythm mode is still on, so this also shows that channel 0
             // is not affected by it.
             EXPECT_EQ(c.Channel(0)->Step(), Lookup(0, 4084, 0));
             EXPECT_EQ(c.Channel(0)->feedbackOut, 4084);
         }},
        {"connection 1 adds the carrier; feedback 7 with 100 and 100 modulates by 50",
         [](COpl2& c) {
             c.WriteRegister(0xC0, 0x0F);
             COplOperator* m = c.Slot(0);
             m->envState = COplOperator::kSustain;
             m->sustain = 1;
             m->envLevel = 0;
             // The two stored outputs are summed, 200, and scaled by the feedback setting: (200 <<
             // 8) >> 10 = 50.
             c.Channel(0)->feedbackOut = 100;
             c.Channel(0)->feedbackPrev = 100;
             // The carrier is still at full attenuation and adds 0, so the sum is the modulator's
             // output alone.
             EXPECT_EQ(c.Channel(0)->Step(), Lookup(0, 50, 0));
             EXPECT_EQ(c.Channel(0)->feedbackOut, static_cast<u16>(Lookup(0, 50, 0)));
             // The history moves along by one: the former feedbackOut, 100, is now the previous
             // value.
             EXPECT_EQ(c.Channel(0)->feedbackPrev, 100);
         }},
        {"a previous output of -1 reads as 65535",
         [](COpl2& c) {
             c.WriteRegister(0xC0, 0x03);  // feedback 1, additive
             COplOperator* m = c.Slot(0);
             m->envState = COplOperator::kSustain;
             m->sustain = 1;
             m->envLevel = 0;
             // The history is unsigned, so -1 enters the sum as 65535. Read as signed it would
             // give phase 1023 and a small negative sample instead of the peak.
             c.Channel(0)->feedbackOut = 0xFFFF;
             c.Channel(0)->feedbackPrev = 0;
             // (65535 << 2) >> 10 = 255: the peak of the quarter.
             EXPECT_EQ(c.Channel(0)->Step(), Lookup(0, 255, 0));
         }},
        {"tremolo reaches 26 after 6848 samples, holds 192, falls",
         [](COpl2& c) {
             // The first step up takes 448 samples and the other 25 take 256 each: 448 + 6400 =
             // 6848. One sample earlier the value is still 25.
             i32 s = 0;
             for (int i = 0; i < 6847; ++i) c.GenerateSample(&s);
             EXPECT_EQ(c.g.tremoloValue, 25);
             c.GenerateSample(&s);
             EXPECT_EQ(c.g.tremoloValue, 26);
             for (int i = 0; i < 191; ++i) c.GenerateSample(&s);
             EXPECT_EQ(c.g.tremoloValue, 26);
             c.GenerateSample(&s);
             EXPECT_EQ(c.g.tremoloValue, 25);
             EXPECT_EQ(c.g.tremoloDirection, -1);
             // Twenty-five steps of 256 lead from 25 down to 0. The whole cycle is therefore 448 +
             // 6400 + 192 + 6400 = 13440 samples.
             for (int i = 0; i < 25 * 256 - 1; ++i) c.GenerateSample(&s);
             EXPECT_EQ(c.g.tremoloValue, 1);
             c.GenerateSample(&s);
             EXPECT_EQ(c.g.tremoloValue, 0);
             EXPECT_EQ(c.g.tremoloDirection, 1);
             // The counter is back at its reset value, so the next cycle starts with the same long
             // rest at 0.
             EXPECT_EQ(c.g.tremoloCounter, 448);
         }},
        {"vibrato: 1024 samples per position, 7 wraps to 0 with 8",
         [](COpl2& c) {
             i32 s = 0;
             // After a reset position 0 holds the value 2, while after a full turn it holds 8. The
             // position alone therefore does not fix the value, and a saved state needs both.
             EXPECT_EQ(c.vibratoValue, 2);
             for (int i = 0; i < 1023; ++i) c.GenerateSample(&s);
             EXPECT_EQ(c.g.vibratoPosition, 0);
             c.GenerateSample(&s);
             EXPECT_EQ(c.g.vibratoPosition, 1);
             EXPECT_EQ(c.vibratoValue, 7);
             // Six more periods lead from position 1 to position 7.
             for (int i = 0; i < 6 * 1024; ++i) c.GenerateSample(&s);
             EXPECT_EQ(c.g.vibratoPosition, 7);
             EXPECT_EQ(c.vibratoValue, 0);
             for (int i = 0; i < 1024; ++i) c.GenerateSample(&s);
             EXPECT_EQ(c.g.vibratoPosition, 0);
             EXPECT_EQ(c.vibratoValue, 8);
         }},
        {"noise: a 23-bit shift register fed by its taps",
         [](COpl2& c) {
             // The register starts at 1 after a reset. It needs a set bit to run: all zeros would
             // feed back zeros and stay there.
             i32 s = 0;
             // From 1: bit 0 taps give 1 << 22 first, then shifts right.
             c.GenerateSample(&s);
             EXPECT_EQ(c.g.noise, 1u << 22);
             c.GenerateSample(&s);
             // Of the taps only bit 22 is set: 1 << 22, or 400000h >> 1.
             EXPECT_EQ(c.g.noise, (1u << 22) | (1u << 21));
         }},
        {"a carrier-only sine: the sum is the carrier's output",
         [](COpl2& c) {
             c.WriteRegister(0x23, 0x21);  // carrier MULT 1, EGT
             c.WriteRegister(0x43, 0x00);
             // Attack 15 with decay 0, and sustain level 0 in the next write, brings the carrier
             // to level 0 and holds it there.
             c.WriteRegister(0x63, 0xF0);
             c.WriteRegister(0x83, 0x0F);
             // Attack rate 0 leaves the modulator silent even after the key-on, so the carrier
             // runs unmodulated.
             c.WriteRegister(0x40, 0x3F);  // modulator TL 63, AR 0
             c.WriteRegister(0xA0, 0xAE);
             // Key on last, after the envelope and pitch are set. 32h gives block 4 and F-number
             // 2AEh.
             c.WriteRegister(0xB0, 0x32);
             int peakPos = 0, peakNeg = 0;
             i32 s = 0;
             // The phase moves 686 x 16 / 2 = 5488 a sample out of 524288 for a period, about 95
             // samples. The loop covers some 50 periods, enough to land on both peaks.
             for (int i = 0; i < 4800; ++i) {
                 c.GenerateSample(&s);
                 peakPos = std::max(peakPos, s);
                 peakNeg = std::min(peakNeg, s);
             }
             EXPECT_EQ(peakPos, 4084);
             EXPECT_EQ(peakNeg, -4085);
         }},
    };
    for (const ChipCase& k : cases) {
        SCOPED_TRACE(k.name);
        COpl2 chip;
        chip.ResetChip();
        k.check(chip);
    }
}

// ---- state

// Values a golden state writes, one field each; a case replaces one.
struct Golden {
    // The defaults describe a chip just after reset. A test changes the fields it needs, and a
    // plain Golden is a complete state.
    u8 version = 0;
    u8 regs[256] = {};
    u8 ref = 0;
    u32 noise = 1;
    i32 trem = 448, trev = 0, treh = 1, trec = 0;
    u16 vibr = 0;
    u8 vibp = 0;
    i8 vibv = 2;
    // Operator 6 (offset 8) carries the distinct values.
    u8 fla = 0x03;
    // Envelope level in the low half and total attenuation in the high half, both at their maximum
    // of 511.
    u32 eva = 511u | 511u << 16;
    // MULT is in bits 8-15 and the KSL code starts at bit 24.
    u32 koa = 0;
    // The waveform is in the low byte, the block in the next and the F-number in the upper half.
    // The channel's PAR is laid out differently: F-number low, block from bit 16.
    u32 wav = 0;
    u32 par = 0;
    // Operators 2 and 5, channel 2's pair.
    u32 wavPair = 0;
};

// The device base part comes from a plain device beside the chip.
Bytes WriteGolden(const Golden& v, const Bytes& base) {
    common::CMemoryStream stream;
    stream.Create(0);
    common::CStateArchive a(&stream);
    using common::CNarrowString;
    a.WriteU8(v.version, CNarrowString("VER"));
    a.WriteBlock(v.regs, 256, CNarrowString("REG"));
    a.WriteU8(v.ref, CNarrowString("REF"));
    a.WriteU32(v.noise, CNarrowString("NOG"));
    a.WriteI32(v.trem, CNarrowString("TREM"));
    a.WriteI32(v.trev, CNarrowString("TREV"));
    a.WriteI32(v.treh, CNarrowString("TREH"));
    a.WriteI32(v.trec, CNarrowString("TREC"));
    a.WriteU16(v.vibr, CNarrowString("VIBR"));
    a.WriteU8(v.vibp, CNarrowString("VIBP"));
    a.WriteI8(v.vibv, CNarrowString("VIBV"));
    // Sections C0-C8, each between a begin and an end marker. Only C2 has a pitch to save, because
    // the golden program writes no other channel.
    for (int c = 0; c < 9; ++c) {
        const CNarrowString name(("C" + std::to_string(c)).c_str());
        a.WriteMarker(name, common::kMarkerBegin);
        a.WriteU8(0, CNarrowString("VER"));
        a.WriteU32(0, CNarrowString("LFB"));
        a.WriteU32(c == 2 ? v.par : 0, CNarrowString("PAR"));
        a.WriteMarker(name, common::kMarkerEnd);
    }
    for (int o = 0; o < 18; ++o) {
        const CNarrowString name(("O" + std::to_string(o)).c_str());
        // Sections are numbered by operator index, so the operator at register offset 8 is section
        // 6.
        const bool mark = o == 6;
        a.WriteMarker(name, common::kMarkerBegin);
        a.WriteU8(0, CNarrowString("VER"));
        a.WriteU8(mark ? v.fla : 0x03, CNarrowString("FLA"));
        a.WriteU16(0, CNarrowString("CAP"));
        a.WriteU32(0, CNarrowString("PHA"));
        a.WriteU32(0, CNarrowString("ECA"));
        a.WriteU32(mark ? v.eva : (511u | 511u << 16), CNarrowString("EVA"));
        a.WriteU32(0, CNarrowString("RSL"));
        a.WriteU32(mark ? v.koa : 0, CNarrowString("KOA"));
        // Operators 2 and 5 carry a copy of their channel's block and F-number, so a pitch write
        // to channel 2 shows up in three sections.
        a.WriteU32(mark ? v.wav : (o == 2 || o == 5) ? v.wavPair : 0, CNarrowString("WAV"));
        a.WriteMarker(name, common::kMarkerEnd);
    }
    const u8* data = stream.GetBuffer();
    // The device base part comes first, as in a section saved by the chip. The stream's bytes are
    // copied out before the stream goes out of scope.
    Bytes out = base;
    out.insert(out.end(), data, data + stream.GetSize());
    return out;
}

// The register writes behind the golden's distinct values.
Golden ProgrammedGolden() {
    Golden v;
    // 28h: operator offset 8 (section 6), MULT 3, EGT, VIB.
    v.regs[0x28] = 0x63;
    v.regs[0xE8] = 0x02;
    // 44h with the low two bits of 0Eh gives F-number 244h; bits 2-4 of 0Eh give block 3, and bit
    // 5 is clear.
    v.regs[0xA2] = 0x44;
    v.regs[0xB2] = 0x0E;
    v.regs[0xBD] = 0xC0;
    // BDh C0h sets the two depth bits and leaves rhythm mode off, which REF packs as 03h.
    v.ref = 0x03;
    // Stage 3, release, with EGT 20h and VIB 40h from the register value 63h; its low nibble, MULT
    // 3, goes to KOA.
    v.fla = 0x03 | 0x20 | 0x40;
    v.koa = 3u << 8;
    v.wav = 2;
    // Channel 2: F-number 244h, block 3, key off.
    v.par = 0x244 | 3u << 16;
    v.wavPair = 3u << 8 | 0x244u << 16;
    return v;
}

// These writes must match the register bytes in ProgrammedGolden; a change to one needs the same
// change in the other, decoded fields included.
void Program(COpl2* chip) {
    chip->WriteRegister(0x28, 0x63);
    chip->WriteRegister(0xE8, 0x02);
    chip->WriteRegister(0xA2, 0x44);
    chip->WriteRegister(0xB2, 0x0E);
    chip->WriteRegister(0xBD, 0xC0);
}

TEST(Opl2State, MatchesAGoldenWrittenFieldByField) {
    ChipRig rig;
    Program(rig.chip);
    EXPECT_EQ(CDeviceFixture::SaveOwn(rig.chip), WriteGolden(ProgrammedGolden(), rig.Base()));
}

TEST(Opl2State, SavedMidNoteLoadsAndSavesTheSameBytes) {
    Bytes saved;
    std::vector<i32> after;
    {
        ChipRig rig;
        Program(rig.chip);
        // Channel 0 gets a held modulator, feedback 7 and two running envelopes, so phase,
        // envelope and feedback history are all in motion when the state is saved.
        rig.chip->WriteRegister(0x20, 0x21);
        rig.chip->WriteRegister(0x60, 0xF4);
        rig.chip->WriteRegister(0x63, 0x74);
        rig.chip->WriteRegister(0xC0, 0x0E);
        rig.chip->WriteRegister(0xA0, 0xAE);
        rig.chip->WriteRegister(0xB0, 0x32);
        i32 s = 0;
        // 3001 is chosen between steps of both generators: it is no multiple of 1024, and the
        // tremolo is 249 samples into a step of 256. Counters saved in the middle of a step must
        // survive.
        for (int i = 0; i < 3001; ++i) rig.chip->GenerateSample(&s);
        saved = CDeviceFixture::SaveOwn(rig.chip);
        // The first chip plays on after the save, and its samples are the reference for the loaded
        // one.
        for (int i = 0; i < 500; ++i) {
            rig.chip->GenerateSample(&s);
            after.push_back(s);
        }
    }
    ChipRig fresh;
    ASSERT_TRUE(CDeviceFixture::LoadOwn(fresh.chip, saved));
    EXPECT_EQ(CDeviceFixture::SaveOwn(fresh.chip), saved);
    for (int i = 0; i < 500; ++i) {
        i32 s = 0;
        // Equal bytes would not reveal a working value that is neither saved nor rebuilt on load.
        // Playing on does, since the samples would then drift apart.
        fresh.chip->GenerateSample(&s);
        ASSERT_EQ(s, after[static_cast<size_t>(i)]) << i;
    }
}

TEST(Opl2State, MalformedValuesAreRefusedAndChangeNothing) {
    struct Bad {
        const char* name;
        // Changes one value, or two that belong together, in a state that is otherwise valid, so
        // the named value is the reason for the refusal.
        std::function<void(Golden&)> spoil;
    };
    const Bad cases[] = {
        {"chip version 1", [](Golden& v) { v.version = 1; }},
        {"TREV 27", [](Golden& v) { v.trev = 27; }},
        {"TREV -1", [](Golden& v) { v.trev = -1; }},
        {"TREH 0", [](Golden& v) { v.treh = 0; }},
        {"TREH 2", [](Golden& v) { v.treh = 2; }},
        {"VIBP 8", [](Golden& v) { v.vibp = 8; }},
        {"VIBV not its position's value", [](Golden& v) { v.vibp = 1; v.vibv = 100; }},
        {"VIBV -128 at position 0", [](Golden& v) { v.vibv = -128; }},
        {"waveform 4", [](Golden& v) { v.wav = 4; }},
        {"block 8", [](Golden& v) { v.wav = 8u << 8; }},
        {"F-number 400h", [](Golden& v) { v.wav = 0x400u << 16; }},
        {"MULT 16", [](Golden& v) { v.koa = 16u << 8; }},
        {"KSL 4", [](Golden& v) { v.koa = 4u << 24; }},
        {"envelope 512", [](Golden& v) { v.eva = 512u | 511u << 16; }},
        {"total 512", [](Golden& v) { v.eva = 511u | 512u << 16; }},
    };
    // The good golden loads.
    {
        ChipRig rig;
        // Shows first that WriteGolden produces a loadable state; otherwise the refusals below
        // could come from a fault in the layout.
        ASSERT_TRUE(CDeviceFixture::LoadOwn(rig.chip, WriteGolden(ProgrammedGolden(), rig.Base())));
        EXPECT_EQ(rig.chip->Slot(8)->mult, 3);
        EXPECT_EQ(rig.chip->Channel(2)->fnumber, 0x244);
        EXPECT_TRUE(rig.chip->vibDepth);
    }
    for (const Bad& k : cases) {
        SCOPED_TRACE(k.name);
        ChipRig rig;
        // The chip holds other values than the refused state, which starts from reset defaults. If
        // fields were taken over before the bad one was found, the bytes compared at the end would
        // differ.
        Program(rig.chip);
        const Bytes before = CDeviceFixture::SaveOwn(rig.chip);
        Golden v;
        k.spoil(v);
        // The base part is taken from the same rig, so it is valid and the refusal has to come
        // from the chip's own fields.
        EXPECT_FALSE(CDeviceFixture::LoadOwn(rig.chip, WriteGolden(v, rig.Base())));
        EXPECT_EQ(CDeviceFixture::SaveOwn(rig.chip), before);
    }
}

}  // namespace
