/*
 * Maps handles to windows through a vector of slots and a stack of freed slot indices: registering
 * takes a freed slot or adds one, and lookup and unregistering first check both halves of the
 * handle.
 */
#include "gui/handle_table.h"

#include <vector>

namespace gui {

namespace {

struct Slot {
    CWindow* window = nullptr;
    u32 generation = 1;
};

std::vector<Slot>& Slots() {
    static std::vector<Slot> slots;
    return slots;
}

std::vector<u32>& FreeSlots() {
    static std::vector<u32> free;
    return free;
}

Slot* SlotOf(WindowHandle handle) {
    const u64 index = handle & 0xFFFFFFFFu;
    const u32 generation = static_cast<u32>(handle >> 32);
    // The low half is the index plus one; with three slots, only 1 to 3 pass.
    if (index == 0 || index > Slots().size()) return nullptr;
    Slot& s = Slots()[index - 1];
    if (!s.window || s.generation != generation) return nullptr;
    return &s;
}

}  // namespace

WindowHandle RegisterWindow(CWindow* window) {
    if (!window) return 0;
    u32 index;
    if (!FreeSlots().empty()) {
        index = FreeSlots().back();
        FreeSlots().pop_back();
    } else {
        Slots().push_back(Slot{});
        index = static_cast<u32>(Slots().size() - 1);
    }
    Slot& s = Slots()[index];
    s.window = window;
    return (static_cast<u64>(s.generation) << 32) | (index + 1);
}

void UnregisterWindow(WindowHandle handle) {
    Slot* s = SlotOf(handle);
    if (!s) return;
    s->window = nullptr;
    // Raised on freeing, not on reuse: freeing 0x100000001 makes it stale, and slot 0 next gives
    // out 0x200000001.
    ++s->generation;
    FreeSlots().push_back(static_cast<u32>((handle & 0xFFFFFFFFu) - 1));
}

CWindow* LookupWindow(WindowHandle handle) {
    Slot* s = SlotOf(handle);
    return s ? s->window : nullptr;
}

}  // namespace gui
