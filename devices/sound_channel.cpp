/*
 * Turns timestamped register changes into blocks of samples, one stream for each channel.
 * PushCommand appends a record to the write queue, and the next sound event makes Render swap the
 * two queues, replay the filled one through MixHook and let GenerateSamples fill the gaps between
 * records. An event renders the block kept from the event before it, so output runs one block
 * behind the emulated machine. A device lends its channels pointers to its sound switch and rate
 * index, and the square wave supplies a generator whose setters queue their registers. Start must
 * succeed before commands are queued, and Stop drops whatever is left.
 */
#include "devices/sound_channel.h"

#include <algorithm>
#include <cstring>

#include "foundation/menu.h"
#include "foundation/settings.h"
#include "foundation/state_archive.h"
#include "foundation/strings.h"
#include "framework/bus_clock.h"
#include "framework/computer_interface.h"
#include "framework/cpu_interface.h"
#include "framework/device_menu.h"

namespace emu {

namespace {

using CS = CSoundChannel::State;
using W = CSquareWaveChannel::Wave;

// The queue bytes live outside State, so Save and Dump get them as a separate array of views,
// ordered like queues_. The last value of a field is its reset value, which is why Start has to
// carry baseRate across a reset.
const fields::Field kChannelFields[] = {
    ZAN_SECTION_BEGIN("_SNDCH"),
    ZAN_VERSION(),
    ZAN_FIELD(CS, "BFRQ", I32, baseRate, 1),
    ZAN_FIELD(CS, "BFID", I32, writeQueue, 0),
    ZAN_QUEUE("BFS0", I32, 0, "BFD0"),
    ZAN_QUEUE("BFS1", I32, 1, "BFD1"),
    ZAN_FIELD(CS, "CSTR", U64, lastTime, 0),
    ZAN_FIELD(CS, "CLSP", U64, lastEventTime, 0),
    ZAN_FIELD(CS, "CLSC", U64, lastDelta, CSoundChannel::kNoDelta),
    ZAN_FIELD(CS, "BCHN", Bool, changesPending, 0),
    ZAN_SECTION_END("_SNDCH"),
};

const fields::Field kWaveFields[] = {
    ZAN_SECTION_BEGIN("_SQSNDCH"),
    ZAN_VERSION(),
    ZAN_FIELD(W, "CDTN", I32, tone, 0),
    ZAN_FIELD(W, "CDVL", I32, volume, 0),
    ZAN_FIELD(W, "CDTT", I32, toneParameter, 0),
    ZAN_FIELD(W, "CDVT", I32, volumeParameter, 0),
    ZAN_FIELD(W, "TDVA", I32, toneSpare, 0),
    ZAN_FIELD(W, "TDCN", I32, halfPeriod, 0),
    ZAN_FIELD(W, "TDTO", I32, left, 0),
    ZAN_FIELD(W, "TDVL", I32, phase, 0),
    ZAN_FIELD(W, "VDVA", I32, volumeSpare, 0),
    ZAN_FIELD(W, "VDL0", I32, level0, 0),
    ZAN_FIELD(W, "VDL1", I32, level1, 0),
    ZAN_SECTION_END("_SQSNDCH"),
};

// Offset 0 and the size of one i32 fit because SaveState and LoadState pass the address of a lone
// i32 and not of a struct.
const fields::Field kDeviceFields[] = {
    ZAN_SECTION_BEGIN("_SNDD"),
    ZAN_VERSION(),
    fields::Field{"BFRQ", fields::Kind::I32, 0, sizeof(i32), 1},
    ZAN_SECTION_END("_SNDD"),
};

// Indexed by "SoundFreq". The menu texts in BuildMenu follow the same order, so the two lists must
// change together.
constexpr i32 kRates[4] = {48000, 44100, 22050, 16000};

fields::QueueView View(common::CRingBufferStream& queue) {
    return {queue.GetSize() ? queue.GetBuffer() : nullptr, static_cast<u64>(queue.GetSize())};
}

// A record header as it lies in a queue.
struct Header {
    u64 time;
    u32 length;
    u32 extra;
};

// Copies field by field because payloads may have any length, so a header can start at an
// unaligned address. The offsets 0, 8 and 12 must match those PushCommand writes.
Header ReadHeader(const u8* at) {
    Header h{};
    std::memcpy(&h.time, at, 8);
    std::memcpy(&h.length, at + 8, 4);
    std::memcpy(&h.extra, at + 12, 4);
    return h;
}

// Scoped hold of a counted lock.
class CHold {
public:
    explicit CHold(CCountedLock& lock) : lock_(lock) { lock_.Enter(); }
    ~CHold() { lock_.Leave(); }
    CHold(const CHold&) = delete;
    CHold& operator=(const CHold&) = delete;

private:
    CCountedLock& lock_;
};

}  // namespace

// ---- channel ------------------------------------------------------------------

CSoundChannel::CSoundChannel() {
    SetName("SNDCH");
    SetCaption("Sound Channel");
    fields::Reset(kChannelFields, &s_);
    queues_[0].Create(0);
    queues_[1].Create(0);
}

CSoundChannel::~CSoundChannel() = default;

// There is no lower bound: 0 or a negative count also gives 8. Start passes the width to the
// stream, so it cannot change while the channel runs.
bool CSoundChannel::SetSampleBits(i32 bits) {
    if (started || bits > 16) return false;
    sampleBits_ = bits <= 8 ? 8 : 16;
    return true;
}

void CSoundChannel::NotifyMixParams(i32, i32) {}

bool CSoundChannel::GetSourceRate(i32*, i32*) { return false; }

// Keeps the pointers, not the values, so a later change of the device's switch or rate index is
// seen without attaching again; both targets must outlive their use here. A null switch falls back
// to the channel's own flag, and a base rate of 0 or less leaves the present one.
void CSoundChannel::AttachToDevice(bool* enable, i32* rateIndex, i32 baseRate) {
    enable_ = enable ? enable : &ownEnable_;
    rateIndex_ = rateIndex;
    if (baseRate > 0) s_.baseRate = baseRate;
}

u64 CSoundChannel::Now() {
    CCpuInterface* cpu = computer ? computer->GetMainCpu() : nullptr;
    return cpu ? cpu->GetCycleCount() : 0;
}

u64 CSoundChannel::CpuFrequency() {
    CCpuInterface* cpu = computer ? computer->GetMainCpu() : nullptr;
    return cpu ? cpu->GetFrequency() : 0;
}

// An index outside 0-3 counts as 0. With index 0 and a source range of 8000-32000 Hz, 48000 is
// clamped to 32000.
i32 CSoundChannel::OutputRate() {
    i32 rate = kDefaultRate;
    if (rateIndex_) rate = *rateIndex_ >= 0 && *rateIndex_ < 4 ? kRates[*rateIndex_] : kRates[0];
    i32 low = 16000;
    i32 high = 48000;
    // A subclass may have written to low and high before returning false, so both are set again.
    // The check also keeps low <= high, which std::clamp requires.
    if (!GetSourceRate(&low, &high) || low < 1 || high < low) {
        low = 16000;
        high = 48000;
    }
    return std::clamp(rate, low, high);
}

// The record is stamped with the cycle count at the time of the call, which later decides its
// sample position. With a 16-byte payload a record takes 32 bytes, so the default limit of 1048576
// bytes holds 32768 of them between two renders.
bool CSoundChannel::PushCommand(const void* payload, i32 length, u32 extra) {
    if (stopped_) return true;
    if (length < 0 || (length > 0 && !payload)) return false;
    CHold hold(queueLock_);
    common::CRingBufferStream& queue = queues_[s_.writeQueue & 1];
    u8 header[kRecordHeader];
    const u64 now = Now();
    const u32 size = static_cast<u32>(length);
    std::memcpy(header, &now, 8);
    std::memcpy(header + 8, &size, 4);
    std::memcpy(header + 12, &extra, 4);
    bool ok = queue.GetSize() + kRecordHeader <= queueLimit_ && queue.Push(header, kRecordHeader) == kRecordHeader;
    if (ok && length > 0) ok = queue.GetSize() + length <= queueLimit_ && queue.Push(payload, length) == length;
    // The header may already be in the queue when the payload fails. A header without its payload
    // would make the replay read later bytes as the wrong fields, so the whole queue is emptied.
    if (!ok) {
        queue.Discard(-1);
        return false;
    }
    s_.changesPending = 1;
    return true;
}

bool CSoundChannel::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    if (registry) registry->BindBool(common::CNarrowString("EnableChannel"), &enableChannel_);
    return CDevice::RegisterSettings(registry, onlyEnabled);
}

bool CSoundChannel::Start(int* value) {
    if (!CDevice::Start(value)) return false;
    if (sampleBits_ < 8) sampleBits_ = 8;
    // The base rate was set by the device before the start and LoadState compares against it, so
    // it must survive the reset.
    const i32 baseRate = s_.baseRate;
    fields::Reset(kChannelFields, &s_);
    s_.baseRate = baseRate;
    queues_[0].Create(1024);
    queues_[1].Create(1024);
    block_ = nullptr;
    blockCount_ = rangeMin_ = rangeMax_ = blocksPerSecond_ = 0;
    lastRangeMin_ = lastRangeMax_ = 0;
    if (!busClock || !busClock->RegisterEventKind1("SoundEvent", &OnSoundEvent, this) ||
        !busClock->AddSoundStream(OutputRate(), static_cast<i8>(sampleBits_), &OnSoundEvent, this, "SoundEvent",
                                  0)) {
        // The host output's reason, when it gave one.
        const CSoundOutput* output = busClock ? busClock->GetSoundOutput() : nullptr;
        const char* why = output ? output->GetOpenError() : "";
        ReportError("[ERROR] Device \"%s\": the sound stream cannot be opened%s%s", GetName().c_str(),
                    *why ? ": " : "", why);
        return false;
    }
    // Cleared only once the stream is open; after a failed start PushCommand still accepts
    // commands without queuing them.
    stopped_ = false;
    return true;
}

// The flag is set first so that PushCommand and Render return early from here on. The render lock
// is taken before the queue lock, the same order as in a sound event that swaps queues.
void CSoundChannel::Stop() {
    stopped_ = true;
    {
        CHold render(renderLock_);
        CHold queue(queueLock_);
        queues_[0].Release();
        queues_[1].Release();
        block_ = nullptr;
        blockCount_ = 0;
    }
    CDevice::Stop();
}

// Renders the kept block before storing the new one, because the new block's period has only
// begun. The first event after Start finds no kept block and renders nothing. 882 slots at 50
// blocks per second give Render a rate of 44100.
bool CSoundChannel::OnSoundEvent(CEmuObject* owner, void* block, int count, int rangeMin, int rangeMax,
                                 int blocksPerSecond, u64*) {
    auto* channel = static_cast<CSoundChannel*>(static_cast<CDevice*>(owner));
    CHold hold(channel->renderLock_);
    channel->Render(static_cast<u32>(std::max(0, count) * std::max(0, blocksPerSecond)));
    channel->block_ = static_cast<i32*>(block);
    channel->blockCount_ = std::max(0, count);
    channel->rangeMin_ = rangeMin;
    channel->rangeMax_ = rangeMax;
    channel->blocksPerSecond_ = blocksPerSecond;
    return true;
}

// Spreads the cycles from lastTime to now evenly over the block. Without a kept block it returns
// before touching the queues or lastTime, so pending records wait for a later call.
void CSoundChannel::Render(u32 samplesPerSecond) {
    if (stopped_ || blockCount_ <= 0) return;
    u64 start = s_.lastTime;
    u64 now = 0;
    u64 frequency = 0;
    // The swap makes the filled queue the one to read and empties the other for new records, so a
    // command pushed during the replay does not disturb the bytes being read. Without pending
    // changes the read queue is normally still empty from the last render, and the whole block
    // comes from the current state.
    if (s_.changesPending) {
        CHold hold(queueLock_);
        s_.changesPending = 0;
        s_.writeQueue = (s_.writeQueue & 1) ^ 1;
        queues_[s_.writeQueue].Discard(-1);
        now = Now();
        frequency = CpuFrequency();
    } else {
        now = Now();
        frequency = CpuFrequency();
    }
    // Runs before the first record so that a subclass can adapt its levels to the new range before
    // samples are made.
    if (rangeMin_ != lastRangeMin_ || rangeMax_ != lastRangeMax_) {
        lastRangeMin_ = rangeMin_;
        lastRangeMax_ = rangeMax_;
        NotifyMixParams(rangeMin_, rangeMax_);
        MixHook(nullptr, nullptr, now, now, frequency, samplesPerSecond);
    }
    common::CRingBufferStream& queue = queues_[(s_.writeQueue & 1) ^ 1];
    const i64 size = queue.GetSize();
    const u8* data = size > 0 ? queue.GetBuffer() : nullptr;
    // A record is taken when its header and its whole payload lie in the
    // bytes left; the first that does not ends the replay.
    auto fits = [&](i64 at) {
        if (!data || size - at < kRecordHeader) return false;
        return static_cast<i64>(ReadHeader(data + at).length) <= size - at - kRecordHeader;
    };
    i64 at = 0;
    bool have = fits(at);
    Header current{};
    if (have) {
        current = ReadHeader(data);
        // A record older than the period's start moves the start back; otherwise the unsigned
        // offset below would wrap to a huge value.
        if (current.time < start) start = current.time;
        s_.lastEventTime = current.time;
    }
    // Slots per cycle. An empty period gives 0, which also avoids dividing by zero.
    const double ratio = now > start ? static_cast<double>(blockCount_) / static_cast<double>(now - start) : 0.0;
    i32 produced = 0;
    // Offsets are compared within this period only.
    s_.lastDelta = kNoDelta;
    i32* out = block_;
    while (have) {
        const i64 next = at + kRecordHeader + current.length;
        bool haveNext = fits(next);
        Header following{};
        if (haveNext) {
            following = ReadHeader(data + next);
            // Times must not run backwards: an older record ends the replay, and it and those
            // after it are dropped with the queue.
            if (following.time < s_.lastEventTime)
                haveNext = false;
            else
                s_.lastEventTime = following.time;
        }
        const u64 delta = current.time - start;
        // Records with the same time are applied back to back with no samples between them.
        if (delta != s_.lastDelta) {
            // Samples up to the record's position are made with the old state, before MixHook
            // applies the record. For 882 slots over 1000000 cycles, a record at offset 250000
            // gives 220.5, so 220 samples come first.
            const double target = std::min(static_cast<double>(delta) * ratio, static_cast<double>(blockCount_));
            // Each new offset gets at least one sample while there is room, so a short change is
            // not lost. After the record at 250000, one at 250100 also maps to slot 220, yet one
            // sample is made and produced becomes 221.
            i32 n = std::max(static_cast<i32>(target) - produced, 1);
            if (produced + n > blockCount_) n = blockCount_ - produced;
            if (n > 0) {
                GenerateSamples(out, n);
                if (out) out += n;
                produced += n;
            }
            s_.lastDelta = delta;
        }
        MixHook(data + at + kRecordHeader, haveNext ? data + next + kRecordHeader : nullptr, current.time,
                haveNext ? following.time : now, frequency, samplesPerSecond);
        have = haveNext;
        at = next;
        current = following;
    }
    // The state after the last record holds to the end of the block.
    if (produced < blockCount_) GenerateSamples(out, blockCount_ - produced);
    s_.lastTime = s_.lastEventTime = now;
    queue.Discard(-1);
}

bool CSoundChannel::SaveState(common::CStateArchive* archive) {
    if (!CDevice::SaveState(archive)) return false;
    const fields::QueueView queues[2] = {View(queues_[0]), View(queues_[1])};
    if ((queues[0].size && !queues[0].data) || (queues[1].size && !queues[1].data)) return false;
    return fields::Save(archive, kChannelFields, &s_, queues);
}

// Everything is read into copies and checked before the live queues are touched, and s_ is
// replaced last. The kept block is forgotten, so rendering resumes only after the next sound event
// has delivered one.
bool CSoundChannel::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    State loaded = s_;
    std::vector<u8> staged[2];
    const i64 limits[2] = {queueLimit_, queueLimit_};
    if (!fields::Load(archive, kChannelFields, &loaded, staged, limits, this)) return false;
    if (loaded.baseRate != s_.baseRate) {
        PrintError("[ERROR] Device \"%s\" state: field \"BFRQ\" %d differs from the channel's %d", GetName().c_str(),
                   loaded.baseRate, s_.baseRate);
        return false;
    }
    if (loaded.writeQueue != 0 && loaded.writeQueue != 1) {
        PrintError("[ERROR] Device \"%s\" state: field \"BFID\" is out of range", GetName().c_str());
        return false;
    }
    CHold hold(queueLock_);
    for (int i = 0; i < 2; ++i) {
        queues_[i].Discard(-1);
        const i64 n = static_cast<i64>(staged[i].size());
        if (n > 0 && queues_[i].Push(staged[i].data(), n) != n) {
            queues_[i].Discard(-1);
            PrintError("[ERROR] Device \"%s\" state: queue %d cannot be refilled", GetName().c_str(), i);
            return false;
        }
    }
    s_ = loaded;
    block_ = nullptr;
    blockCount_ = 0;
    return true;
}

bool CSoundChannel::ListRegisters(common::CStringListBase* list, bool, int) {
    const fields::QueueView queues[2] = {View(queues_[0]), View(queues_[1])};
    fields::Dump(kChannelFields, &s_, queues, list);
    return true;
}

// ---- device -------------------------------------------------------------------

CSoundDevice::CSoundDevice() {
    SetName("SND");
    SetCaption("Sound Device");
}

CSoundDevice::~CSoundDevice() = default;

bool CSoundDevice::GetNativeRate(i32*, i32*) { return false; }

// Device and channels must hold the same rate, because each compares its own copy when a state is
// loaded.
bool CSoundDevice::SetSampleRate(i32 rate) {
    if (rate < 1) return false;
    for (CSoundChannel* channel : channels_) channel->SetBaseRate(rate);
    baseRate_ = rate;
    return true;
}

void CSoundDevice::AddChannel(CSoundChannel* channel, const char* name, const char* identifier) {
    if (started || !channel) return;
    // Counted before the insertion, so numbering starts at 0: a device with the id "SND" names its
    // first channel "SND_CH0".
    const i32 number = static_cast<i32>(channels_.size());
    common::CNarrowString caption;
    common::CNarrowString id;
    if (name)
        caption.Assign(name);
    else
        caption.Format("%s CH%d", GetCaption().c_str(), number);
    if (identifier)
        id.Assign(identifier);
    else
        id.Format("%s_CH%d", GetName().c_str(), number);
    if (!AddChild(channel, id.c_str(), caption.c_str())) {
        // There is no result to return, so the failure is remembered here and Start reports it.
        addFailed_ = true;
        delete channel;
        return;
    }
    channel->AttachToDevice(&enableSound, &soundFreq, baseRate_);
    channels_.push_back(channel);
}

bool CSoundDevice::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    if (registry) {
        registry->BindBool(common::CNarrowString("EnableSound"), &enableSound);
        registry->BindInt32(common::CNarrowString("SoundFreq"), &soundFreq);
    }
    return CDevice::RegisterSettings(registry, onlyEnabled);
}

__attribute__((no_sanitize("vptr"))) void CSoundDevice::BuildMenu(common::CMenuItem* menu, int kind) {
    CDevice::BuildMenu(menu, kind);
    if (!menu || kind != kMenuSound) return;
    common::CMenuItemBase* sub = menu->AddItem(common::CWideString(GetCaption()));
    if (!sub) return;
    // The menu items take u8 and u32 pointers to these settings, so the casts hold only while the
    // sizes match.
    static_assert(sizeof(bool) == 1 && sizeof(i32) == 4);
    sub->AddCheckItem(common::CWideString("Enable Sound"), reinterpret_cast<u8*>(&enableSound), 1);
    i32 low = 16000;
    i32 high = 48000;
    if (!GetNativeRate(&low, &high)) {
        low = 16000;
        high = 48000;
    }
    const char* texts[4] = {"48000 Hz", "44100 Hz", "22050 Hz", "16000 Hz"};
    // The item's value is the index into kRates, not its position in the menu. If a device tops
    // out at 44100 Hz, the first item shown still stores 1.
    for (u32 i = 0; i < 4; ++i)
        if (kRates[i] >= low && kRates[i] <= high)
            sub->AddRadioItem(common::CWideString(texts[i]), reinterpret_cast<u32*>(&soundFreq), i, &started, 0);
    if (channels_.size() < 2) return;
    sub->AddSeparator();
    // At most five switches are added, with text ids 70 to 74; further channels get none.
    for (size_t n = 0; n < channels_.size() && n < 5; ++n)
        sub->AddCheckItemById(kEnableChannelText + static_cast<int>(n), channels_[n]->EnableChannelFlag(), 1,
                              reinterpret_cast<u8*>(&enableSound), 1);
}

bool CSoundDevice::ValidateSettings(bool onlyEnabled) {
    const bool ok = CDevice::ValidateSettings(onlyEnabled);
    if (soundFreq < 0 || soundFreq > 3) soundFreq = 0;
    return ok;
}

bool CSoundDevice::Start(int* value) {
    if (!CDevice::Start(value)) return false;
    if (addFailed_) {
        ReportError("[ERROR] Device \"%s\": a sound channel could not be added", GetName().c_str());
        return false;
    }
    return true;
}

bool CSoundDevice::SaveState(common::CStateArchive* archive) {
    return CDevice::SaveState(archive) && fields::Save(archive, kDeviceFields, &baseRate_, nullptr);
}

bool CSoundDevice::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    i32 loaded = baseRate_;
    if (!fields::Load(archive, kDeviceFields, &loaded, nullptr, nullptr, this)) return false;
    if (loaded != baseRate_) {
        PrintError("[ERROR] Device \"%s\" state: field \"BFRQ\" %d differs from the device's %d", GetName().c_str(),
                   loaded, baseRate_);
        return false;
    }
    return true;
}

// ---- square wave --------------------------------------------------------------

CSquareWaveChannel::CSquareWaveChannel() { fields::Reset(kWaveFields, &w_); }

CSquareWaveChannel::~CSquareWaveChannel() = default;

bool CSquareWaveChannel::Start(int* value) {
    if (!CSoundChannel::Start(value)) return false;
    fields::Reset(kWaveFields, &w_);
    return true;
}

// Writes runs of one level and carries left and phase over to the next block. With halfPeriod 3,
// left 2, phase 1 and six slots, it writes level1 twice, level0 three times and level1 once,
// ending with left 2 and phase 1. A disabled channel writes level0 but keeps counting, so it is
// still in step when enabled again.
void CSquareWaveChannel::GenerateSamples(i32* buffer, i32 count) {
    bool gate = IsOutputEnabled();
    if (w_.halfPeriod <= 0) {
        w_.left = count;
        gate = false;
    }
    while (count > 0) {
        // Right after a reset left is 0, so the first pass writes nothing and only loads the half
        // period and turns the phase.
        const i32 n = w_.left > 0 ? std::min(count, w_.left) : 0;
        const i32 value = gate && (w_.phase & 1) ? w_.level1 : w_.level0;
        if (buffer) {
            std::fill(buffer, buffer + n, value);
            buffer += n;
        }
        w_.left -= n;
        count -= n;
        if (w_.left <= 0) {
            // Loaded before the callback runs, so a callback that changes halfPeriod affects the
            // following half period; to alter the one now starting it must change left.
            w_.left = w_.halfPeriod;
            if (halfPeriodCallback_)
                halfPeriodCallback_(this, &w_.phase);
            else
                w_.phase ^= 1;
            // A half period of 0 or less left by the callback: silence for the rest.
            if (w_.left <= 0) {
                w_.left = count;
                gate = false;
            }
        }
    }
}

// Sends all four words each time, so a record can be replayed without knowing the ones before it.
void CSquareWaveChannel::PushWave() {
    const i32 payload[4] = {w_.tone, w_.volume, w_.toneParameter, w_.volumeParameter};
    PushCommand(payload, static_cast<i32>(sizeof(payload)), 0);
}

// The register changes at once, but the sound changes only when the record is replayed. The same
// tone with a new parameter is ignored unless forced. Clearing the parameter after the push keeps
// a later SetVolume record from carrying it again.
void CSquareWaveChannel::SetTone(i32 tone, i32 parameter, bool force) {
    if (w_.tone == tone && !force) return;
    w_.tone = tone;
    w_.toneParameter = parameter;
    PushWave();
    w_.toneParameter = 0;
}

void CSquareWaveChannel::SetVolume(i32 volume, i32 parameter, bool force) {
    if (w_.volume == volume && !force) return;
    w_.volume = volume;
    w_.volumeParameter = parameter;
    PushWave();
    w_.volumeParameter = 0;
}

bool CSquareWaveChannel::SaveState(common::CStateArchive* archive) {
    return CSoundChannel::SaveState(archive) && fields::Save(archive, kWaveFields, &w_, nullptr);
}

// Reads the sections in the order SaveState wrote them, and w_ changes only after its whole
// section has loaded.
bool CSquareWaveChannel::LoadState(common::CStateArchive* archive, void* context) {
    if (!CSoundChannel::LoadState(archive, context)) return false;
    Wave loaded = w_;
    if (!fields::Load(archive, kWaveFields, &loaded, nullptr, nullptr, this)) return false;
    w_ = loaded;
    return true;
}

bool CSquareWaveChannel::ListRegisters(common::CStringListBase* list, bool full, int reserved) {
    CSoundChannel::ListRegisters(list, full, reserved);
    fields::Dump(kWaveFields, &w_, nullptr, list);
    return true;
}

}  // namespace emu
