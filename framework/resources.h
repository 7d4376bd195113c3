// Named resources of a device: I/O port ranges, memory page ranges, IRQ
// numbers, DMA channels and interrupt-vector hook ranges. A device declares
// them in its resource set; the machine places them into its hubs through
// the resource mapper, always with the owning device as handler context.
// A resource's configured base and size never change: it is moved by
// removing it and adding it again at the new base.
#pragma once

#include <map>
#include <memory>

#include "foundation/strings.h"
#include "foundation/types.h"
#include "framework/emu_object.h"
#include "framework/interrupt_bus.h"
#include "framework/page_entry.h"
#include "framework/port_space.h"

namespace common {
class CStateArchive;
}

namespace emu {

class CComputerInterface;
class CDevice;
class CMemoryMap;

// Resource kinds; the unit of base and size is given per kind.
inline constexpr u32 kResourceIrqNumber = 1;        // the number in base
inline constexpr u32 kResourceDmaChannel = 2;       // the channel in base
inline constexpr u32 kResourceMemoryWindow = 4;     // 1 KB pages
inline constexpr u32 kResourceIoWindow = 8;         // ports
inline constexpr u32 kResourceServiceHooks = 16;    // interrupt vectors
inline constexpr u32 kResourceInterruptHooks = 32;  // interrupt vectors
inline constexpr u32 kResourceHandlerPair = 64;     // never placed

class CResourceWindow {
public:
    // A handler kept as a plain code address; its type depends on the kind.
    using HandlerAddress = void (*)();

    // A size of 0 makes a one-unit resource. The bound variables, each
    // optional, mirror the placement for the owner (see SetPlaced).
    CResourceWindow(const char* name, bool option, bool fixed, u64 base, u64 size, u64* boundBase = nullptr,
                    u64* boundSize = nullptr, u8* boundState = nullptr);
    virtual ~CResourceWindow();
    CResourceWindow(const CResourceWindow&) = delete;
    CResourceWindow& operator=(const CResourceWindow&) = delete;

    // A fixed resource counts as placed only at its configured base and
    // size. The bound state gets the placed flag; the bound base and size get
    // the placement, or the configured values while unplaced.
    void SetPlaced(bool placed, u64 base, u64 size);
    // Turning a resource off also unplaces it.
    void SetActive(bool active);

    // Make the resource one of the kinds; false (nothing changed) when the
    // kind's required handlers are missing.
    bool SetMemoryWindow(MemoryReadHandler read, MemoryWriteHandler write);
    bool SetIoWindow(PortReadHandler read, PortWriteHandler write);
    bool SetIoStatusWindow(PortReadStatusHandler read, PortWriteHandler write);
    bool SetServiceHooks(InterruptHookFn hook);
    bool SetInterruptHooks(InterruptHookFn hook);
    bool SetHandlerPair(HandlerAddress first, HandlerAddress second);
    // Numbers need the option flag or a bound state variable.
    bool SetIrqNumber();
    bool SetDmaChannel();

    u32 GetKind() const { return kind_; }
    const common::CNarrowString& GetName() const { return name_; }
    u64 GetConfiguredBase() const { return configuredBase_; }
    u64 GetConfiguredSize() const { return configuredSize_; }
    u64 GetCurrentBase() const { return currentBase_; }
    u64 GetCurrentSize() const { return currentSize_; }
    bool IsPlaced() const { return placed_; }
    bool GetOption() const { return option_; }
    bool IsFixed() const { return fixed_; }
    bool IsActive() const { return active_; }

    // Handler slots 1 to 3 (null outside).
    HandlerAddress GetHandler(int index) const;
    // The handlers in their own types; null when the kind has none there.
    MemoryReadHandler GetMemoryReadHandler() const;
    MemoryWriteHandler GetMemoryWriteHandler() const;
    PortReadHandler GetPortReadHandler() const;
    PortReadStatusHandler GetPortReadStatusHandler() const;
    PortWriteHandler GetPortWriteHandler() const;
    InterruptHookFn GetHook() const;

private:
    void SetKind(u32 kind, HandlerAddress h1, HandlerAddress h2, HandlerAddress h3);

    u32 kind_ = 0;
    common::CNarrowString name_;
    u64* boundBase_;
    u64* boundSize_;
    u8* boundState_;
    u64 configuredBase_;
    u64 configuredSize_;
    u64 currentBase_ = 0;
    u64 currentSize_ = 0;
    bool placed_ = false;
    bool option_;
    bool fixed_;
    bool active_ = false;
    // I/O: read, status read, write. Memory: read, write. Hooks: the hook.
    HandlerAddress handler1_ = nullptr;
    HandlerAddress handler2_ = nullptr;
    HandlerAddress handler3_ = nullptr;
};

class CResourceSetBase {
public:
    virtual ~CResourceSetBase() = default;
    // Add forms take base and size as values; Bind forms read them once from
    // the owner's variables (each may be null), take the fixed flag from the
    // state variable and clear it. All answer false for a missing name, a
    // missing required handler or a name already present.
    virtual bool BindMemoryWindow(const char* name, bool option, u8* state, u64* base, u64* size,
                                  MemoryReadHandler read, MemoryWriteHandler write) = 0;
    virtual bool BindIoWindow(const char* name, bool option, u8* state, u64* base, u64* size, PortReadHandler read,
                              PortWriteHandler write) = 0;
    virtual bool AddIoWindow(const char* name, bool option, bool fixed, u64 base, u64 size, PortReadHandler read,
                             PortWriteHandler write) = 0;
    virtual bool BindIoStatusWindow(const char* name, bool option, u8* state, u64* base, u64* size,
                                    PortReadStatusHandler read, PortWriteHandler write) = 0;
    virtual bool AddIoStatusWindow(const char* name, bool option, bool fixed, u64 base, u64 size,
                                   PortReadStatusHandler read, PortWriteHandler write) = 0;
    virtual bool AddIoWriteWindow(const char* name, bool option, bool fixed, u64 base, u64 size,
                                  PortWriteHandler write) = 0;
    virtual bool BindIrqNumber(const char* name, bool option, u8* state, u64* number) = 0;
    virtual bool BindDmaChannel(const char* name, bool option, u8* state, u64* channel, u64* size) = 0;
    virtual bool BindServiceHooks(const char* name, bool option, u8* state, u64* base, u64* size,
                                  InterruptHookFn hook) = 0;
    // Hook ranges added by value are always fixed.
    virtual bool AddServiceHooks(const char* name, bool option, u64 base, u64 size, InterruptHookFn hook) = 0;
    virtual bool BindInterruptHooks(const char* name, bool option, u8* state, u64* base, u64* size,
                                    InterruptHookFn hook) = 0;
    virtual bool AddInterruptHooks(const char* name, bool option, u64 base, u64 size, InterruptHookFn hook) = 0;
    virtual bool Remove(const char* name) = 0;
    virtual bool Deactivate(const char* name) = 0;

protected:
    CResourceSetBase() = default;
    CResourceSetBase(const CResourceSetBase&) = delete;
    CResourceSetBase& operator=(const CResourceSetBase&) = delete;
};

// While a machine is bound, every add and remove is reported to it
// (OnResourceChanged), which places the resources again. A placed resource
// that is removed or deactivated is first handed to the machine's
// ReleaseResource with the owning device as context, so that its old hub
// entries stop calling the device.
class CResourceSet : public CResourceSetBase {
public:
    explicit CResourceSet(CDevice* owner);
    ~CResourceSet() override;

    bool BindMemoryWindow(const char* name, bool option, u8* state, u64* base, u64* size, MemoryReadHandler read,
                          MemoryWriteHandler write) override;
    bool BindIoWindow(const char* name, bool option, u8* state, u64* base, u64* size, PortReadHandler read,
                      PortWriteHandler write) override;
    bool AddIoWindow(const char* name, bool option, bool fixed, u64 base, u64 size, PortReadHandler read,
                     PortWriteHandler write) override;
    bool BindIoStatusWindow(const char* name, bool option, u8* state, u64* base, u64* size,
                            PortReadStatusHandler read, PortWriteHandler write) override;
    bool AddIoStatusWindow(const char* name, bool option, bool fixed, u64 base, u64 size, PortReadStatusHandler read,
                           PortWriteHandler write) override;
    bool AddIoWriteWindow(const char* name, bool option, bool fixed, u64 base, u64 size,
                          PortWriteHandler write) override;
    bool BindIrqNumber(const char* name, bool option, u8* state, u64* number) override;
    bool BindDmaChannel(const char* name, bool option, u8* state, u64* channel, u64* size) override;
    bool BindServiceHooks(const char* name, bool option, u8* state, u64* base, u64* size,
                          InterruptHookFn hook) override;
    bool AddServiceHooks(const char* name, bool option, u64 base, u64 size, InterruptHookFn hook) override;
    bool BindInterruptHooks(const char* name, bool option, u8* state, u64* base, u64* size,
                            InterruptHookFn hook) override;
    bool AddInterruptHooks(const char* name, bool option, u64 base, u64 size, InterruptHookFn hook) override;
    // A name the set does not hold answers true. Otherwise the machine's
    // answers (release and re-placement), or true without a machine.
    bool Remove(const char* name) override;
    // The resource stays in the set, inactive and unplaced. Always true.
    bool Deactivate(const char* name) override;
    // Takes the named resource out and deletes it; a placed one is first
    // released by the machine. The others are not placed again: the next
    // add does that, so a window is moved without its old range going back
    // to the others in between.
    void Withdraw(const char* name);
    // "_CFP": the resources themselves are not saved, devices re-create them.
    virtual bool SaveState(common::CStateArchive* archive);
    virtual bool LoadState(common::CStateArchive* archive, void* context);
    // Placement state only: the hubs are cleared by their own Stop.
    virtual void UnmapAll();

    int GetCount() const { return static_cast<int>(resources_.size()); }
    // In name order; null outside 0..count-1. Neighbouring indexes are one
    // step from the last one asked for.
    CResourceWindow* GetAt(int index);
    CResourceWindow* Find(const char* name) const;
    // Takes ownership under name on success; false for a missing resource
    // or name, or a name already present.
    bool Insert(CResourceWindow* resource, const char* name);
    // Hands the resource to the caller.
    CResourceWindow* Detach(const char* name);
    void Clear();

    void SetComputer(CComputerInterface* machine) { machine_ = machine; }
    CComputerInterface* GetComputer() const { return machine_; }
    // The device whose handlers the resources name: their context.
    CDevice* GetOwner() const { return owner_; }

private:
    using Map = std::map<common::CNarrowString, std::unique_ptr<CResourceWindow>, NameLess>;

    // A new resource from the owner's variables; the state variable gives
    // the fixed flag and is cleared.
    static std::unique_ptr<CResourceWindow> MakeBound(const char* name, bool option, u8* state, u64* base,
                                                      u64* size);
    // Activates and inserts a resource whose kind is set, then reports it.
    bool Commit(std::unique_ptr<CResourceWindow> resource);
    void ResetCursor() { cursorIndex_ = -1; }
    void* Context() const;

    Map resources_;
    Map::iterator cursor_;
    int cursorIndex_ = -1;
    CComputerInterface* machine_ = nullptr;
    CDevice* owner_;
};

// Places resources into the hubs. Every Map operation first unplaces the
// resource (clearing its old range when it was placed elsewhere), then
// places an active one at its configured base and size with the given
// context; a hub that refuses part of the range makes it false and the part
// already placed is taken back, so the resource stays unplaced. Where
// resources overlap, the last one placed wins.
// Unmap operations clear the range where the resource is placed (its
// configured range while unplaced) only where an entry still holds the
// resource's own handler with that context, then unplace it.
class CResourceMapper {
public:
    CResourceMapper() = default;
    virtual ~CResourceMapper();
    virtual bool MapMemoryWindow(CMemoryMap* map, CResourceWindow* resource, void* context);
    virtual bool MapIoWindow(CPortSpace* ports, CResourceWindow* resource, void* context);
    virtual bool MapIrqNumber(CResourceWindow* resource);
    virtual bool MapDmaChannel(CResourceWindow* resource);
    virtual bool MapServiceHooks(CInterruptBus* bus, CResourceWindow* resource, void* context);
    virtual bool MapInterruptHooks(CInterruptBus* bus, CResourceWindow* resource, void* context);
    virtual bool UnmapMemoryWindow(CMemoryMap* map, CResourceWindow* resource, void* context);
    virtual bool UnmapIoWindow(CPortSpace* ports, CResourceWindow* resource, void* context);
    virtual bool UnmapServiceHooks(CInterruptBus* bus, CResourceWindow* resource, void* context);
    virtual bool UnmapInterruptHooks(CInterruptBus* bus, CResourceWindow* resource, void* context);

private:
    static void ClearIoRange(CPortSpace* ports, const CResourceWindow* resource, void* context, u64 base, u64 size);
    static void ClearMemoryRange(CMemoryMap* map, const CResourceWindow* resource, void* context, u64 base,
                                 u64 size);
    static void ClearHookRange(CInterruptBus* bus, bool service, const CResourceWindow* resource, void* context,
                               u64 base, u64 size);
    static bool MapHooks(CInterruptBus* bus, bool service, CResourceWindow* resource, void* context);
    static bool UnmapHooks(CInterruptBus* bus, bool service, CResourceWindow* resource, void* context);
};

}  // namespace emu
