// Emulated seconds of FM audio per host second: the chip renders a fixed
// program at 48000 samples a second, each sample converted as the Adlib
// channel converts it. First nine melodic channels with feedback,
// vibrato and tremolo, then the same with rhythm mode and its five drums.
#include <chrono>
#include <cstdio>

#include "devices/adlib.h"
#include "devices/opl2.h"

namespace {

// The modulator's operator offset of each channel; the carrier's is 3 more.
constexpr u8 kModulator[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};

void Program(emu::COpl2& chip, bool rhythm) {
    chip.ResetChip();
    chip.WriteRegister(0x01, 0x20);  // waveform select on
    for (int c = 0; c < 9; ++c) {
        for (int op = 0; op < 2; ++op) {
            const u8 slot = static_cast<u8>(kModulator[c] + 3 * op);
            chip.WriteRegister(0x20 + slot, static_cast<u8>(0xE0 | (op ? 1 : 2)));  // AM, VIB, sustain, MULT
            chip.WriteRegister(0x40 + slot, op ? 0x00 : 0x10);
            chip.WriteRegister(0x60 + slot, 0xF2);
            chip.WriteRegister(0x80 + slot, 0x34);
            chip.WriteRegister(0xE0 + slot, static_cast<u8>((c + op) & 3));
        }
        chip.WriteRegister(0xC0 + c, 0x0E);  // feedback 7, FM
        const u16 fnumber = static_cast<u16>(0x158 + 0x20 * c);
        chip.WriteRegister(0xA0 + c, static_cast<u8>(fnumber));
        chip.WriteRegister(0xB0 + c, static_cast<u8>(0x20 | (4 << 2) | (fnumber >> 8)));
    }
    // Deep tremolo and vibrato; in rhythm mode every drum keyed.
    chip.WriteRegister(0xBD, rhythm ? 0xFF : 0xC0);
}

// The rate, and the chip's lowest and highest sum, which show the program sounds.
double SecondsPerHostSecond(bool rhythm, i32* low, i32* high) {
    emu::COpl2 chip;
    Program(chip, rhythm);
    constexpr int kRate = emu::CAdlibChannel::kRate;
    const auto start = std::chrono::steady_clock::now();
    long long samples = 0;
    double elapsed = 0;
    i32 sink = 0;
    while (elapsed < 1.0) {
        for (int i = 0; i < kRate; ++i) {
            i32 sum = 0;
            chip.GenerateSample(&sum);
            if (sum < *low) *low = sum;
            if (sum > *high) *high = sum;
            sink ^= emu::CAdlibChannel::Convert(sum, 0, 255);
        }
        samples += kRate;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (sink == 0x7FFFFFFF) std::printf(" ");  // keeps the samples live
    return static_cast<double>(samples) / kRate / elapsed;
}

}  // namespace

int main() {
    for (bool rhythm : {false, true}) {
        i32 low = 0, high = 0;
        const double rate = SecondsPerHostSecond(rhythm, &low, &high);
        std::printf("FM chip, %-20s %7.1f emulated s of audio per host s (sums %d..%d)\n",
                    rhythm ? "rhythm mode:" : "9 melodic channels:", rate, static_cast<int>(low),
                    static_cast<int>(high));
    }
    return 0;
}
