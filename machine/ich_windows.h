// Window placement shared by the ICH functions. Every window is a named
// resource of its device, so the machine places it with the device as
// context and removing it clears only the hub entries that still hold the
// device's own handlers; the other devices' resources are placed again, so
// a window moved over their ports and away leaves them answering.
#pragma once

#include "framework/computer_interface.h"
#include "framework/device.h"
#include "framework/resources.h"

namespace emu::ich_windows {

// Takes the named resource out without placing the others again (the next
// add does that).
inline void Detach(CDevice* device, const char* name) {
    if (device->resources) device->resources->Withdraw(name);
}

// Removes the named resource; the others are placed again.
inline void Remove(CDevice* device, const char* name) {
    if (device->resources) device->resources->Remove(name);
}

// count ports from base with the two handlers.
inline bool PlaceIo(CDevice* device, const char* name, u32 base, u32 count, PortReadHandler read,
                    PortWriteHandler write) {
    if (!device->resources) return false;
    Detach(device, name);
    return device->resources->AddIoWindow(name, false, true, base, count, read, write);
}

// A memory window of sizeKb 1 KB pages from baseKb (64-bit: a window may end
// at 4 GB). The bound variables must outlive the resource.
struct MemoryWindow {
    u8 state = 0;
    u64 baseKb = 0;
    u64 sizeKb = 0;
};

inline bool PlaceMemory(CDevice* device, const char* name, MemoryWindow* window, u64 baseKb, u64 sizeKb,
                        MemoryReadHandler read, MemoryWriteHandler write) {
    if (!device->resources) return false;
    Detach(device, name);
    window->state = 1;
    window->baseKb = baseKb;
    window->sizeKb = sizeKb;
    return device->resources->BindMemoryWindow(name, false, &window->state, &window->baseKb, &window->sizeKb, read,
                                               write);
}

}  // namespace emu::ich_windows
