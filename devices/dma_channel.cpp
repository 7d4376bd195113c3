#include "devices/dma_channel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/little_endian.h"
#include "foundation/state_archive.h"
#include "foundation/strings.h"
#include "framework/computer_interface.h"
#include "framework/cpu_interface.h"
#include "framework/memory_map.h"

namespace emu {

namespace {

using S = CDmaChannel::State;

const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD(S, "PADR", U32, page, 0),
    ZAN_FIELD(S, "PMSK", U32, pageMask, 0x0F),
    ZAN_FIELD(S, "BOFS", U32, baseAddress, 0),
    ZAN_FIELD(S, "BCNT", U32, baseCount, 0),
    ZAN_FIELD(S, "COFS", U32, currentAddress, 0),
    ZAN_FIELD(S, "CCNT", U32, currentCount, 0),
    ZAN_FIELD(S, "TMOD", U8, transferType, 0),
    ZAN_FIELD(S, "WMOD", U8, mode, 0),
    ZAN_FIELD(S, "AINI", Bool, autoInit, 0),
    ZAN_FIELD(S, "ASTP", I32, addressStep, 1),
    ZAN_FIELD(S, "CIDX", U8, number, 0),
    ZAN_FIELD(S, "CPRI", U8, priority, 0),
    ZAN_FIELD(S, "CMSK", Bool, masked, 1),
    ZAN_FIELD(S, "SWRQ", Bool, softwareRequest, 0),
    ZAN_FIELD(S, "HWRQ", Bool, requestLine, 0),
    ZAN_FIELD(S, "RETC", Bool, terminalCount, 0),
    ZAN_QUEUE("TBSZ", U32, 0, "TBDT"),
    ZAN_FIELD(S, "TBPI", I32, ringTicks, 0),
    ZAN_FIELD(S, "TBPL", I32, ringTicksPerMark, static_cast<u64>(-1)),
    ZAN_FIELD(S, "TBPF", I32, ringMarksPerSecond, 0),
    ZAN_FIELD(S, "TSFR", I32, streamRate, 0),
    ZAN_FIELD(S, "TSCN", I32, streamRemaining, 0),
    ZAN_FIELD(S, "TSDN", I32, streamDone, 0),
    ZAN_FIELD(S, "TSOC", I32, streamBlock, 0),
    ZAN_FIELD(S, "TSCS", I32, streamTick, 0),
    ZAN_FIELD(S, "TSSP", I32, streamTicksPerSecond, 0),
    ZAN_FIELD(S, "TSAC", Bool, active, 0),
    ZAN_FIELD(S, "TSPA", Bool, paused, 0),
    ZAN_FIELD(S, "TSRA", Bool, singleCycle, 0),
    ZAN_FIELD(S, "TSFS", Double, step, 0),
    ZAN_FIELD(S, "TSFV", Double, accumulator, 0),
    ZAN_FIELD(S, "TREF", I32, eventFrequency, 0),
};

// Units one engine tick may move: far above any rate a device streams at,
// so that no loaded value makes a tick run long.
constexpr double kMaxUnitsPerTick = 65536.0;

// The ring as it is saved: records, write index, read index, little-endian.
std::vector<u8> RingImage(const DmaSampleRing& ring) {
    std::vector<u8> image(DmaSampleRing::kBytes);
    std::memcpy(image.data(), ring.records, sizeof(ring.records));
    common::PutLe32(image.data() + sizeof(ring.records), static_cast<u32>(ring.writeIndex));
    common::PutLe32(image.data() + sizeof(ring.records) + 4, static_cast<u32>(ring.readIndex));
    return image;
}

}  // namespace

CDmaChannel::CDmaChannel(int number, u8* flipFlop) : flipFlop_(flipFlop) {
    common::CNarrowString name;
    name.Format("DMC%d", number);
    SetName(name.c_str());
    fields::Reset(kFields, &s_);
    s_.number = static_cast<u8>(number);
    s_.priority = static_cast<u8>(number);
}

CDmaChannel::~CDmaChannel() = default;

bool CDmaChannel::Start(int* value) {
    if (!CDevice::Start(value)) return false;
    const u32 pageMask = s_.pageMask;
    const u8 number = s_.number;
    fields::Reset(kFields, &s_);
    s_.pageMask = pageMask;
    s_.number = number;
    s_.priority = number;
    ring_ = nullptr;
    callbackContext_ = nullptr;
    callback_ = nullptr;
    return true;
}

bool CDmaChannel::SaveState(common::CStateArchive* archive) {
    if (!CDevice::SaveState(archive)) return false;
    std::vector<u8> image;
    fields::QueueView ring;
    if (ring_) {
        image = RingImage(*ring_);
        ring = {image.data(), image.size()};
    }
    return fields::Save(archive, kFields, &s_, &ring);
}

bool CDmaChannel::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    State l = s_;
    std::vector<u8> staged[1];
    const i64 limit[1] = {DmaSampleRing::kBytes};
    if (!fields::Load(archive, kFields, &l, staged, limit, this)) return false;
    const char* bad = nullptr;
    const u8* image = staged[0].data();
    const u64 expected = ring_ ? DmaSampleRing::kBytes : 0;
    if (l.transferType > 3)
        bad = "TMOD";
    else if (l.mode > 3)
        bad = "WMOD";
    else if (l.addressStep != 1 && l.addressStep != -1)
        bad = "ASTP";
    else if (staged[0].size() != expected)
        bad = "TBSZ";
    else if (ring_ && (common::GetLe32(image + DmaSampleRing::kEntries * 4) >= DmaSampleRing::kEntries ||
                       common::GetLe32(image + DmaSampleRing::kEntries * 4 + 4) >= DmaSampleRing::kEntries))
        bad = "TBDT";
    else if (ring_ && l.ringMarksPerSecond < 1)
        bad = "TBPF";
    else if (!std::isfinite(l.step) || l.step < 0)
        bad = "TSFS";
    else if (!std::isfinite(l.accumulator) || l.accumulator < 0)
        bad = "TSFV";
    // A stream started before the engine's first tick waits with 0 ticks a
    // second for that tick to work out its step.
    else if (l.active && (l.streamTicksPerSecond < 0 || (l.streamTicksPerSecond == 0 && l.eventFrequency > 0)))
        bad = "TSSP";
    if (bad) {
        PrintError("[ERROR] Device \"%s\" state: field \"%s\" is out of range", GetName().c_str(), bad);
        return false;
    }
    s_ = l;
    if (ring_) {
        std::memcpy(ring_->records, image, sizeof(ring_->records));
        ring_->writeIndex = static_cast<i32>(common::GetLe32(image + sizeof(ring_->records)));
        ring_->readIndex = static_cast<i32>(common::GetLe32(image + sizeof(ring_->records) + 4));
    }
    return true;
}

bool CDmaChannel::ListRegisters(common::CStringListBase* list, bool, int) {
    const fields::QueueView ring = {nullptr, ring_ ? DmaSampleRing::kBytes : 0u};
    fields::Dump(kFields, &s_, &ring, list);
    return true;
}

bool CDmaChannel::AttachSampleRing(DmaSampleRing* ring, i32 marksPerSecond, void* context, StepCallback callback) {
    if (!ring || marksPerSecond < 1 || !started) return false;
    ring_ = ring;
    s_.ringTicks = 0;
    s_.ringMarksPerSecond = marksPerSecond;
    s_.ringTicksPerMark = -1;
    callbackContext_ = context;
    callback_ = callback;
    std::memset(ring, 0, sizeof(*ring));
    return true;
}

bool CDmaChannel::StartStream(i32 blockLength, i32 rate, bool singleCycle) {
    if (blockLength < 1) return false;
    s_.streamBlock = s_.streamRemaining = blockLength;
    s_.streamRate = rate;
    s_.streamDone = s_.streamTick = 0;
    s_.paused = 0;
    s_.active = 1;
    s_.singleCycle = singleCycle ? 1 : 0;
    s_.accumulator = 0;
    s_.streamTicksPerSecond = s_.eventFrequency;
    s_.step = s_.eventFrequency > 0 ? static_cast<double>(rate) / s_.eventFrequency : 0.0;
    return true;
}

// ---- registers

void CDmaChannel::WriteAddress(u8 value) {
    if (*flipFlop_ == 0) {
        s_.baseAddress = static_cast<u16>((s_.baseAddress & 0xFF00) | value);
        s_.currentAddress = static_cast<u16>((s_.currentAddress & 0xFF00) | value);
    } else {
        s_.baseAddress = static_cast<u16>((s_.baseAddress & 0x00FF) | (value << 8));
        s_.currentAddress = static_cast<u16>((s_.currentAddress & 0x00FF) | (value << 8));
    }
    *flipFlop_ ^= 1;
}

void CDmaChannel::WriteCount(u8 value) {
    if (*flipFlop_ == 0) {
        s_.baseCount = static_cast<u16>((s_.baseCount & 0xFF00) | value);
        s_.currentCount = static_cast<u16>((s_.currentCount & 0xFF00) | value);
    } else {
        s_.baseCount = static_cast<u16>((s_.baseCount & 0x00FF) | (value << 8));
        s_.currentCount = static_cast<u16>((s_.currentCount & 0x00FF) | (value << 8));
    }
    *flipFlop_ ^= 1;
}

u8 CDmaChannel::ReadCurrentAddress() {
    *flipFlop_ ^= 1;
    return *flipFlop_ ? static_cast<u8>(s_.currentAddress) : static_cast<u8>(s_.currentAddress >> 8);
}

u8 CDmaChannel::ReadCurrentCount() {
    *flipFlop_ ^= 1;
    return *flipFlop_ ? static_cast<u8>(s_.currentCount) : static_cast<u8>(s_.currentCount >> 8);
}

void CDmaChannel::WriteMode(u8 value) {
    s_.transferType = (value >> 2) & 3;
    s_.autoInit = (value >> 4) & 1;
    s_.addressStep = (value & 0x20) ? -1 : 1;
    s_.mode = (value >> 6) & 3;
}

void CDmaChannel::WriteRequest(bool request) {
    if (request && !s_.softwareRequest) s_.terminalCount = 0;
    s_.softwareRequest = request ? 1 : 0;
}

void CDmaChannel::MasterClear() {
    s_.softwareRequest = 0;
    s_.requestLine = 0;
    s_.masked = 1;
    s_.priority = s_.number;
}

// ---- transfers

bool CDmaChannel::StepUnit() {
    s_.currentAddress = static_cast<u16>(s_.currentAddress + s_.addressStep);
    s_.currentCount = static_cast<u16>(s_.currentCount - 1);
    if (s_.currentCount != 0xFFFF) return false;
    s_.terminalCount = 1;
    if (s_.autoInit) {
        s_.currentAddress = s_.baseAddress;
        s_.currentCount = s_.baseCount;
    }
    return true;
}

void CDmaChannel::Advance(i32 n) {
    if (n < 1) n = s_.currentCount + 1;
    if (s_.mode == 3) return;
    if (s_.mode == 1) n = std::min(n, 256);
    // Whole runs up to terminal count at a time; an auto-initialised channel
    // reloads there and goes on, any other stops.
    while (n > 0) {
        const i32 run = std::min<i32>(n, s_.currentCount + 1);
        s_.currentAddress = static_cast<u16>(s_.currentAddress + run * s_.addressStep);
        s_.currentCount = static_cast<u16>(s_.currentCount - run);
        n -= run;
        if (s_.currentCount != 0xFFFF) break;
        s_.terminalCount = 1;
        if (!s_.autoInit) break;
        s_.currentAddress = s_.baseAddress;
        s_.currentCount = s_.baseCount;
    }
}

void CDmaChannel::FillRing(i32 n) {
    if (!ring_ || n <= 0 || s_.mode == 3) return;
    CCpuInterface* cpu = computer ? computer->GetMainCpu() : nullptr;
    const u64 mask = cpu ? cpu->GetAddressMask() : 0xFFFFFFFFull;
    i32 index = ring_->writeIndex;
    if (index < 0 || index >= DmaSampleRing::kEntries) index = 0;
    for (i32 i = 0; i < n; ++i) {
        const u64 address = (static_cast<u64>(s_.currentAddress) + s_.page) & mask;
        u8* record = ring_->records + 4 * index;
        record[0] = 1;
        record[1] = MemoryMapReadByte(static_cast<u32>(address), false);
        record[2] = static_cast<u8>(s_.streamRate);
        record[3] = static_cast<u8>(s_.streamRate >> 8);
        if (++index == DmaSampleRing::kEntries) index = 0;
        if (StepUnit() && !s_.autoInit) break;
    }
    ring_->writeIndex = index;
}

i32 CDmaChannel::DeviceTransfer(u8* data, i32 n, bool toMemory, bool* terminal) {
    *terminal = false;
    if (n <= 0 || s_.masked || s_.mode == 3) return 0;
    if (s_.transferType != 0 && s_.transferType != (toMemory ? 1 : 2)) return 0;
    CCpuInterface* cpu = computer ? computer->GetMainCpu() : nullptr;
    const u64 mask = cpu ? cpu->GetAddressMask() : 0xFFFFFFFFull;
    i32 moved = 0;
    while (moved < n) {
        const u32 address = static_cast<u32>((static_cast<u64>(s_.currentAddress) + s_.page) & mask);
        if (s_.transferType == 1)
            MemoryMapWriteByte(address, data[moved]);
        else if (s_.transferType == 2)
            data[moved] = MemoryMapReadByte(address, false);
        ++moved;
        if (StepUnit()) {
            if (!s_.autoInit) s_.masked = 1;
            *terminal = true;
            break;
        }
    }
    return moved;
}

void CDmaChannel::StreamTick(i32 eventFrequency) {
    s_.eventFrequency = eventFrequency;
    if (!ring_) return;
    if (s_.ringTicksPerMark < 0) s_.ringTicksPerMark = eventFrequency / std::max(s_.ringMarksPerSecond, 1);
    if (s_.active && !s_.paused) {
        if (s_.streamTicksPerSecond < 1 && eventFrequency > 0) {
            // Started before the first tick: the rate is known now.
            s_.streamTicksPerSecond = eventFrequency;
            s_.step = static_cast<double>(s_.streamRate) / eventFrequency;
        }
        s_.accumulator += s_.step;
        const double due = std::clamp(std::ceil(s_.accumulator) - s_.streamDone, 0.0, kMaxUnitsPerTick);
        i32 n = static_cast<i32>(due);
        bool wrapped = false;
        if (++s_.streamTick >= s_.streamTicksPerSecond) {
            s_.streamTick = 0;
            wrapped = true;
        }
        if (!s_.autoInit && n > s_.currentCount) {
            n = s_.currentCount + 1;
            s_.active = 0;
        }
        if (s_.streamRemaining > 0 && n >= s_.streamRemaining) {
            n = s_.streamRemaining;
            s_.active = 0;
        }
        if (n != 0) {
            if (s_.transferType == 2)
                FillRing(n);
            else
                Advance(n);
        }
        s_.streamRemaining -= n;
        s_.streamDone += n;
        if (callback_) {
            const bool ended = !s_.active;
            if (!callback_(callbackContext_, s_.streamDone, n, wrapped, ended, 0)) {
                s_.active = 0;
            } else if (ended) {
                s_.active = 1;
                s_.streamRemaining = s_.streamBlock;
            }
        }
        if (wrapped) {
            s_.streamDone = 0;
            s_.accumulator = 0;
        }
    }
    if (++s_.ringTicks >= s_.ringTicksPerMark) {
        s_.ringTicks = 0;
        i32 index = ring_->writeIndex;
        if (index < 0 || index >= DmaSampleRing::kEntries) index = 0;
        ring_->records[4 * index] = 0;
        ring_->writeIndex = index + 1 == DmaSampleRing::kEntries ? 0 : index + 1;
    }
}

}  // namespace emu
