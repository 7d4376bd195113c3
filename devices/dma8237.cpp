#include "devices/dma8237.h"

#include "foundation/state_archive.h"
#include "framework/bus_clock.h"
#include "framework/resources.h"

namespace emu {

namespace {

using S = CDma8237::State;

const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD(S, "STSR", U8, status, 0),
    ZAN_FIELD(S, "TMPR", U8, temporary, 0),
    ZAN_FIELD(S, "EXTR", Block, extra, 0xFF),
    ZAN_FIELD(S, "MODE", U8, kind, 0),
    ZAN_FIELD(S, "FLFP", Bool, flipFlop, 0),
    ZAN_FIELD(S, "CM2M", Bool, memToMem, 0),
    ZAN_FIELD(S, "CH0F", Bool, hold0, 0),
    ZAN_FIELD(S, "DSBL", Bool, disabled, 1),
    ZAN_FIELD(S, "RPRI", Bool, rotating, 0),
};

const char kTransferEvent[] = "TransferEvent";
const char kTransferCallbackEvent[] = "TransferCallbackEvent";

// Registers by index 0-15: 0-7 address and count of the four channels.
enum : int {
    kCommandStatus = 8,
    kRequest = 9,
    kSingleMask = 10,
    kMode = 11,
    kClearFlipFlop = 12,
    kMasterClear = 13,
    kClearMasks = 14,
    kAllMasks = 15,
};

CDma8237* Self(void* context) { return static_cast<CDma8237*>(static_cast<CDevice*>(context)); }

}  // namespace

CDma8237::CDma8237() {
    SetCaption("DMACN");
    fields::Reset(kFields, &s_);
    for (int i = 0; i < 4; ++i) {
        channels_[i] = new CDmaChannel(i, &s_.flipFlop);
        AddChild(channels_[i]);
    }
}

CDma8237::~CDma8237() = default;

bool CDma8237::Configure(i32 kind) {
    if (started || !resources) return false;
    for (const char* name : {"PORTS_00", "PORTS_80", "PORTS_C0", "PORTS_D0"})
        if (!resources->Remove(name)) return false;
    if (kind < 0 || kind > 2) return false;
    s_.kind = static_cast<u32>(kind);
    for (CDmaChannel* channel : channels_) channel->SetPageMask(kind == 0 ? 0x0F : 0xFF);
    if (kind == 2)
        return resources->AddIoWindow("PORTS_C0", true, true, 0xC0, 16, &ReadHandler, &WriteHandler) &&
               resources->AddIoWindow("PORTS_D0", true, true, 0xD0, 16, &ReadHandler, &WriteHandler);
    return resources->AddIoWindow("PORTS_00", true, true, 0x00, 16, &ReadHandler, &WriteHandler) &&
           resources->AddIoWindow("PORTS_80", true, true, 0x80, 16, &ReadHandler, &WriteHandler);
}

bool CDma8237::Start(int* value) {
    if (!CDevice::Start(value)) return false;
    if (value && *value < kTransferRate) *value = kTransferRate;
    const u32 kind = s_.kind;
    fields::Reset(kFields, &s_);
    s_.kind = kind;
    if (!busClock || !RegisterTimedEvent(&OnTransferEvent, kTransferEvent) ||
        !RegisterTimedEvent(&OnTransferCallbackEvent, kTransferCallbackEvent))
        return false;
    busClock->RemoveEvents(this, kTransferEvent);
    busClock->RemoveEvents(this, kTransferCallbackEvent);
    return busClock->AddEvent(kTransferRate, &OnTransferEvent, this, kTransferEvent, 0, false) != 0 &&
           busClock->AddEvent(kStreamRate, &OnTransferCallbackEvent, this, kTransferCallbackEvent, 0, false) != 0;
}

void CDma8237::Stop() {
    if (busClock) {
        busClock->RemoveEvents(this, kTransferEvent);
        busClock->RemoveEvents(this, kTransferCallbackEvent);
    }
    CDevice::Stop();
}

bool CDma8237::SaveState(common::CStateArchive* archive) {
    return CDevice::SaveState(archive) && fields::Save(archive, kFields, &s_, nullptr);
}

bool CDma8237::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    State loaded = s_;
    if (!fields::Load(archive, kFields, &loaded, nullptr, nullptr, this)) return false;
    if (loaded.kind > 2) {
        PrintError("[ERROR] Device \"%s\" state: field \"MODE\" is out of range", GetName().c_str());
        return false;
    }
    // The windows and page masks stay as the machine configured them.
    s_ = loaded;
    return true;
}

bool CDma8237::ListRegisters(common::CStringListBase* list, bool, int) {
    fields::Dump(kFields, &s_, nullptr, list);
    return true;
}

// ---- ports

bool CDma8237::ReadHandler(void* context, u32 port, u32 size, void* buffer, bool peek) {
    if (size != 1) return false;
    *static_cast<u8*>(buffer) = Self(context)->ReadPort(port, peek);
    return true;
}

bool CDma8237::WriteHandler(void* context, u32 port, u32 size, const void* buffer) {
    if (size != 1) return false;
    Self(context)->WritePort(port, *static_cast<const u8*>(buffer));
    return true;
}

int CDma8237::RegisterOf(u32 port) const {
    if (s_.kind == 2) {
        // Word-spaced: the even ports of C0h-DFh.
        if (port < 0xC0 || port > 0xDF || (port & 1)) return -1;
        return static_cast<int>((port - 0xC0) >> 1);
    }
    return port <= 0x0F ? static_cast<int>(port) : -1;
}

int CDma8237::PageChannelOf(u32 port) const {
    if (s_.kind == 2) return -1;
    switch (port) {
    case 0x80: return s_.kind == 0 ? 0 : -1;
    case 0x87: return s_.kind == 0 ? -1 : 0;
    case 0x83:
    case 0x8B: return 1;
    case 0x81:
    case 0x89: return 2;
    case 0x82:
    case 0x8A: return 3;
    default: return -1;
    }
}

u8 CDma8237::ReadStatus(bool peek) {
    u8 status = 0;
    for (int i = 0; i < 4; ++i) {
        const CDmaChannel::State& c = channels_[i]->GetState();
        if (c.terminalCount) status |= static_cast<u8>(1 << i);
        if (c.requestLine) status |= static_cast<u8>(0x10 << i);
    }
    s_.status = status;
    if (!peek && (status & 0x0F))
        for (CDmaChannel* channel : channels_) channel->Regs().terminalCount = 0;
    return status;
}

u8 CDma8237::ReadPort(u32 port, bool peek) {
    if (const int channel = PageChannelOf(port); channel >= 0) return channels_[channel]->ReadPage();
    const int reg = RegisterOf(port);
    if (reg >= 0 && reg < 8) {
        // A peek leaves the flip-flop where it was.
        const u8 saved = s_.flipFlop;
        const u8 value = (reg & 1) ? channels_[reg >> 1]->ReadCurrentCount() : channels_[reg >> 1]->ReadCurrentAddress();
        if (peek) s_.flipFlop = saved;
        return value;
    }
    if (reg == kCommandStatus) return ReadStatus(peek);
    if (reg == kMasterClear || (reg == kAllMasks && s_.kind != 2)) return s_.temporary;
    return s_.extra[port & 0xFF];
}

void CDma8237::WritePort(u32 port, u8 value) {
    if (const int channel = PageChannelOf(port); channel >= 0) {
        channels_[channel]->WritePage(value);
        return;
    }
    const int reg = RegisterOf(port);
    if (reg >= 0 && reg < 8) {
        if (reg & 1)
            channels_[reg >> 1]->WriteCount(value);
        else
            channels_[reg >> 1]->WriteAddress(value);
        return;
    }
    switch (reg) {
    case kCommandStatus:
        s_.memToMem = value & 1;
        s_.hold0 = (value & 1) && (value & 2) ? 1 : 0;
        s_.disabled = (value >> 2) & 1;
        s_.rotating = (value >> 4) & 1;
        return;
    case kRequest:
        channels_[value & 3]->WriteRequest((value & 4) != 0);
        return;
    case kSingleMask:
        channels_[value & 3]->Regs().masked = (value >> 2) & 1;
        return;
    case kMode:
        channels_[value & 3]->WriteMode(value);
        return;
    case kClearFlipFlop:
        s_.flipFlop = 0;
        return;
    case kMasterClear:
        s_.memToMem = s_.hold0 = s_.rotating = 0;
        s_.disabled = 1;
        s_.status = s_.temporary = s_.flipFlop = 0;
        for (CDmaChannel* channel : channels_) channel->MasterClear();
        return;
    case kClearMasks:
        for (CDmaChannel* channel : channels_) channel->Regs().masked = 0;
        return;
    case kAllMasks:
        for (int i = 0; i < 4; ++i) channels_[i]->Regs().masked = (value >> i) & 1;
        return;
    default:
        s_.extra[port & 0xFF] = value;
        return;
    }
}

// ---- engine

bool CDma8237::OnTransferEvent(void* context, CBusClockInterface::CArmedEvent*) {
    Self(context)->ServiceRequest();
    return true;
}

CDmaChannel* CDma8237::SelectChannel() const {
    CDmaChannel* chosen = nullptr;
    for (CDmaChannel* channel : channels_) {
        const CDmaChannel::State& c = channel->GetState();
        const bool wants = ((c.requestLine && !c.masked) || c.softwareRequest) && !c.terminalCount;
        // Ties go to the lower channel, the first one met.
        if (wants && (!chosen || c.priority < chosen->GetState().priority)) chosen = channel;
    }
    return chosen;
}

void CDma8237::RotatePriority(u8 served) {
    for (CDmaChannel* channel : channels_) {
        CDmaChannel::State& c = channel->Regs();
        if (c.priority > served) --c.priority;
    }
}

void CDma8237::ServiceRequest() {
    if (s_.disabled) return;
    CDmaChannel* chosen = SelectChannel();
    if (!chosen) return;
    CDmaChannel::State& c = chosen->Regs();
    // The whole block settles at once, without touching memory.
    if (!chosen->HasRing() && c.mode != 3) {
        c.terminalCount = 0;
        if (c.transferType <= 2) chosen->Advance(-1);
    }
    if (s_.rotating) {
        RotatePriority(c.priority);
        c.priority = 3;
    }
}

bool CDma8237::OnTransferCallbackEvent(void* context, CBusClockInterface::CArmedEvent* event) {
    CDma8237* self = Self(context);
    const i32 frequency = event ? event->frequency : kStreamRate;
    for (CDmaChannel* channel : self->channels_) channel->StreamTick(frequency);
    return true;
}

}  // namespace emu
