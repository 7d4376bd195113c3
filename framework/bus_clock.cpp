/*
 * Keeps a list of armed events, counts each one down in ticks, and calls those that fall due.
 * SetFrequency picks the tick rate, re-times the list and, given a CPU, arms an event there whose
 * callback runs Tick; Tick then walks the list in arming order and reloads or retires what it
 * calls. Sound streams share that path, with a callback of the clock's own between Tick and the
 * device's fill function. Saving writes events by owner path and name, so an event must be
 * declared before a state file can hold it. Loading gathers a LoadedState first, and ArmLoaded
 * swaps it in for the live list.
 */
#include "framework/bus_clock.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "foundation/little_endian.h"
#include "foundation/state_archive.h"

namespace emu {

using common::CNarrowString;
using common::CStateArchive;

namespace {

constexpr const char* kBusFrequencyEvent = "_BusFreqEvent";
constexpr const char* kSection = "_EVT";
// Arming and SetFrequency both take the smaller of this and the rate, so such an event ends up
// with a period of one tick at whatever rate is set.
constexpr i32 kEveryTick = 0x7FFFFFFF;
// Used both to open the host channel and to time the stream's event, so one firing stands for one
// buffer of the channel.
constexpr int kSoundBlocksPerSecond = 50;
// Lies just above the low byte that holds the armed kind in a saved kind word.
constexpr u32 kDetachedBit = 0x100;
// Six 32-bit words at offsets 0 to 20, then two 64-bit values at 24 and 32: 6 * 4 + 2 * 8 = 40.
// SaveState and ReadEvents must agree on these offsets.
constexpr int kRecordBytes = 40;

// Bounds for a loaded event count: far above any machine's, and no more
// events than the rest of the stream can hold (each takes well over 64 bytes).
constexpr u32 kMaxLoadedEvents = 4096;
constexpr u64 kMinEventBytes = 64;

// a / b rounded half away from zero, for a >= 0 and b > 0.
i32 RoundDiv(i64 a, i64 b) { return static_cast<i32>((2 * a + b) / (2 * b)); }

// The values SetFrequency can leave in rate_, plus 0 for a clock that has no rate yet or was
// stopped. A rate added to SetFrequency must be added here too, or states saved at it are refused.
bool IsSyncRate(i32 rate) {
    switch (rate) {
        case 0:
        case 4000:
        case 6000:
        case 8000:
        case 12000:
        case 22050:
        case 44100:
            return true;
        default:
            return false;
    }
}

// Builds the entry names of one event, such as "DVEVT3" for stem "DVEVT" and index 3. Saving and
// loading both use it, so their names match.
CNarrowString IndexedName(const char* stem, u32 index) {
    CNarrowString name;
    name.Format("%s%d", stem, static_cast<i32>(index));
    return name;
}

}  // namespace

// The common form of both kinds of load: ReadEvents fills one from a state file, SaveState fills
// one from the live list for an internal archive, and ArmLoaded arms either.
struct CBusClock::LoadedState {
    struct Event {
        // An armed event as a load arms it again, its own callback standing
        // in for the declaration.
        static Event Of(const CArmedEvent& armed);

        CTimedEvent declaration;
        // Not owned. In a snapshot taken from an armed event this is that event's own name pointer
        // instead, so the text must outlive the snapshot.
        const char* name = nullptr;  // the declaration's key text
        // The armed kind in the low byte plus the detached bit: a detached sound stream is 0x102.
        u32 kindWord = 0;
        i32 frequency = 0;
        i32 period = 0;
        i32 countdown = 0;
        i32 requestedFrequency = 0;
        // Bits per sample in the top byte, sample rate in the lower 24 bits: 16 bits at 22050 Hz
        // is 0x10005622.
        u32 soundWord = 0;
        u64 fireCount = 0;
        u64 tag = 0;
    };
    i32 rate = 0;
    i32 tickCount = 0;
    std::vector<Event> events;
};

CBusClock::LoadedState::Event CBusClock::LoadedState::Event::Of(const CArmedEvent& armed) {
    Event event;
    const bool sound = armed.kind == kArmedSoundStream;
    event.declaration.owner = armed.owner;
    event.declaration.kind = sound ? kSoundStreamDeclaration : kTimedEventDeclaration;
    // A stream's callback field holds OnSoundStreamDue, which AddSoundStream sets again by itself.
    // The device's fill function is what has to be carried over.
    event.declaration.callback = sound ? reinterpret_cast<CTimedEvent::CodeAddress>(armed.fill)
                                       : reinterpret_cast<CTimedEvent::CodeAddress>(armed.callback);
    event.name = armed.name;
    event.kindWord = static_cast<u32>(armed.kind) + (armed.clock == nullptr ? kDetachedBit : 0);
    event.frequency = armed.frequency;
    event.period = armed.period;
    event.countdown = armed.countdown;
    event.requestedFrequency = armed.requestedFrequency;
    event.soundWord = sound ? static_cast<u32>(static_cast<u8>(armed.bitsPerSample)) << 24 |
                                  (static_cast<u32>(armed.sampleRate) & 0xFFFFFF)
                            : 0;
    event.fireCount = armed.fireCount;
    event.tag = armed.tag;
    return event;
}

CBusClock::CBusClock() { SetName("_BUS"); }

// Armed pool records move to the spare list here, and FreeSpare then deletes the heap records
// found there. The pool array itself goes with pool_.
CBusClock::~CBusClock() {
    FreeArmed();
    FreeSpare();
}

// ---- armed list -------------------------------------------------------------

bool CBusClock::Pooled(const CArmedEvent* event) const {
    // FreeChain relies on this range test to tell records it may delete from those that belong to
    // the pool array.
    return event >= pool_.get() && event < pool_.get() + kPooledRecords;
}

// Looks for a record in the spare list first, then in the unused part of the pool, then on the
// heap. Whatever the source, the record comes back with default fields and in no list.
CBusClock::CArmedEvent* CBusClock::TakeRecord() {
    CArmedEvent* event = spare_;
    // poolUsed_ does not go down again: once handed out, a pool record can be had again only
    // through the spare list.
    if (event == nullptr) return poolUsed_ < kPooledRecords ? &pool_[poolUsed_++] : new CArmedEvent;
    spare_ = event->next;
    *event = CArmedEvent{};  // no timing or links left over from its last use
    return event;
}

// Disposes of a chain without touching head_ or tail_, so the caller has to take the chain out of
// the clock's own pointers.
void CBusClock::FreeChain(CArmedEvent* event) {
    while (event != nullptr) {
        // Read first, because both branches below destroy the link.
        CArmedEvent* next = event->next;
        if (Pooled(event)) {
            *event = CArmedEvent{};  // drops a sound stream's channel
            event->next = spare_;
            spare_ = event;
        } else {
            delete event;  // deletes a sound stream's channel with it
        }
        event = next;
    }
}

// New events go to the end. An event armed by a callback is therefore still reached by the same
// Tick, and if it is attached and the clock has ticked before, that tick already counts: a period
// of 10 first fires 9 ticks later.
void CBusClock::Append(CArmedEvent* event) {
    event->next = nullptr;
    event->prev = tail_;
    if (tail_ != nullptr) {
        tail_->next = event;
    } else {
        head_ = event;
    }
    tail_ = event;
}

// The event must be in the armed list: a null prev is taken to mean it is the head and a null next
// that it is the tail, and head_ or tail_ is rewritten accordingly.
void CBusClock::Unlink(CArmedEvent* event) {
    if (event->prev != nullptr) {
        event->prev->next = event->next;
    } else {
        head_ = event->next;
    }
    if (event->next != nullptr) {
        event->next->prev = event->prev;
    } else {
        tail_ = event->prev;
    }
    event->next = event->prev = nullptr;
}

// Heap records are kept as well, not deleted. Only the channel is released at once; the other
// fields stay until TakeRecord clears them.
void CBusClock::Retire(CArmedEvent* event) {
    event->channel.reset();
    Unlink(event);
    // The same link serves both lists, so this has to come after Unlink, and a caller walking the
    // armed list must have read next beforehand.
    event->next = spare_;
    spare_ = event;
}

void CBusClock::FreeArmed() {
    FreeChain(head_);
    head_ = tail_ = nullptr;
}

void CBusClock::FreeSpare() {
    // The chain is detached before it is freed, since FreeChain pushes pool records onto spare_
    // while it walks.
    CArmedEvent* chain = spare_;
    spare_ = nullptr;
    // The pool's records come back to the spare list.
    FreeChain(chain);
}

// During a Tick this still counts events that RemoveEvents has only marked.
int CBusClock::GetArmedCount() const {
    int count = 0;
    for (const CArmedEvent* event = head_; event != nullptr; event = event->next) ++count;
    return count;
}

// ---- arming -----------------------------------------------------------------

int CBusClock::AddEvent(int frequency, EventCallback callback, CEmuObject* context, const char* name, u64 tag,
                        bool immediate) {
    CArmedEvent* event = TakeRecord();
    event->kind = kArmedTimedEvent;
    event->tag = tag;
    event->callback = callback;
    // Stored as a void pointer made from a CEmuObject*, so a callback must cast it back to
    // CEmuObject* before going on to its own class.
    event->context = context;
    event->owner = context;
    event->name = name;
    // Zero or less becomes the largest value, which the next step cuts down to the rate.
    event->requestedFrequency = frequency > 0 ? frequency : kEveryTick;
    // An immediate event armed before the first tick is picked up by it.
    event->clock = immediate && tickCount_ == 0 ? nullptr : this;

    // Without a rate this is 0, and the timing fields keep their zeros until SetFrequency or a
    // load fills them in.
    const i32 f = std::min(event->requestedFrequency, rate_);
    event->frequency = f;
    if (rate_ > 0) {
        // Rounded to the nearest tick: at 22050 Hz a request for 60 Hz is 367.5 ticks and gives
        // 368.
        const i32 period = std::max(1, RoundDiv(rate_, f));
        event->period = period;
        // Tick decrements before it tests, so a countdown of 0 becomes -1 and fires the first time
        // it is handled.
        event->countdown = immediate ? 0 : period;
        event->frequency = RoundDiv(rate_, period);
        // If rounding the period up put the frequency below the request, the frequency for one
        // tick less is reported while the period stays. At 4000 Hz a request for 1500 gives period
        // 3 and 1333 Hz, so 2000 is reported.
        if (event->frequency < f && period > 1) event->frequency = RoundDiv(rate_, period - 1);
    }
    Append(event);
    // -1 does not mean failure: the event is in the list, just not timed yet.
    return event->frequency != 0 ? event->frequency : -1;
}

bool CBusClock::AddSoundStream(int sampleRate, i8 bitsPerSample, SoundFillCallback fill, CEmuObject* owner,
                               const char* name, u64 tag) {
    // All that can fail is done before a record is taken, so a false return leaves the armed list
    // unchanged and the unique_ptr disposes of a channel that did not open.
    if (soundOutput_ == nullptr) return false;
    std::unique_ptr<CSoundOutput> channel = soundOutput_->CreateNew();
    if (channel != nullptr && owner != nullptr) channel->SetStreamName(owner->GetName().c_str());
    if (channel == nullptr || !channel->Open(sampleRate, bitsPerSample, kSoundBlocksPerSecond)) return false;

    CArmedEvent* event = TakeRecord();
    event->kind = kArmedSoundStream;
    event->requestedFrequency = kSoundBlocksPerSecond;
    event->channel = std::move(channel);
    event->owner = owner;
    event->fill = fill;
    event->sampleRate = sampleRate;
    event->bitsPerSample = bitsPerSample;
    event->name = name;
    event->tag = tag;
    // The record is its own context. This holds because records stay at one address, in the fixed
    // pool array or on the heap, for as long as they are armed.
    event->context = event;
    event->callback = &CBusClock::OnSoundStreamDue;
    // A stream armed before the first tick starts detached, so that tick serves it instead of
    // passing over it.
    event->clock = tickCount_ != 0 ? this : nullptr;
    if (rate_ > kSoundBlocksPerSecond) {
        // At 22050 Hz this is 441 ticks. The countdown of 0 makes the first buffer due at once
        // rather than after a full period.
        event->period = std::max(1, RoundDiv(rate_, kSoundBlocksPerSecond));
        event->countdown = 0;
        event->frequency = RoundDiv(rate_, event->period);
    } else if (rate_ > 0) {
        // At 50 ticks a second or fewer the stream can do no better than one buffer per tick.
        event->frequency = rate_;
        event->period = 1;
        event->countdown = 0;
    }
    Append(event);
    return true;
}

// Stands between Tick and the device's fill function. Its result goes back to Tick, so each false
// here ends the stream and releases its channel.
bool CBusClock::OnSoundStreamDue(void* context, CArmedEvent*) {
    auto* stream = static_cast<CArmedEvent*>(context);
    if (stream->channel == nullptr || stream->fill == nullptr) return false;
    int count = 0;
    int lowest = 0;
    int highest = 0;
    void* buffer = stream->channel->GetMixBuffer(&count, &lowest, &highest);
    // A channel that offers no buffer retires the stream; it is not tried again next period.
    if (buffer == nullptr || count <= 0) return false;
    // Nothing takes the samples: the device's period passes without them.
    if (!stream->channel->AreSamplesWanted())
        return stream->fill(stream->owner, nullptr, count, lowest, highest, stream->frequency, &stream->tag);
    // The tag goes in by address, so the fill function can change the value that a later save
    // writes. A buffer whose fill returns false is not submitted.
    if (!stream->fill(stream->owner, buffer, count, lowest, highest, stream->frequency, &stream->tag)) return false;
    if (stream->clock == nullptr || !stream->clock->IsPaused()) stream->channel->CommitMixBuffer();
    return true;
}

// ---- rate and ticking -------------------------------------------------------

int CBusClock::SetFrequency(int requested, CCpuInterface* cpu, bool fixed44100) {
    // Makes the next Tick a first tick, which serves only detached events.
    tickCount_ = 0;
    if (fixed44100) {
        rate_ = 44100;
    } else if (requested <= 4000) {
        rate_ = 4000;
    } else if (requested <= 6000) {
        rate_ = 6000;
    } else if (requested <= 8000) {
        rate_ = 8000;
    } else if (requested <= 12000) {
        rate_ = 12000;
    } else {
        rate_ = 22050;
    }
    // 80 ticks at 4000 Hz, 441 at 22050 Hz.
    const int ticksPer20ms = RoundDiv(rate_, 50);

    for (CArmedEvent* event = head_; event != nullptr; event = event->next) {
        if (event->kind != kArmedTimedEvent && event->kind != kArmedSoundStream) continue;
        // The lower bound of 1 keeps the division below from dividing by zero.
        const i32 f = std::max(1, std::min(event->requestedFrequency, rate_));
        // At 22050 Hz a 60 Hz event gets 367 ticks here but 368 from AddEvent, which is why a load
        // restores the saved timing instead of working it out again.
        event->period = rate_ / f;  // floor here, unlike arming
        // A detached event fires on the next tick. An attached one waits its full period, counted
        // from the tick after that, since the first tick passes it over.
        event->countdown = event->clock != nullptr ? event->period : 0;
        event->frequency = RoundDiv(rate_, event->period);
    }

    if (cpu == nullptr) return ticksPer20ms;
    const u64 cpuFrequency = cpu->GetFrequency();
    const u64 rate = static_cast<u64>(rate_);
    // CPU cycles per tick to the nearest whole number: 8000000 cycles at 22050 Hz is 362 with a
    // remainder of 17900, which is at least 11025, so 363.
    u64 cycles = cpuFrequency / rate + (cpuFrequency % rate >= (rate + 1) / 2 ? 1 : 0);
    // The count is passed as an int, so it is capped before the narrowing cast.
    if (cycles > static_cast<u64>(INT_MAX)) cycles = INT_MAX;
    // The CPU's state loader re-arms the event with the declaration's owner,
    // the object part, as context: pass the same here.
    cpu->AddEvent(-static_cast<int>(cycles), &CBusClock::OnBusFrequencyEvent, static_cast<CEmuObject*>(this),
                  kBusFrequencyEvent, 0);
    return 2;
}

bool CBusClock::OnBusFrequencyEvent(void* context, i32*, u64*, CCpuInterface*) {
    if (context == nullptr) return false;
    // The void pointer was made from a CEmuObject*, which is the second base of CBusClock. Casting
    // straight to CBusClock would skip the pointer adjustment and give a wrong address.
    static_cast<CBusClock*>(static_cast<CEmuObject*>(context))->Tick();
    return true;
}

// Sound streams are left alone even if owner and name match. Events already marked have a null
// callback and so are not counted twice.
int CBusClock::RemoveEvents(CEmuObject* owner, const char* name) {
    if (owner == nullptr || name == nullptr) return 0;
    int removed = 0;
    CArmedEvent* event = head_;
    while (event != nullptr) {
        // Read before Retire, which reuses the link for the spare list.
        CArmedEvent* next = event->next;
        if (event->kind == kArmedTimedEvent && event->owner == owner && event->callback != nullptr &&
            event->name != nullptr && std::strcmp(event->name, name) == 0) {
            ++removed;
            // Tick holds pointers into the list: there a null callback makes
            // it retire the event when it reaches it.
            if (ticking_) {
                event->callback = nullptr;
            } else {
                Retire(event);
            }
        }
        event = next;
    }
    return removed;
}

void CBusClock::Tick() {
    // Read once, so that the whole walk follows one rule even if a callback resets the counter
    // through SetFrequency.
    const i32 ticksAtEntry = tickCount_;
    // From here on RemoveEvents only marks, which keeps the record being called and its neighbours
    // in the list during the callback.
    ticking_ = true;
    CArmedEvent* event = head_;
    while (event != nullptr) {
        // The first tick after a reset only serves events armed detached.
        if (ticksAtEntry == 0 && event->clock != nullptr) {
            event = event->next;
            continue;
        }
        // Stored only when it changes: every record of the list is read
        // each tick, none written unless it fires.
        if (event->clock != this) event->clock = this;
        // Stays false for an event whose callback was cleared by RemoveEvents, so it is retired
        // below without being called.
        bool keep = false;
        if ((event->kind == kArmedTimedEvent || event->kind == kArmedSoundStream) && event->callback != nullptr) {
            // With a period of 3 the countdown goes 2, 1, 0 and the event fires on the third tick.
            if (--event->countdown > 0) {
                event = event->next;
                continue;
            }
            keep = event->callback(event->context, event);
            ++event->fireCount;
            // The callback may have removed its own event.
            if (event->callback == nullptr) keep = false;
        }
        // Read after the callback: it may have armed events behind this one.
        CArmedEvent* next = event->next;
        if (keep) {
            // The period is read after the callback, so a change made to it during the call
            // already applies to the next firing.
            event->countdown = event->period;
        } else {
            Retire(event);
        }
        event = next;
    }
    ticking_ = false;
    // Skips 0 on wrap-around: a count of 0 means "just reset".
    tickCount_ = tickCount_ == INT_MAX ? 1 : tickCount_ + 1;
}

void CBusClock::SetPaused(bool paused) {
    const u8 value = paused ? 1 : 0;
    // Only a real change goes further, so a second call with the same value does not silence the
    // channels again. Paused streams keep firing; OnSoundStreamDue just does not commit their
    // buffers.
    if (paused_.load() == value) return;
    paused_.store(value);
    if (!paused) return;
    for (CArmedEvent* event = head_; event != nullptr; event = event->next)
        if (event->kind == kArmedSoundStream && event->channel != nullptr) event->channel->Silence();
}

// ---- declarations -----------------------------------------------------------

bool CBusClock::RegisterEvent(const char* name, EventCallback callback, CEmuObject* owner) {
    if (name == nullptr || callback == nullptr || owner == nullptr) return false;
    // The three callback types share one list through a plain code address. The kind stored with
    // it decides which type it may be cast back to, so the two must always be set together.
    return AddDeclaration(name, {owner, kTimedEventDeclaration, reinterpret_cast<CTimedEvent::CodeAddress>(callback)});
}

bool CBusClock::RegisterEventKind1(const char* name, SoundFillCallback callback, CEmuObject* owner) {
    if (name == nullptr || callback == nullptr || owner == nullptr) return false;
    return AddDeclaration(name,
                          {owner, kSoundStreamDeclaration, reinterpret_cast<CTimedEvent::CodeAddress>(callback)});
}

bool CBusClock::RegisterEventKind2(const char* name, CCpuInterface::EventCallback callback, CEmuObject* owner) {
    if (name == nullptr || callback == nullptr || owner == nullptr) return false;
    return AddDeclaration(name, {owner, kCpuEventDeclaration, reinterpret_cast<CTimedEvent::CodeAddress>(callback)});
}

// Repeating a declaration with the same owner, name, kind and callback succeeds and adds nothing;
// a different kind or callback under that name is refused. Another object with the same qualified
// name is refused even for a new event name.
bool CBusClock::AddDeclaration(const char* name, const CTimedEvent& declaration) {
    // Owners are told apart by their qualified names, the names a save
    // state uses: two objects of one name cannot both declare.
    CNarrowString ownerPath;
    declaration.owner->GetQualifiedName(ownerPath);
    CNarrowString otherPath;
    const int count = declarations_.GetCount();
    for (int i = 0; i < count; ++i) {
        common::CStringBase* key = nullptr;
        CTimedEvent other;
        if (!declarations_.GetEntry(i, &key, &other)) return false;
        if (other.owner == nullptr) return false;
        if (other.owner != declaration.owner) {
            other.owner->GetQualifiedName(otherPath);
            if (otherPath.CompareString(ownerPath) != 0) continue;
            return false;
        }
        // The same owner may declare any number of events as long as their names differ.
        if (key->Compare(name) != 0) continue;
        if (other.kind != declaration.kind || other.kind < kTimedEventDeclaration || other.kind > kCpuEventDeclaration)
            return false;
        return other.callback == declaration.callback;
    }
    declarations_.AddWithValue(CNarrowString(name), declaration);
    return true;
}

// Null arguments count as empty text. The outputs are written only on success.
bool CBusClock::FindDeclaration(const char* ownerPath, const char* name, CTimedEvent* out, const char** outName) {
    if (ownerPath == nullptr) ownerPath = "";
    if (name == nullptr) name = "";
    CNarrowString path;
    const int count = declarations_.GetCount();
    for (int i = 0; i < count; ++i) {
        common::CStringBase* key = nullptr;
        CTimedEvent declaration;
        if (!declarations_.GetEntry(i, &key, &declaration)) return false;
        // The name is compared first, so the owner's qualified name is built only for entries that
        // could match.
        if (declaration.owner == nullptr || key->Compare(name) != 0) continue;
        declaration.owner->GetQualifiedName(path);
        if (path.Compare(ownerPath) != 0) continue;
        if (out != nullptr) *out = declaration;
        // Points into the list's key, not at the caller's text. Loaded events keep this pointer as
        // their name.
        if (outName != nullptr) *outName = key->GetNarrowText();
        return true;
    }
    return false;
}

bool CBusClock::FindCpuEventDeclaration(const char* ownerPath, const char* name, CTimedEvent* out,
                                        const char** outName) {
    // Looked up into locals first, so that the caller's outputs stay untouched when the
    // declaration is of another kind.
    CTimedEvent declaration;
    const char* text = nullptr;
    if (!FindDeclaration(ownerPath, name, &declaration, &text) || declaration.kind != kCpuEventDeclaration)
        return false;
    if (out != nullptr) *out = declaration;
    if (outName != nullptr) *outName = text;
    return true;
}

// ---- start, stop --------------------------------------------------------------

bool CBusClock::Start(int*) {
    // The rate is not set here; events can be armed before SetFrequency but have no timing until
    // then.
    tickCount_ = 0;
    paused_.store(0);
    // Stop keeps the declarations, so on a later start this finds the same one again and still
    // answers true.
    return RegisterEventKind2(kBusFrequencyEvent, &CBusClock::OnBusFrequencyEvent, static_cast<CEmuObject*>(this));
}

// Ends all armed events and their channels but leaves the declarations and the sound output in
// place.
void CBusClock::Stop() {
    FreeArmed();
    FreeSpare();
    // The snapshot holds bare pointers to owners and names, so it is dropped along with the events
    // it describes.
    kept_.reset();
    rate_ = 0;
    tickCount_ = 0;
}

// ---- state --------------------------------------------------------------------

bool CBusClock::SaveState(CStateArchive* archive) {
    if (archive == nullptr) return false;
    const u8 version = 0;
    if (!archive->BeginSection(kSection) || !archive->WriteU8(version, CNarrowString("VER"))) return false;
    // This pass refuses an unknown kind before any event is written or kept, and leaves in index
    // the number of events.
    u32 index = 0;
    for (const CArmedEvent* event = head_; event != nullptr; event = event->next, ++index) {
        if (event->kind != kArmedTimedEvent && event->kind != kArmedSoundStream) {
            PrintError("[ERROR] Bus clock: armed event %d has the unknown kind %d", static_cast<i32>(index),
                       event->kind);
            return false;
        }
    }
    if (archive->IsInternal()) {
        // The events stay here as they are armed, so that one no state file
        // could name comes back as well.
        auto kept = std::make_unique<LoadedState>();
        kept->rate = rate_;
        kept->tickCount = tickCount_;
        for (const CArmedEvent* event = head_; event != nullptr; event = event->next)
            kept->events.push_back(LoadedState::Event::Of(*event));
        // Replaced only once the new snapshot is complete. There is a single one, so each internal
        // save overrides the last.
        kept_ = std::move(kept);
        // An internal archive gets nothing but the version; LoadState expects exactly that.
        return archive->EndSection(kSection);
    }

    const u32 count = index;
    if (!archive->WriteI32(rate_, CNarrowString("CRFRQ")) || !archive->WriteI32(tickCount_, CNarrowString("CNFRQ")) ||
        !archive->WriteU32(count, CNarrowString("CNEVT")))
        return false;
    CNarrowString ownerPath;
    index = 0;
    for (const CArmedEvent* event = head_; event != nullptr; event = event->next, ++index) {
        // A state naming an event that no load could find again is refused here.
        const char* name = event->name != nullptr ? event->name : "";
        // ownerPath is filled only for an event that has an owner, which is why the error text
        // below tests the owner again.
        if (event->owner != nullptr) event->owner->GetQualifiedName(ownerPath);
        if (event->owner == nullptr || !FindDeclaration(ownerPath.c_str(), name, nullptr, nullptr)) {
            PrintError("[ERROR] Bus clock: armed event \"%s\" of \"%s\" was not declared", name,
                       event->owner != nullptr ? ownerPath.c_str() : "");
            return false;
        }

        const LoadedState::Event saved = LoadedState::Event::Of(*event);
        // Each field is placed by hand in little-endian order, so the saved bytes do not depend on
        // the host's byte order or on struct padding.
        u8 record[kRecordBytes];
        common::PutLe32(record + 0, saved.kindWord);
        common::PutLe32(record + 4, static_cast<u32>(saved.frequency));
        common::PutLe32(record + 8, static_cast<u32>(saved.period));
        common::PutLe32(record + 12, static_cast<u32>(saved.countdown));
        common::PutLe32(record + 16, static_cast<u32>(saved.requestedFrequency));
        common::PutLe32(record + 20, saved.soundWord);
        common::PutLe64(record + 24, saved.fireCount);
        common::PutLe64(record + 32, saved.tag);
        // Three entries per event in this order: owner path, name, record. ReadEvents reads them
        // back in the same order.
        if (!archive->WriteString(ownerPath, IndexedName("DVEVT", index)) ||
            !archive->WriteString(CNarrowString(name), IndexedName("NMEVT", index)) ||
            !archive->WriteBlock(record, kRecordBytes, IndexedName("DTEVT", index)))
            return false;
    }
    return archive->EndSection(kSection);
}

// Fills only out and stops at the first entry that breaks a rule, so the caller can discard the
// result and keep the clock running as it is.
bool CBusClock::ReadEvents(CStateArchive* archive, LoadedState* out) {
    if (!archive->ExpectBegin(kSection)) {
        PrintError("[ERROR] Bus clock state: the \"_EVT\" section is missing");
        return false;
    }
    u8 version = 0xFF;
    if (!archive->ReadU8(version, CNarrowString("VER")) || version != 0) {
        PrintError("[ERROR] Bus clock state: missing or unknown version");
        return false;
    }
    if (!archive->ReadI32(out->rate, CNarrowString("CRFRQ")) || !IsSyncRate(out->rate)) {
        PrintError("[ERROR] Bus clock state: missing or invalid tick rate (CRFRQ)");
        return false;
    }
    if (!archive->ReadI32(out->tickCount, CNarrowString("CNFRQ")) || out->tickCount < 0) {
        PrintError("[ERROR] Bus clock state: missing or negative tick count (CNFRQ)");
        return false;
    }
    u32 count = 0;
    if (!archive->ReadU32(count, CNarrowString("CNEVT"))) {
        PrintError("[ERROR] Bus clock state: missing event count (CNEVT)");
        return false;
    }
    const common::CStream* stream = archive->GetStream();
    const i64 size = stream->GetSize();
    const i64 position = stream->GetPosition();
    // A position outside the stream counts as nothing left, so then only a count of 0 passes.
    const u64 remaining = size > position && position >= 0 ? static_cast<u64>(size - position) : 0;
    // Tested before memory is reserved for the events: a count of 100 needs at least 6400 bytes
    // still to come.
    if (count > kMaxLoadedEvents || static_cast<u64>(count) * kMinEventBytes > remaining) {
        PrintError("[ERROR] Bus clock state: event count %u is more than the state can hold", count);
        return false;
    }

    const i32 rate = out->rate;
    out->events.reserve(count);
    CNarrowString ownerPath;
    CNarrowString name;
    for (u32 i = 0; i < count; ++i) {
        const i32 n = static_cast<i32>(i);
        // An event must have an owner path, while an empty name is left for the declaration lookup
        // to settle.
        if (!archive->ReadString(ownerPath, IndexedName("DVEVT", i)) || ownerPath.IsEmpty()) {
            PrintError("[ERROR] Bus clock state: event %d has no owner (DVEVT%d)", n, n);
            return false;
        }
        if (!archive->ReadString(name, IndexedName("NMEVT", i))) {
            PrintError("[ERROR] Bus clock state: event %d has no name (NMEVT%d)", n, n);
            return false;
        }
        LoadedState::Event event;
        // Sets the event's name to the declaration's key text. The local string is overwritten for
        // the next event and could not serve.
        if (!FindDeclaration(ownerPath.c_str(), name.c_str(), &event.declaration, &event.name)) {
            PrintError("[ERROR] Bus clock state: event \"%s\" of \"%s\" is not declared", name.c_str(),
                       ownerPath.c_str());
            return false;
        }
        u8 record[kRecordBytes];
        if (!archive->ReadBlock(record, kRecordBytes, IndexedName("DTEVT", i))) {
            PrintError("[ERROR] Bus clock state: event %d has no 40-byte record (DTEVT%d)", n, n);
            return false;
        }
        event.kindWord = common::GetLe32(record + 0);
        event.frequency = static_cast<i32>(common::GetLe32(record + 4));
        event.period = static_cast<i32>(common::GetLe32(record + 8));
        event.countdown = static_cast<i32>(common::GetLe32(record + 12));
        event.requestedFrequency = static_cast<i32>(common::GetLe32(record + 16));
        event.soundWord = common::GetLe32(record + 20);
        event.fireCount = common::GetLe64(record + 24);
        event.tag = common::GetLe64(record + 32);

        const u32 kind = event.kindWord & 0xFF;
        // Only the low byte and the detached bit may be set: 0x102 passes, 0x201 does not.
        if ((event.kindWord & ~(0xFFu | kDetachedBit)) != 0 || (kind != 1 && kind != 2)) {
            PrintError("[ERROR] Bus clock state: event \"%s\" has the unknown kind 0x%x", name.c_str(),
                       event.kindWord);
            return false;
        }
        // Tick attaches every event it handles and arming detaches only at a count of 0, so the
        // two cannot occur together in a clock that has run.
        if ((event.kindWord & kDetachedBit) != 0 && out->tickCount != 0) {
            PrintError("[ERROR] Bus clock state: event \"%s\" is detached although the clock has ticked",
                       name.c_str());
            return false;
        }
        // The declaration's callback is called as the armed kind's callback.
        const i32 wanted = kind == kArmedTimedEvent ? kTimedEventDeclaration : kSoundStreamDeclaration;
        if (event.declaration.kind != wanted) {
            PrintError("[ERROR] Bus clock state: event \"%s\" of \"%s\" is declared as another kind of event",
                       name.c_str(), ownerPath.c_str());
            return false;
        }
        // With a rate the timing is what arming or SetFrequency left; without
        // one nothing has been timed yet.
        const bool timingOk =
            event.requestedFrequency >= 1 && event.countdown >= 0 && event.countdown <= event.period &&
            (rate > 0 ? event.period >= 1 && event.period <= rate && event.frequency >= 1 && event.frequency <= rate
                      : event.period >= 0 && event.frequency == 0);
        // At 22050 Hz a sound stream with period 441, frequency 50 and a countdown from 0 to 441
        // passes. A period of 0 passes only without a rate.
        if (!timingOk) {
            PrintError("[ERROR] Bus clock state: event \"%s\" has invalid timing (frequency %d, period %d, "
                       "countdown %d, requested %d)",
                       name.c_str(), event.frequency, event.period, event.countdown, event.requestedFrequency);
            return false;
        }
        // A timed event saves no sound format.
        if (kind == kArmedTimedEvent && event.soundWord != 0) {
            PrintError("[ERROR] Bus clock state: timed event \"%s\" holds a sound format (0x%x)", name.c_str(),
                       event.soundWord);
            return false;
        }
        if (kind == kArmedSoundStream) {
            const i32 sampleRate = static_cast<i32>(event.soundWord & 0xFFFFFF);
            const i8 bits = static_cast<i8>(event.soundWord >> 24);
            // The format is checked here because ArmLoaded hands it straight to the sound output.
            if (sampleRate <= 0 || (bits != 8 && bits != 16)) {
                PrintError("[ERROR] Bus clock state: sound stream \"%s\" has an invalid format (%d Hz, %d bits)",
                           name.c_str(), sampleRate, static_cast<i32>(bits));
                return false;
            }
        }
        out->events.push_back(event);
    }
    if (!archive->ExpectEnd(kSection)) {
        PrintError("[ERROR] Bus clock state: the \"_EVT\" section does not end after %u events", count);
        return false;
    }
    return true;
}

bool CBusClock::ArmLoaded(const LoadedState& state) {
    // The old list is set aside, not freed, so that a stream that fails to open can still be
    // answered by putting it back.
    CArmedEvent* const oldHead = head_;
    CArmedEvent* const oldTail = tail_;
    const i32 oldRate = rate_;
    const i32 oldTickCount = tickCount_;
    head_ = tail_ = nullptr;
    // Set before arming, since AddEvent and AddSoundStream read both the rate and the tick count.
    rate_ = state.rate;
    tickCount_ = state.tickCount;

    for (const LoadedState::Event& loaded : state.events) {
        const i32 kind = static_cast<i32>(loaded.kindWord & 0xFF);
        const bool detached = (loaded.kindWord & kDetachedBit) != 0;
        if (kind == kArmedTimedEvent) {
            // Passing detached as the immediate flag matches arming: with a tick count of 0 the
            // event starts without a clock.
            AddEvent(loaded.requestedFrequency, loaded.declaration.AsTimedEvent(), loaded.declaration.owner,
                     loaded.name, loaded.tag, detached);
        } else {
            const i32 sampleRate = static_cast<i32>(loaded.soundWord & 0xFFFFFF);
            const i8 bits = static_cast<i8>(loaded.soundWord >> 24);
            if (!AddSoundStream(sampleRate, bits, loaded.declaration.AsSoundFill(), loaded.declaration.owner,
                                loaded.name, loaded.tag)) {
                PrintError("[ERROR] Bus clock state: sound stream \"%s\" cannot be opened (%d Hz, %d bits)",
                           loaded.name, sampleRate, static_cast<i32>(bits));
                // Keep the clock as it was before the load.
                FreeArmed();
                // FreeArmed has dropped only the events loaded so far, because head_ pointed at
                // the new list; the old one is intact.
                head_ = oldHead;
                tail_ = oldTail;
                rate_ = oldRate;
                tickCount_ = oldTickCount;
                return false;
            }
        }
        // Both arming calls append, so the tail is the event just armed.
        CArmedEvent* event = tail_;
        event->kind = kind;
        // Replaces the timing that arming worked out. A period left by SetFrequency may differ
        // from it, and the countdown must go on from where it was saved.
        event->frequency = loaded.frequency;
        event->period = loaded.period;
        event->countdown = loaded.countdown;
        event->requestedFrequency = loaded.requestedFrequency;
        event->fireCount = loaded.fireCount;
        event->tag = loaded.tag;
        event->clock = detached ? nullptr : this;
    }
    // Only now do the old events and their channels go, so until this point old and new channels
    // are open side by side.
    FreeChain(oldHead);
    return true;
}

bool CBusClock::LoadState(CStateArchive* archive, void*) {
    if (archive == nullptr || archive->GetStream() == nullptr) return false;
    if (archive->IsInternal()) {
        u8 version = 0xFF;
        // The section holds only the version; the events come from the snapshot the last internal
        // save left in the clock.
        if (!kept_ || !archive->ExpectBegin(kSection) || !archive->ReadU8(version, CNarrowString("VER")) ||
            version != 0 || !archive->ExpectEnd(kSection)) {
            PrintError("[ERROR] Bus clock state: the events kept to fall back on are missing");
            return false;
        }
        // The snapshot is not used up, so the same one can be loaded again until the next internal
        // save or Stop.
        return ArmLoaded(*kept_);
    }
    // Everything is read and checked before the armed events are replaced,
    // so a refused state leaves the clock as it was.
    LoadedState state;
    if (!ReadEvents(archive, &state)) return false;
    return ArmLoaded(state);
}

}  // namespace emu
