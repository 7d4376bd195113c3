/*
 * Builds windows from a device's declarations, keeps them by name and writes their handlers into
 * the memory map, port space and interrupt bus. A declaration creates a window, gives it a kind,
 * activates it and inserts it; the set then tells the bound machine, if there is one. The mapper
 * takes a window's configured range, installs its handlers there and marks it placed. That flag
 * and the current range decide what is cleared later, so hub entries have to be cleared before the
 * window is marked unplaced. Handlers and context must be the same for clearing as for placing,
 * since they identify the entries.
 */
#include "framework/resources.h"

#include "foundation/state_archive.h"
#include "framework/computer_interface.h"
#include "framework/device.h"
#include "framework/memory_map.h"

namespace emu {

namespace {


// Inclusive limits, compared with a 64-bit index before it is narrowed to the 32-bit number the
// hubs take.
constexpr u64 kLastPort = CPortSpace::kPortCount - 1;
constexpr u64 kLastVector = CInterruptBus::kVectorCount - 1;

template <typename T>
CResourceWindow::HandlerAddress Address(T handler) {
    // Converting a function pointer to another function pointer type and back gives the original
    // value, and null stays null. The stored form must not be called directly.
    return reinterpret_cast<CResourceWindow::HandlerAddress>(handler);
}

template <typename T>
T As(CResourceWindow::HandlerAddress address) {
    // T must be the type the handler had when it was stored. The typed getters ensure this by
    // testing the kind first.
    return reinterpret_cast<T>(address);
}

// The range to clear for a resource: where it is placed, or where it would
// have been placed while it is not.
void ClearRangeOf(const CResourceWindow* resource, u64* base, u64* size) {
    // The current range counts only while the window is placed: unplacing leaves the old numbers
    // in the fields.
    if (resource->IsPlaced()) {
        *base = resource->GetCurrentBase();
        *size = resource->GetCurrentSize();
    } else {
        *base = resource->GetConfiguredBase();
        *size = resource->GetConfiguredSize();
    }
}

// Placed somewhere else than where the mapper would place it now.
bool PlacedElsewhere(const CResourceWindow* resource) {
    // A different size matters as much as a different base: a longer range at the same base would
    // leave its tail behind in the hub.
    return resource->IsPlaced() && (resource->GetCurrentBase() != resource->GetConfiguredBase() ||
                                    resource->GetCurrentSize() != resource->GetConfiguredSize());
}

}  // namespace

// ---- CResourceWindow -------------------------------------------------------

CResourceWindow::CResourceWindow(const char* name, bool option, bool fixed, u64 base, u64 size, u64* boundBase,
                                 u64* boundSize, u8* boundState)
    : name_(name),
      boundBase_(boundBase),
      boundSize_(boundSize),
      boundState_(boundState),
      configuredBase_(base),
      configuredSize_(size == 0 ? 1 : size),
      option_(option),
      fixed_(fixed) {}

// The bound variables belong to the owner and are neither freed nor written here.
CResourceWindow::~CResourceWindow() = default;

// Records the placement only; no hub is touched. The bound variables are written through on each
// call, so they must live as long as the window.
void CResourceWindow::SetPlaced(bool placed, u64 base, u64 size) {
    // A fixed window offered another range ends up unplaced instead of moving: one configured at
    // 0x300 with size 8 and offered 0x310 gets placed_ false and a bound state of 0. Callers learn
    // this from IsPlaced.
    if (placed && fixed_) placed = base == configuredBase_ && size == configuredSize_;
    placed_ = placed;
    if (boundState_) *boundState_ = placed ? 1 : 0;
    if (placed) {
        currentBase_ = base;
        currentSize_ = size;
        if (boundBase_) *boundBase_ = base;
        if (boundSize_) *boundSize_ = size;
    } else {
        // The owner sees the configured values again, not the last placement. A size given as 0
        // comes back as 1, because the constructor raised it.
        if (boundBase_) *boundBase_ = configuredBase_;
        if (boundSize_) *boundSize_ = configuredSize_;
    }
}

// Changes flags and bound variables but leaves the hub entries, so a placed window has to be
// released before it is turned off.
void CResourceWindow::SetActive(bool active) {
    if (active == active_) return;
    active_ = active;
    if (!active) SetPlaced(false, 0, 0);
}

// Replaces the kind and all three slots together, so no handler of an earlier kind can be read
// back as the wrong type.
void CResourceWindow::SetKind(u32 kind, HandlerAddress h1, HandlerAddress h2, HandlerAddress h3) {
    kind_ = kind;
    handler1_ = h1;
    handler2_ = h2;
    handler3_ = h3;
}

// One handler is enough. The side left null is not touched when the window is mapped or cleared.
bool CResourceWindow::SetMemoryWindow(MemoryReadHandler read, MemoryWriteHandler write) {
    if (!read && !write) return false;
    SetKind(kResourceMemoryWindow, Address(read), Address(write), nullptr);
    return true;
}

bool CResourceWindow::SetIoWindow(PortReadHandler read, PortWriteHandler write) {
    if (!read && !write) return false;
    // Slot 2 stays null because it is where a status read goes; the write handler has slot 3 in
    // both forms of I/O window.
    SetKind(kResourceIoWindow, Address(read), nullptr, Address(write));
    return true;
}

bool CResourceWindow::SetIoStatusWindow(PortReadStatusHandler read, PortWriteHandler write) {
    if (!read && !write) return false;
    // Shares its kind with the plain I/O window. The two differ only in which read slot is filled,
    // and the mapper picks the matching port call from that.
    SetKind(kResourceIoWindow, nullptr, Address(read), Address(write));
    return true;
}

bool CResourceWindow::SetServiceHooks(InterruptHookFn hook) {
    if (!hook) return false;
    // Both hook kinds keep their function in slot 1, so the kind alone decides which table of the
    // interrupt bus it goes into.
    SetKind(kResourceServiceHooks, Address(hook), nullptr, nullptr);
    return true;
}

bool CResourceWindow::SetInterruptHooks(InterruptHookFn hook) {
    if (!hook) return false;
    SetKind(kResourceInterruptHooks, Address(hook), nullptr, nullptr);
    return true;
}

// The pair is kept untyped. The typed getters answer null for this kind, so the addresses are read
// back through GetHandler.
bool CResourceWindow::SetHandlerPair(HandlerAddress first, HandlerAddress second) {
    if (!first && !second) return false;
    SetKind(kResourceHandlerPair, first, second, nullptr);
    return true;
}

bool CResourceWindow::SetIrqNumber() {
    // A number has no handler, so its placement is just a flag and values kept in the window and
    // its bound variables.
    if (!option_ && !boundState_) return false;
    SetKind(kResourceIrqNumber, nullptr, nullptr, nullptr);
    return true;
}

bool CResourceWindow::SetDmaChannel() {
    if (!option_ && !boundState_) return false;
    SetKind(kResourceDmaChannel, nullptr, nullptr, nullptr);
    return true;
}

// Gives the raw slot whatever the kind is; the caller has to know the real type before calling it.
CResourceWindow::HandlerAddress CResourceWindow::GetHandler(int index) const {
    switch (index) {
    case 1: return handler1_;
    case 2: return handler2_;
    case 3: return handler3_;
    default: return nullptr;
    }
}

MemoryReadHandler CResourceWindow::GetMemoryReadHandler() const {
    // The kind is tested before the cast because slot 1 holds a different function type for I/O
    // windows and hooks.
    return kind_ == kResourceMemoryWindow ? As<MemoryReadHandler>(handler1_) : nullptr;
}

MemoryWriteHandler CResourceWindow::GetMemoryWriteHandler() const {
    return kind_ == kResourceMemoryWindow ? As<MemoryWriteHandler>(handler2_) : nullptr;
}

PortReadHandler CResourceWindow::GetPortReadHandler() const {
    return kind_ == kResourceIoWindow ? As<PortReadHandler>(handler1_) : nullptr;
}

PortReadStatusHandler CResourceWindow::GetPortReadStatusHandler() const {
    // Null for a plain I/O window too, since its slot 2 was left empty.
    return kind_ == kResourceIoWindow ? As<PortReadStatusHandler>(handler2_) : nullptr;
}

PortWriteHandler CResourceWindow::GetPortWriteHandler() const {
    return kind_ == kResourceIoWindow ? As<PortWriteHandler>(handler3_) : nullptr;
}

InterruptHookFn CResourceWindow::GetHook() const {
    return kind_ == kResourceServiceHooks || kind_ == kResourceInterruptHooks ? As<InterruptHookFn>(handler1_)
                                                                                : nullptr;
}

// ---- CResourceSet ----------------------------------------------------------

CResourceSet::CResourceSet(CDevice* owner) : owner_(owner) {}

// Deletes the windows without telling the machine, so their hub entries must already be gone, by
// release or by the hubs' own Stop.
CResourceSet::~CResourceSet() { Clear(); }

// The pointer is converted from CDevice*, so a handler must cast it back to CDevice* before going
// to a derived class. Releases use the same value, which has to match the one stored in the hubs.
void* CResourceSet::Context() const { return static_cast<void*>(owner_); }

std::unique_ptr<CResourceWindow> CResourceSet::MakeBound(const char* name, bool option, u8* state, u64* base,
                                                         u64* size) {
    // The state variable changes its meaning here: on entry nonzero asks for a fixed window,
    // afterwards it mirrors the placed flag. With state 1, base 0x300 and a null size, the result
    // is a fixed window of one unit at 0x300.
    const bool fixed = state && *state != 0;
    if (state) *state = 0;
    return std::make_unique<CResourceWindow>(name, option, fixed, base ? *base : 0, size ? *size : 0, base, size,
                                             state);
}

bool CResourceSet::Commit(std::unique_ptr<CResourceWindow> resource) {
    // Activation comes before the report, because the mapper leaves an inactive window unplaced.
    resource->SetActive(true);
    CResourceWindow* raw = resource.get();
    const common::CNarrowString key(raw->GetName());
    // With a duplicate name the window already in the set stays as it was and the new one is
    // dropped.
    if (!Insert(raw, key.c_str())) return false;  // the unique_ptr still deletes it
    // Ownership is given up only after the insert succeeded; releasing earlier would leak the
    // window on failure.
    resource.release();
    // A false answer from the machine does not undo the insert. The window stays in the set, and
    // adding the same name again fails until it is removed.
    return machine_ ? machine_->OnResourceChanged(raw) : true;
}

bool CResourceSet::BindMemoryWindow(const char* name, bool option, u8* state, u64* base, u64* size,
                                    MemoryReadHandler read, MemoryWriteHandler write) {
    // Tested before MakeBound, so a call without a name leaves the owner's state variable
    // unchanged.
    if (!name) return false;
    auto resource = MakeBound(name, option, state, base, size);
    // The kind has to be set before Commit, since the machine may place the window during the
    // report. A missing handler stops here and the window is deleted.
    return resource->SetMemoryWindow(read, write) && Commit(std::move(resource));
}

bool CResourceSet::BindIoWindow(const char* name, bool option, u8* state, u64* base, u64* size,
                                PortReadHandler read, PortWriteHandler write) {
    if (!name) return false;
    auto resource = MakeBound(name, option, state, base, size);
    return resource->SetIoWindow(read, write) && Commit(std::move(resource));
}

bool CResourceSet::AddIoWindow(const char* name, bool option, bool fixed, u64 base, u64 size, PortReadHandler read,
                               PortWriteHandler write) {
    if (!name) return false;
    // No variables are bound, so the placement can be read only from the window itself.
    auto resource = std::make_unique<CResourceWindow>(name, option, fixed, base, size);
    return resource->SetIoWindow(read, write) && Commit(std::move(resource));
}

bool CResourceSet::BindIoStatusWindow(const char* name, bool option, u8* state, u64* base, u64* size,
                                      PortReadStatusHandler read, PortWriteHandler write) {
    if (!name) return false;
    auto resource = MakeBound(name, option, state, base, size);
    return resource->SetIoStatusWindow(read, write) && Commit(std::move(resource));
}

bool CResourceSet::AddIoStatusWindow(const char* name, bool option, bool fixed, u64 base, u64 size,
                                     PortReadStatusHandler read, PortWriteHandler write) {
    if (!name) return false;
    auto resource = std::make_unique<CResourceWindow>(name, option, fixed, base, size);
    return resource->SetIoStatusWindow(read, write) && Commit(std::move(resource));
}

bool CResourceSet::AddIoWriteWindow(const char* name, bool option, bool fixed, u64 base, u64 size,
                                    PortWriteHandler write) {
    // The write handler is required because the read side is passed as null below.
    if (!name || !write) return false;
    auto resource = std::make_unique<CResourceWindow>(name, option, fixed, base, size);
    return resource->SetIoWindow(nullptr, write) && Commit(std::move(resource));
}

bool CResourceSet::BindIrqNumber(const char* name, bool option, u8* state, u64* number) {
    if (!name) return false;
    // The number serves as the base; the null size becomes one unit.
    auto resource = MakeBound(name, option, state, number, nullptr);
    return resource->SetIrqNumber() && Commit(std::move(resource));
}

bool CResourceSet::BindDmaChannel(const char* name, bool option, u8* state, u64* channel, u64* size) {
    if (!name) return false;
    auto resource = MakeBound(name, option, state, channel, size);
    return resource->SetDmaChannel() && Commit(std::move(resource));
}

bool CResourceSet::BindServiceHooks(const char* name, bool option, u8* state, u64* base, u64* size,
                                    InterruptHookFn hook) {
    if (!name) return false;
    auto resource = MakeBound(name, option, state, base, size);
    return resource->SetServiceHooks(hook) && Commit(std::move(resource));
}

bool CResourceSet::AddServiceHooks(const char* name, bool option, u64 base, u64 size, InterruptHookFn hook) {
    if (!name) return false;
    auto resource = std::make_unique<CResourceWindow>(name, option, true, base, size);
    return resource->SetServiceHooks(hook) && Commit(std::move(resource));
}

bool CResourceSet::BindInterruptHooks(const char* name, bool option, u8* state, u64* base, u64* size,
                                      InterruptHookFn hook) {
    if (!name) return false;
    auto resource = MakeBound(name, option, state, base, size);
    return resource->SetInterruptHooks(hook) && Commit(std::move(resource));
}

bool CResourceSet::AddInterruptHooks(const char* name, bool option, u64 base, u64 size, InterruptHookFn hook) {
    if (!name) return false;
    auto resource = std::make_unique<CResourceWindow>(name, option, true, base, size);
    return resource->SetInterruptHooks(hook) && Commit(std::move(resource));
}

bool CResourceSet::Remove(const char* name) {
    // Taken out first, so the machine no longer finds the window in the set during the calls
    // below. It stays alive until this function returns.
    std::unique_ptr<CResourceWindow> resource(Detach(name));
    if (!resource) return true;
    // Collects both answers. The re-placement call stands before ok in its expression, so a failed
    // release does not skip it.
    bool ok = true;
    if (resource->IsPlaced()) {
        // The window is still marked placed during the release, so its current range is the one
        // that gets cleared.
        if (machine_) ok = machine_->ReleaseResource(resource.get(), Context());
        // Also covers a set without a machine: the bound state goes back to 0 and the bound range
        // to its configured values.
        resource->SetPlaced(false, 0, 0);
    }
    // Placed again while the removed resource is out of the set, so that
    // whatever it covered is decoded by the others again.
    if (machine_) ok = machine_->OnResourceChanged(nullptr) && ok;
    return ok;
}

void CResourceSet::Withdraw(const char* name) {
    std::unique_ptr<CResourceWindow> resource(Detach(name));
    // The local owner keeps the window alive during the release and deletes it afterwards.
    if (resource && resource->IsPlaced() && machine_) machine_->ReleaseResource(resource.get(), Context());
}

bool CResourceSet::Deactivate(const char* name) {
    CResourceWindow* resource = Find(name);
    if (!resource || !resource->IsActive()) return true;
    // Must come before SetActive, which drops the placed flag and with it the knowledge of the
    // current range.
    if (resource->IsPlaced() && machine_) machine_->ReleaseResource(resource, Context());
    resource->SetActive(false);
    // The window is still in the set, but the mapper passes over it as inactive, so others can
    // take the range it covered.
    if (machine_) machine_->OnResourceChanged(nullptr);
    return true;
}

bool CResourceSet::SaveState(common::CStateArchive* archive) {
    return CEmuObject::WriteVersionSection(archive, "_CFP");
}

bool CResourceSet::LoadState(common::CStateArchive* archive, void*) {
    // Without an owner a temporary object reads the section, under a general label instead of the
    // device's name.
    if (!owner_) return CEmuObject().ReadVersionSection(archive, "_CFP", "Device");
    common::CNarrowString owner;
    owner.Format("Device \"%s\"", owner_->GetName().c_str());
    return owner_->ReadVersionSection(archive, "_CFP", owner.c_str());
}

void CResourceSet::UnmapAll() {
    // The windows stay active, so a later mapping places them again.
    for (auto& [name, resource] : resources_) resource->SetPlaced(false, 0, 0);
}

CResourceWindow* CResourceSet::GetAt(int index) {
    // An empty set returns here, so the cursor is never read at the end of the map.
    if (index < 0 || index >= GetCount()) return nullptr;
    // A negative index marks the cursor as unusable; it restarts at the first name.
    if (cursorIndex_ < 0) {
        cursor_ = resources_.begin();
        cursorIndex_ = 0;
    }
    // Walks from the last position: after GetAt(4), index 5 takes one step forward and index 0
    // would take four back. Going through the set in order thus costs one step per call.
    while (cursorIndex_ < index) {
        ++cursor_;
        ++cursorIndex_;
    }
    while (cursorIndex_ > index) {
        --cursor_;
        --cursorIndex_;
    }
    return cursor_->second.get();
}

CResourceWindow* CResourceSet::Find(const char* name) const {
    if (!name) return nullptr;
    auto it = resources_.find(common::CNarrowString(name));
    return it != resources_.end() ? it->second.get() : nullptr;
}

bool CResourceSet::Insert(CResourceWindow* resource, const char* name) {
    if (!resource || !name) return false;
    common::CNarrowString key(name);
    // Tested before a unique_ptr takes the pointer. Otherwise a failed insert would delete a
    // window that the caller still owns.
    if (resources_.count(key)) return false;
    resources_.emplace(std::move(key), std::unique_ptr<CResourceWindow>(resource));
    // The new name may sort before the cursor, which would then stand one place further on than
    // its index says.
    ResetCursor();
    return true;
}

CResourceWindow* CResourceSet::Detach(const char* name) {
    if (!name) return nullptr;
    auto it = resources_.find(common::CNarrowString(name));
    if (it == resources_.end()) return nullptr;
    // The pointer is released before the erase, which would otherwise delete the window along with
    // its map node.
    CResourceWindow* resource = it->second.release();
    resources_.erase(it);
    // The cursor may have pointed at the erased node, and the indexes after it have moved down by
    // one.
    ResetCursor();
    return resource;
}

void CResourceSet::Clear() {
    resources_.clear();
    ResetCursor();
}

// ---- CResourceMapper -------------------------------------------------------

CResourceMapper::~CResourceMapper() = default;

void CResourceMapper::ClearIoRange(CPortSpace* ports, const CResourceWindow* resource, void* context, u64 base,
                                   u64 size) {
    const PortReadHandler read = resource->GetPortReadHandler();
    const PortReadStatusHandler status = resource->GetPortReadStatusHandler();
    const PortWriteHandler write = resource->GetPortWriteHandler();
    // Clipped in the same way as the mapping: base 0xFFFC with size 8 clears 0xFFFC to 0xFFFF. A
    // base beyond the last port clears nothing.
    for (u64 i = 0; i < size && base + i <= kLastPort; ++i) {
        const u32 port = static_cast<u32>(base + i);
        // The same preference as in MapIoWindow, so the call that clears matches the one that set
        // the entry.
        if (read) {
            ports->ClearReadHandler(port, context, read);
        } else if (status) {
            ports->ClearReadStatusHandler(port, context, status);
        }
        if (write) ports->ClearWriteHandler(port, context, write);
    }
}

void CResourceMapper::ClearMemoryRange(CMemoryMap* map, const CResourceWindow* resource, void* context, u64 base,
                                       u64 size) {
    // Pages beyond 4 GB were never placed.
    if (base >= kPageCount) return;
    const u32 first = static_cast<u32>(base);
    // Compares with the room left instead of adding base and size, which could overflow. With a
    // base two pages below kPageCount and a size of 5, the count is 2.
    const u32 count = static_cast<u32>(size < kPageCount - base ? size : kPageCount - base);
    if (MemoryReadHandler read = resource->GetMemoryReadHandler())
        map->ClearPageReadHandler(first, count, context, read);
    if (MemoryWriteHandler write = resource->GetMemoryWriteHandler())
        map->ClearPageWriteHandler(first, count, context, write);
}

void CResourceMapper::ClearHookRange(CInterruptBus* bus, bool service, const CResourceWindow* resource,
                                     void* context, u64 base, u64 size) {
    const InterruptHookFn hook = resource->GetHook();
    if (!hook) return;
    // Stops at the last vector. This matters when a refused mapping is taken back, because its
    // range may run past the end.
    for (u64 i = 0; i < size && base + i <= kLastVector; ++i) {
        const u32 vector = static_cast<u32>(base + i);
        if (service) {
            bus->ClearServiceHook(vector, context, hook);
        } else {
            bus->ClearInterruptHook(vector, context, hook);
        }
    }
}

bool CResourceMapper::MapMemoryWindow(CMemoryMap* map, CResourceWindow* resource, void* context) {
    if (!map || !resource || resource->GetKind() != kResourceMemoryWindow) return false;
    // Has to run before the next line, since afterwards the old range can no longer be told from
    // the configured one.
    if (PlacedElsewhere(resource)) UnmapMemoryWindow(map, resource, context);
    resource->SetPlaced(false, 0, 0);
    // Nothing to place counts as success; callers that need to know the difference ask IsPlaced.
    if (!resource->IsActive()) return true;
    const u64 base = resource->GetConfiguredBase();
    const u64 size = resource->GetConfiguredSize();
    // Page numbers are 32-bit: a larger value would wrap onto another range.
    bool ok = base <= 0xFFFFFFFFull && size <= 0xFFFFFFFFull;
    if (ok) {
        const u32 first = static_cast<u32>(base);
        const u32 count = static_cast<u32>(size);
        if (MemoryReadHandler read = resource->GetMemoryReadHandler())
            ok = map->SetPageReadHandler(first, count, context, read);
        // Skipped when the read side was refused, so ok keeps that failure.
        if (MemoryWriteHandler write = resource->GetMemoryWriteHandler(); ok && write)
            ok = map->SetPageWriteHandler(first, count, context, write);
        // The whole range is cleared on both sides, however far the calls got; pages holding
        // another handler or context keep it.
        if (!ok) ClearMemoryRange(map, resource, context, base, size);
    }
    if (!ok) return false;
    // These are the configured values, so the fixed test in SetPlaced accepts them.
    resource->SetPlaced(true, base, size);
    return resource->IsPlaced();
}

bool CResourceMapper::MapIoWindow(CPortSpace* ports, CResourceWindow* resource, void* context) {
    if (!ports || !resource || resource->GetKind() != kResourceIoWindow) return false;
    // Removes the old ports while the current range is still known. A window already at its
    // configured range skips this and has its entries written again.
    if (PlacedElsewhere(resource)) UnmapIoWindow(ports, resource, context);
    resource->SetPlaced(false, 0, 0);
    if (!resource->IsActive()) return true;
    const u64 base = resource->GetConfiguredBase();
    const u64 size = resource->GetConfiguredSize();
    const PortReadHandler read = resource->GetPortReadHandler();
    const PortReadStatusHandler status = resource->GetPortReadStatusHandler();
    const PortWriteHandler write = resource->GetPortWriteHandler();
    bool ok = true;
    // A run stops after port 0xFFFF; a base above it is refused by the space.
    if (read || status) {
        for (u64 i = 0; ok && i < size; ++i) {
            const u64 port = base + i;
            // Reached only when the base itself is too high, because a run that arrives at the
            // last port leaves the loop below.
            if (port > kLastPort) {
                ok = false;
                break;
            }
            ok = read ? ports->SetReadHandler(static_cast<u32>(port), context, read)
                      : ports->SetReadStatusHandler(static_cast<u32>(port), context, status);
            // A run over the end is cut and still succeeds: base 0xFFFE with size 4 sets 0xFFFE
            // and 0xFFFF.
            if (port == kLastPort) break;
        }
    }
    if (write) {
        // Does not start if a read entry was refused, as ok is already false.
        for (u64 i = 0; ok && i < size; ++i) {
            const u64 port = base + i;
            if (port > kLastPort) {
                ok = false;
                break;
            }
            ok = ports->SetWriteHandler(static_cast<u32>(port), context, write);
            if (port == kLastPort) break;
        }
    }
    if (!ok) {
        // Takes back entries from both loops by matching handler and context, so it need not know
        // where the failure happened.
        ClearIoRange(ports, resource, context, base, size);
        return false;
    }
    // Records the full configured size even when the run was cut at the last port; clearing
    // applies the same limit.
    resource->SetPlaced(true, base, size);
    return resource->IsPlaced();
}

bool CResourceMapper::MapIrqNumber(CResourceWindow* resource) {
    if (!resource || resource->GetKind() != kResourceIrqNumber) return false;
    resource->SetPlaced(false, 0, 0);
    if (!resource->IsActive()) return true;
    // No hub is involved, so an active number is placed at once and the owner sees it in its bound
    // variables.
    resource->SetPlaced(true, resource->GetConfiguredBase(), resource->GetConfiguredSize());
    return resource->IsPlaced();
}

bool CResourceMapper::MapDmaChannel(CResourceWindow* resource) {
    if (!resource || resource->GetKind() != kResourceDmaChannel) return false;
    resource->SetPlaced(false, 0, 0);
    if (!resource->IsActive()) return true;
    // As with IRQ numbers, only the window and its bound variables change; nothing here checks
    // whether another window has the same channel.
    resource->SetPlaced(true, resource->GetConfiguredBase(), resource->GetConfiguredSize());
    return resource->IsPlaced();
}

bool CResourceMapper::MapHooks(CInterruptBus* bus, bool service, CResourceWindow* resource, void* context) {
    const u32 kind = service ? kResourceServiceHooks : kResourceInterruptHooks;
    // The service flag and the kind must agree, so a hook cannot end up in the other table.
    if (!bus || !resource || resource->GetKind() != kind) return false;
    if (PlacedElsewhere(resource)) UnmapHooks(bus, service, resource, context);
    resource->SetPlaced(false, 0, 0);
    if (!resource->IsActive()) return true;
    const u64 base = resource->GetConfiguredBase();
    const u64 size = resource->GetConfiguredSize();
    if (const InterruptHookFn hook = resource->GetHook()) {
        for (u64 i = 0; i < size; ++i) {
            const u64 vector = base + i;
            // Unlike a port range, a hook range may not run past the end. With base kLastVector
            // and size 2, the first vector is set, the second is refused, the first is cleared
            // again and the answer is false. The limit is tested before the number is narrowed.
            const bool ok = vector <= kLastVector &&
                            (service ? bus->SetServiceHook(static_cast<u32>(vector), context, hook)
                                     : bus->SetInterruptHook(static_cast<u32>(vector), context, hook));
            if (!ok) {
                ClearHookRange(bus, service, resource, context, base, size);
                return false;
            }
        }
    }
    resource->SetPlaced(true, base, size);
    return resource->IsPlaced();
}

bool CResourceMapper::MapServiceHooks(CInterruptBus* bus, CResourceWindow* resource, void* context) {
    return MapHooks(bus, true, resource, context);
}

bool CResourceMapper::MapInterruptHooks(CInterruptBus* bus, CResourceWindow* resource, void* context) {
    return MapHooks(bus, false, resource, context);
}

bool CResourceMapper::UnmapMemoryWindow(CMemoryMap* map, CResourceWindow* resource, void* context) {
    if (!map || !resource || resource->GetKind() != kResourceMemoryWindow) return false;
    u64 base, size;
    // Reads the range before SetPlaced below drops it. For an unplaced window this is the
    // configured range, so unmapping twice only looks again for entries of its own.
    ClearRangeOf(resource, &base, &size);
    ClearMemoryRange(map, resource, context, base, size);
    resource->SetPlaced(false, 0, 0);
    return true;
}

bool CResourceMapper::UnmapIoWindow(CPortSpace* ports, CResourceWindow* resource, void* context) {
    if (!ports || !resource || resource->GetKind() != kResourceIoWindow) return false;
    u64 base, size;
    ClearRangeOf(resource, &base, &size);
    // Ports that a later window has taken over keep their entries, since handler and context no
    // longer match.
    ClearIoRange(ports, resource, context, base, size);
    resource->SetPlaced(false, 0, 0);
    return true;
}

bool CResourceMapper::UnmapHooks(CInterruptBus* bus, bool service, CResourceWindow* resource, void* context) {
    const u32 kind = service ? kResourceServiceHooks : kResourceInterruptHooks;
    if (!bus || !resource || resource->GetKind() != kind) return false;
    u64 base, size;
    ClearRangeOf(resource, &base, &size);
    ClearHookRange(bus, service, resource, context, base, size);
    // Comes after the clearing, and also resets the bound variables to the configured range.
    resource->SetPlaced(false, 0, 0);
    return true;
}

bool CResourceMapper::UnmapServiceHooks(CInterruptBus* bus, CResourceWindow* resource, void* context) {
    return UnmapHooks(bus, true, resource, context);
}

bool CResourceMapper::UnmapInterruptHooks(CInterruptBus* bus, CResourceWindow* resource, void* context) {
    return UnmapHooks(bus, false, resource, context);
}

}  // namespace emu
