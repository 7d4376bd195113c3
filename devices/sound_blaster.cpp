/*
 * Emulates an 8-bit sound card whose command port drives a DMA stream. WriteCommand gathers a
 * command and its arguments in the input queue, Execute carries it out, and answers wait in the
 * output queue for the data port. Samples arrive from the DMA channel through a ring; at each
 * sound event Render resamples them into the host block received at the event before. The end of a
 * DMA block raises the IRQ, and the FM ports are passed on to another port address. The DMA
 * channel and FM card must be set before Start, which fails without them.
 */
#include "devices/sound_blaster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "foundation/menu.h"
#include "foundation/settings.h"
#include "foundation/state_archive.h"
#include "foundation/strings.h"
#include "framework/bus_clock.h"
#include "framework/device_menu.h"
#include "framework/port_space.h"
#include "framework/resources.h"

namespace emu {

namespace {

using D = CSoundBlaster::Dsp;

// One table serves reset, save, load and register dump. Queue numbers 0 and 1 must match the order
// of the queue arrays passed along with it: input, then output. The defaults for TMCN and DMAF
// belong together: 256000000 / (65536 - 256 * 211) is 22222.
const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_QUEUE("IBUFS", I32, 0, "IBUFD"),
    ZAN_FIELD(D, "ICMD", I32, pendingCommand, static_cast<u64>(-1)),
    ZAN_FIELD(D, "ITDO", I32, argumentsDue, 0),
    ZAN_QUEUE("OBUFS", I32, 1, "OBUFD"),
    ZAN_FIELD(D, "RSTA", Bool, resetHigh, 0),
    ZAN_FIELD(D, "TMCN", I32, timeConstant, 211),
    ZAN_FIELD(D, "DOUT", Bool, speakerOn, 0),
    ZAN_FIELD(D, "SCPD", U8, testRegister, 0),
    ZAN_FIELD(D, "DMAF", I32, sampleRate, 22222),
    ZAN_FIELD(D, "DMAB", U32, blockSize, 0),
    ZAN_FIELD(D, "DMAA", Bool, autoInit, 0),
};

// The highest rate command 40h can set: time constant 255 gives 256000000 / 256. LoadState rejects
// anything above it.
constexpr i32 kMaxSampleRate = 1000000;
// The largest length two argument bytes can give: FFFFh plus one.
constexpr u32 kMaxBlockSize = 65536;

// Argument bytes of each command; 0 for commands without and unknown ones.
i32 ArgumentCount(i32 command) {
    switch (command) {
    case 0x14:
    case 0x48:
    case 0x80:
        return 2;
    case 0x40:
    case 0xE0:
    case 0xE4:
        return 1;
    default:
        return 0;
    }
}

// The identification text, held scrambled: output byte i is stored byte i
// plus the complement of i.
constexpr char kIdentification[] = "This DSP answers version 2.01 on 8-bit DMA.  ";
// The extra one is the string's terminating zero, which is neither stored nor sent.
static_assert(sizeof(kIdentification) == CSoundBlaster::kIdentificationLength + 1);

// Runs at compile time, modulo 256. For i = 0, 'T' (54h) minus FFh is stored as 55h; command E3h
// adds FFh and gets 54h back.
constexpr std::array<u8, CSoundBlaster::kIdentificationLength> Scramble() {
    std::array<u8, CSoundBlaster::kIdentificationLength> out{};
    for (int i = 0; i < CSoundBlaster::kIdentificationLength; ++i)
        out[static_cast<size_t>(i)] = static_cast<u8>(static_cast<u8>(kIdentification[i]) - static_cast<u8>(~i));
    return out;
}
constexpr std::array<u8, CSoundBlaster::kIdentificationLength> kStoredIdentification = Scramble();

// An empty queue is shown as null with size 0, so SaveState can treat null with a nonzero size as
// a failure.
fields::QueueView View(common::CRingBufferStream& queue) {
    return {queue.GetSize() ? queue.GetBuffer() : nullptr, static_cast<u64>(queue.GetSize())};
}

CSoundBlaster* Self(void* context) { return static_cast<CSoundBlaster*>(static_cast<CDevice*>(context)); }

// Ring record fields.
bool Valid(const DmaSampleRing& ring, i32 index) { return ring.records[4 * index] != 0; }
// A record is four bytes: valid flag, sample, then the rate with its low byte first. Render clears
// only the flag, so a consumed entry can be made valid again with its sample and rate intact.
u8 Data(const DmaSampleRing& ring, i32 index) { return ring.records[4 * index + 1]; }
i32 Rate(const DmaSampleRing& ring, i32 index) {
    return ring.records[4 * index + 2] | (ring.records[4 * index + 3] << 8);
}

}  // namespace

CSoundBlaster::CSoundBlaster() {
    SetName("SBA");
    fields::Reset(kFields, &d_);
    input_.Create(0);
    output_.Create(0);
}

CSoundBlaster::~CSoundBlaster() = default;

// The old window goes first, so the card never answers at two bases. A negative base stops there
// and leaves the card without ports.
bool CSoundBlaster::SetBasePort(i64 base) {
    if (!resources || !resources->Remove("PORTS")) return false;
    if (base < 0) return true;
    basePort_ = base;
    return resources->AddIoWindow("PORTS", true, true, static_cast<u64>(base), 16, &PortRead, &PortWrite);
}

bool CSoundBlaster::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    if (registry) {
        registry->BindInt32(common::CNarrowString("DefaultIRQ"), &defaultIrq);
        registry->BindBool(common::CNarrowString("EnableSound"), &enableSound);
        registry->BindInt32(common::CNarrowString("SoundFreq"), &soundFreq);
    }
    return CDevice::RegisterSettings(registry, onlyEnabled);
}

__attribute__((no_sanitize("vptr"))) void CSoundBlaster::BuildMenu(common::CMenuItem* menu, int kind) {
    CDevice::BuildMenu(menu, kind);
    if (!menu || kind != kMenuSound) return;
    common::CMenuItemBase* sub = menu->AddItem(common::CWideString("Sound Blaster"));
    if (!sub) return;
    // The menu writes the settings through u8 and u32 pointers, so the sizes have to agree.
    static_assert(sizeof(bool) == 1 && sizeof(i32) == 4);
    sub->AddCheckItem(common::CWideString("Enable Sound"), reinterpret_cast<u8*>(&enableSound), 1);
    sub->AddSeparator();
    // The item's index is what gets stored in soundFreq, so this order must stay the same as that
    // of kRates in Start. The IRQ items store the IRQ number itself.
    const char* rates[4] = {"48000 Hz", "44100 Hz", "22050 Hz", "16000 Hz"};
    for (u32 i = 0; i < 4; ++i)
        sub->AddRadioItem(common::CWideString(rates[i]), reinterpret_cast<u32*>(&soundFreq), i, &started, 0);
    sub->AddSeparator();
    sub->AddRadioItem(common::CWideString("IRQ 5"), reinterpret_cast<u32*>(&defaultIrq), 5, &started, 0);
    sub->AddRadioItem(common::CWideString("IRQ 7"), reinterpret_cast<u32*>(&defaultIrq), 7, &started, 0);
}

bool CSoundBlaster::ValidateSettings(bool onlyEnabled) {
    if (soundFreq < 0 || soundFreq > 3) soundFreq = 0;
    if (defaultIrq != 5 && defaultIrq != 7) defaultIrq = 5;
    // The IRQ resource is replaced only while the device is stopped, and only when it differs from
    // the setting or is not enabled.
    if (!started && (!irqEnabled || irqNumber != defaultIrq)) SetIrqResource(defaultIrq, true, true);
    return CDevice::ValidateSettings(onlyEnabled);
}

bool CSoundBlaster::Start(int* value) {
    if (!CDevice::Start(value)) return false;
    if (value && *value < 1000) *value = 1000;
    if (!dmaChannel_ || !fmCard_) {
        ReportError("[ERROR] Device \"%s\": no %s to work with", GetName().c_str(),
                    dmaChannel_ ? "FM card" : "DMA channel");
        return false;
    }
    input_.Create(1024);
    output_.Create(1024);
    pendingBlock_ = nullptr;
    pendingCount_ = 0;
    lastSample_ = 127;
    std::memset(levelTable_, 0, sizeof(levelTable_));
    // An all-zero table is the right one for the range 0 to 0, so BuildLevelTable may skip its
    // work until a different range arrives.
    tableMin_ = tableMax_ = 0;
    fields::Reset(kFields, &d_);
    static constexpr i32 kRates[4] = {48000, 44100, 22050, 16000};
    const i32 rate = soundFreq >= 0 && soundFreq < 4 ? kRates[soundFreq] : kRates[0];
    if (!busClock || !busClock->RegisterEventKind1("SoundEvent", &OnSoundEvent, this) ||
        !busClock->AddSoundStream(rate, 8, &OnSoundEvent, this, "SoundEvent", 0)) {
        // The host output's reason, when it gave one.
        const CSoundOutput* output = busClock ? busClock->GetSoundOutput() : nullptr;
        const char* why = output ? output->GetOpenError() : "";
        ReportError("[ERROR] Device \"%s\": the sound stream cannot be opened%s%s", GetName().c_str(),
                    *why ? ": " : "", why);
        return false;
    }
    // Attached last, so that a failure above leaves no ring attached by this call.
    dmaChannel_->AttachSampleRing(&ring_, 50, this, &OnDmaStep);
    return true;
}

void CSoundBlaster::Stop() {
    input_.Release();
    output_.Release();
    // The block belongs to the sound stream; the card only borrows it between two sound events and
    // must not keep it past a stop.
    pendingBlock_ = nullptr;
    pendingCount_ = 0;
    CDevice::Stop();
}

// ---- ports

bool CSoundBlaster::PortRead(void* context, u32 port, u32 size, void* buffer, bool peek) {
    CSoundBlaster* card = Self(context);
    if (size != 1 || card->basePort_ < 0) return false;
    return card->ReadPort(static_cast<u32>(port - card->basePort_), peek, static_cast<u8*>(buffer));
}

bool CSoundBlaster::PortWrite(void* context, u32 port, u32 size, const void* buffer) {
    CSoundBlaster* card = Self(context);
    if (size != 1 || card->basePort_ < 0) return false;
    const u32 offset = static_cast<u32>(port - card->basePort_);
    if (offset != 0x6 && offset != 0x8 && offset != 0x9 && offset != 0xC) return false;
    card->WritePort(offset, *static_cast<const u8*>(buffer));
    return true;
}

bool CSoundBlaster::ReadPort(u32 offset, bool peek, u8* value) {
    switch (offset) {
    case 0x8: {
        u8 status = 0;
        *value = portSpace ? portSpace->ReadByte(fmBase_, peek, &status) : 0xFF;
        return true;
    }
    case 0xA: {
        u8 byte = 0xFF;
        // A peek leaves the byte in the queue; a guest read takes it off. An empty queue reads as
        // FFh.
        if (output_.Peek(&byte, 1, !peek) != 1) byte = 0xFF;
        *value = byte;
        return true;
    }
    case 0xC:
        // Bit 7 set means busy. During reset the port stays busy; with a command waiting for
        // arguments, or with nothing queued, it is ready. Bytes queued without a command read as
        // busy once and are then dropped, so the next read gives 7Fh.
        if (d_.resetHigh) {
            *value = 0xFF;
        } else if (d_.pendingCommand >= 0 || input_.GetSize() == 0) {
            *value = 0x7F;
        } else {
            *value = 0xFF;
            if (!peek) input_.Discard(-1);
        }
        return true;
    case 0xE:
        *value = output_.GetSize() > 0 ? 0xFF : 0x7F;
        return true;
    default:
        return false;
    }
}

void CSoundBlaster::WritePort(u32 offset, u8 value) {
    switch (offset) {
    case 0x6:
        WriteReset((value & 1) != 0);
        break;
    case 0x8:
        if (portSpace) portSpace->WriteByte(fmBase_, value);
        break;
    case 0x9:
        if (portSpace) portSpace->WriteByte(fmBase_ + 1, value);
        break;
    case 0xC:
        WriteCommand(value);
        break;
    default:
        break;
    }
}

// Acts on edges only; repeating the same level does nothing. The rising edge clears queues and
// command state and stops the stream, and the falling edge queues AAh, so a guest writes 1, then
// 0, then reads AAh. Sample rate, block size and test register survive.
void CSoundBlaster::WriteReset(bool high) {
    if (high == (d_.resetHigh != 0)) return;
    if (high) {
        input_.Discard(-1);
        output_.Discard(-1);
        d_.speakerOn = 0;
        d_.autoInit = 0;
        // A command cut short by the reset is dropped with its arguments.
        d_.pendingCommand = -1;
        d_.argumentsDue = 0;
        if (dmaChannel_) dmaChannel_->StopStream();
        SetIrqLevel(false, false, false);
    } else {
        Answer(0xAA);
    }
    d_.resetHigh = high ? 1 : 0;
}

void CSoundBlaster::Answer(u8 value) {
    // Answers beyond the limit are dropped; those already queued stay.
    if (output_.GetSize() < kOutputLimit) output_.Push(&value, 1);
}

// Commands without arguments run at once and never enter the queue. For 48h FFh 07h, the first
// byte sets two arguments due and is queued, FFh leaves one due, and 07h leaves none: the command
// byte is discarded and Execute takes FFh and 07h from the queue, giving a block size of 2048.
// Bytes are ignored during reset and when the queue is full.
void CSoundBlaster::WriteCommand(u8 value) {
    if (d_.resetHigh || input_.GetSize() > kInputLimit - 1) return;
    if (d_.pendingCommand >= 0) {
        --d_.argumentsDue;
        input_.Push(&value, 1);
        if (d_.argumentsDue > 0) return;
        const u8 command = static_cast<u8>(d_.pendingCommand);
        d_.pendingCommand = -1;
        d_.argumentsDue = 0;
        input_.Discard(1);
        Execute(command);
        return;
    }
    const i32 arguments = ArgumentCount(value);
    if (arguments == 0) {
        Execute(value);
        return;
    }
    d_.argumentsDue = arguments;
    d_.pendingCommand = value;
    input_.Push(&value, 1);
}

void CSoundBlaster::Execute(u8 command) {
    u8 args[2] = {0, 0};
    const i32 count = ArgumentCount(command);
    if (count > 0) input_.Peek(args, count, true);
    // Lengths are sent low byte first and one less than meant. The sum is 32 bits wide so that
    // FFFFh becomes 65536 and not 0.
    const u32 word = static_cast<u32>(args[0] | (args[1] << 8)) + 1;
    switch (command) {
    case 0x14:
        d_.autoInit = 0;
        if (dmaChannel_) dmaChannel_->StartStream(static_cast<i32>(word), d_.sampleRate, true);
        break;
    case 0x1C:
        if (dmaChannel_) dmaChannel_->StartStream(static_cast<i32>(d_.blockSize), d_.sampleRate, false);
        d_.autoInit = 1;
        break;
    case 0x40:
        if (args[0] != d_.timeConstant) {
            // The divisor is at least 256, as the argument is at most 255. Constant 0 gives 3906
            // Hz and 211 gives 22222 Hz. The new rate is used by the next 14h or 1Ch; a stream
            // already started is not told.
            d_.sampleRate = 256000000 / (65536 - 256 * args[0]);
            d_.timeConstant = args[0];
        }
        break;
    case 0x48:
        d_.blockSize = word;
        break;
    case 0x80:
    case 0xF2:
        SetIrqLevel(true, false, true);
        break;
    case 0xD0:
        if (dmaChannel_) dmaChannel_->SetStreamPaused(true);
        break;
    case 0xD1:
        d_.speakerOn = 1;
        break;
    case 0xD3:
        d_.speakerOn = 0;
        break;
    case 0xD4:
        if (dmaChannel_) dmaChannel_->SetStreamPaused(false);
        break;
    case 0xE0:
        // The answer is the argument's complement, so C6h comes back as 39h.
        Answer(static_cast<u8>(~args[0]));
        break;
    case 0xE1:
        // Major version first, then minor; it must agree with the 2.01 in the identification text.
        Answer(0x02);
        Answer(0x01);
        break;
    case 0xE3:
        for (int i = 0; i < kIdentificationLength; ++i)
            Answer(static_cast<u8>(kStoredIdentification[static_cast<size_t>(i)] + static_cast<u8>(~i)));
        break;
    case 0xE4:
        d_.testRegister = args[0];
        break;
    case 0xE8:
        Answer(d_.testRegister);
        break;
    default:
        break;
    }
}

// ---- DMA and sound

bool CSoundBlaster::OnDmaStep(void* context, i32, i32, bool, bool ended, i32) {
    // The context is the plain pointer Start passed to AttachSampleRing, so it is cast back
    // directly, without the step through CDevice that Self makes.
    CSoundBlaster* card = static_cast<CSoundBlaster*>(context);
    if (!ended) return true;
    card->SetIrqLevel(true, false, false);
    // At the end of a block the result is true for a stream begun with 1Ch and false for one begun
    // with 14h.
    return card->d_.autoInit != 0;
}

bool CSoundBlaster::OnSoundEvent(CEmuObject* owner, void* block, int count, int rangeMin, int rangeMax,
                                 int blocksPerSecond, u64*) {
    CSoundBlaster* card = Self(static_cast<CDevice*>(owner));
    // Render must come first: it fills the block kept from the previous event, which
    // SetPendingBlock then replaces. Sound therefore comes one period late, and that period is the
    // time the DMA has to fill the ring.
    card->Render();
    card->SetPendingBlock(static_cast<i32*>(block), count, rangeMin, rangeMax, blocksPerSecond);
    return true;
}

void CSoundBlaster::SetPendingBlock(i32* block, i32 count, i32 rangeMin, i32 rangeMax, i32 blocksPerSecond) {
    pendingBlock_ = block;
    pendingCount_ = std::max(0, count);
    rangeMin_ = rangeMin;
    rangeMax_ = rangeMax;
    blocksPerSecond_ = blocksPerSecond;
}

// Maps sample bytes linearly onto the host's range, whichever end is given first. For -32768 to
// 32767, byte 0 gives -32768, 128 gives 128 and 255 gives 32767. The span is computed in double,
// as it could overflow 32 bits. The last sample is reset because it is a level of the old range.
void CSoundBlaster::BuildLevelTable(i32 rangeMin, i32 rangeMax) {
    if (rangeMin == tableMin_ && rangeMax == tableMax_) return;
    tableMin_ = rangeMin;
    tableMax_ = rangeMax;
    lastSample_ = 127;
    const i32 lo = std::min(rangeMin, rangeMax);
    const i32 hi = std::max(rangeMin, rangeMax);
    for (int i = 0; i < 256; ++i)
        levelTable_[i] =
            lo + static_cast<i32>(std::floor(static_cast<double>(i) * (static_cast<double>(hi) - lo) / 255.0 + 0.5));
}

// Without a block (no output wants the samples) the period's entries are
// taken from the ring as with one, and no sample is made.
void CSoundBlaster::Render() {
    if (pendingCount_ <= 0 || blocksPerSecond_ <= 0) return;
    ++renderDepth_;
    BuildLevelTable(rangeMin_, rangeMax_);
    i32 remaining = pendingCount_;
    i32* out = pendingBlock_;
    const double outRate = static_cast<double>(pendingCount_) * blocksPerSecond_;
    const bool audible = enableSound && d_.speakerOn;
    DmaSampleRing& ring = ring_;
    i32 pos = ring.readIndex >= 0 && ring.readIndex < DmaSampleRing::kEntries ? ring.readIndex : 0;
    // An entry of rate 0 ends the period as a time mark does.
    bool markTaken = false;
    while (Valid(ring, pos) && remaining > 0) {
        const i32 r = Rate(ring, pos);
        if (r == 0) break;
        --remaining;  // left to the stream, which repeats the sample before it
        // The number of ring entries the remaining output needs, rounded up. For 480 samples at
        // 100 blocks a second, outRate is 48000 and 479 remain; at 22222 Hz this is 221.76, so 222
        // entries are taken. They are worth 480 samples, which are then cut to 479.
        const i32 k = std::max(1, static_cast<i32>(std::ceil(remaining / outRate * r)));
        // The run: up to k valid entries of rate r, ending at the ring's end.
        const i32 first = pos;
        i32 taken = 0;
        while (taken < k && Valid(ring, pos) && Rate(ring, pos) == r) {
            ring.records[4 * pos] = 0;
            ++taken;
            if (++pos == DmaSampleRing::kEntries) {
                pos = 0;
                break;
            }
        }
        i32 n = static_cast<i32>(std::floor(taken * outRate / r + 0.5));
        n = std::min(n, remaining);
        // Happens when the last sample was just set aside, or when the few entries taken last less
        // than half an output sample. They stay consumed, and the loop still ends because
        // remaining falls on each pass.
        if (n <= 0) continue;
        if (!out) {
            // Where the last sample made would have come from.
            const i32 used = static_cast<i32>(std::floor(static_cast<double>(n - 1) / n * (taken - 1) + 0.5));
            // Same rule as in the audible branch below, so the ring moves on equally whether or
            // not a block is there to fill.
            if (audible && used < taken - 1) {
                pos = pos == 0 ? DmaSampleRing::kEntries - 1 : pos - 1;
                ring.records[4 * pos] = 1;
            }
        } else if (!audible) {
            std::fill(out, out + n, lastSample_);
        } else {
            i32 used = 0;
            for (i32 j = 0; j < n; ++j) {
                // Spreads n outputs over the taken entries by nearest position; the first output
                // always uses the first entry.
                used = static_cast<i32>(std::floor(static_cast<double>(j) / n * (taken - 1) + 0.5));
                i32 at = first + used;
                if (at >= DmaSampleRing::kEntries) at -= DmaSampleRing::kEntries;
                out[j] = levelTable_[Data(ring, at)];
            }
            lastSample_ = out[n - 1];
            // The last entry was taken but not heard, so it is made valid again for the next run.
            // With 10 entries at 44100 Hz and 4 outputs at 16000 Hz, the last output uses entry 7
            // of 0 to 9, and entry 9 goes back. The step back wraps, since a run that reached the
            // ring's end left pos at 0.
            if (used < taken - 1) {
                pos = pos == 0 ? DmaSampleRing::kEntries - 1 : pos - 1;
                ring.records[4 * pos] = 1;
            }
        }
        if (out) out += n;
        remaining -= n;
    }
    // When the ring runs short, the last level is held, which avoids a jump to another level.
    if (remaining > 0 && out) std::fill(out, out + remaining, lastSample_);
    // Skip what is left of the period up to its mark; the whole ring at most.
    for (i32 i = 0; i < DmaSampleRing::kEntries && !markTaken; ++i) {
        // An empty entry counts as a mark too. The mark itself is cleared and stepped over, so the
        // next period starts reading just behind it.
        const bool mark = !Valid(ring, pos) || Rate(ring, pos) == 0;
        ring.records[4 * pos] = 0;
        if (++pos == DmaSampleRing::kEntries) pos = 0;
        markTaken = mark;
    }
    ring.readIndex = pos;
    --renderDepth_;
}

// ---- state

bool CSoundBlaster::SaveState(common::CStateArchive* archive) {
    if (!CDevice::SaveState(archive)) return false;
    const fields::QueueView queues[2] = {View(input_), View(output_)};
    if ((queues[0].size && !queues[0].data) || (queues[1].size && !queues[1].data)) return false;
    return fields::Save(archive, kFields, &d_, queues);
}

bool CSoundBlaster::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    // Fields and queues are read into copies, so a bad archive leaves the card's own registers and
    // queues as they were.
    Dsp loaded = d_;
    std::vector<u8> staged[2];
    const i64 limits[2] = {kInputLimit, kOutputLimit};
    if (!fields::Load(archive, kFields, &loaded, staged, limits, this)) return false;
    const char* bad = nullptr;
    // Command and argument count must fit each other: -1 goes with 0 due, and 48h with 1 or 2.
    // Otherwise WriteCommand would count down from a wrong number and run the command at the wrong
    // byte.
    if (loaded.pendingCommand == -1) {
        if (loaded.argumentsDue != 0) bad = "ITDO";
    } else if (loaded.pendingCommand < 0 || loaded.pendingCommand > 0xFF ||
               ArgumentCount(loaded.pendingCommand) == 0) {
        bad = "ICMD";
    } else if (loaded.argumentsDue < 1 || loaded.argumentsDue > ArgumentCount(loaded.pendingCommand)) {
        bad = "ITDO";
    }
    // Rate 0 is refused because Render takes a ring entry of rate 0 as the end of a period.
    if (!bad && (loaded.sampleRate < 1 || loaded.sampleRate > kMaxSampleRate)) bad = "DMAF";
    if (!bad && loaded.blockSize > kMaxBlockSize) bad = "DMAB";
    if (bad) {
        PrintError("[ERROR] Device \"%s\" state: field \"%s\" is out of range", GetName().c_str(), bad);
        return false;
    }
    d_ = loaded;
    input_.Discard(-1);
    output_.Discard(-1);
    if (!staged[0].empty()) input_.Push(staged[0].data(), static_cast<i64>(staged[0].size()));
    if (!staged[1].empty()) output_.Push(staged[1].data(), static_cast<i64>(staged[1].size()));
    // Any block held from before the load is forgotten, so Render does nothing until a sound event
    // brings a new one.
    pendingBlock_ = nullptr;
    pendingCount_ = 0;
    return true;
}

bool CSoundBlaster::ListRegisters(common::CStringListBase* list, bool, int) {
    const fields::QueueView queues[2] = {View(input_), View(output_)};
    fields::Dump(kFields, &d_, queues, list);
    return true;
}

}  // namespace emu
