#include "framework/input_hubs.h"

#include <algorithm>

namespace emu {

// ---- CKeyboardHub ----------------------------------------------------------

CKeyboardHub::CKeyboardHub() { SetName("_KEYB"); }

CKeyboardHub::~CKeyboardHub() = default;

bool CKeyboardHub::Start(int*) {
    std::fill(std::begin(keyDown_), std::end(keyDown_), u8(0));
    heldCount_ = 0;
    listeners_.clear();
    return true;
}

void CKeyboardHub::Stop() { listeners_.clear(); }

void CKeyboardHub::OnKeyEvent(u8 code, bool down) {
    if (code == kNoKey) return;
    if (down) {
        if (keyDown_[code]) return;
        ++heldCount_;
    } else {
        if (!keyDown_[code]) return;
        if (heldCount_ > 0) --heldCount_;
    }
    keyDown_[code] = down ? 1 : 0;
    // A copy: a listener may register or remove listeners while it is told.
    const std::vector<Entry> listeners = listeners_;
    for (const Entry& entry : listeners) entry.listener(entry.context, code, down);
}

void CKeyboardHub::ReleaseAllKeys() {
    if (heldCount_ <= 0) return;
    for (int code = 0; code < kKeyCount; ++code)
        if (keyDown_[code]) OnKeyEvent(static_cast<u8>(code), false);
}

bool CKeyboardHub::AddListener(void* context, Listener listener) {
    if (!listener) return false;
    for (const Entry& entry : listeners_)
        if (entry.context == context && entry.listener == listener) return true;
    listeners_.push_back({context, listener});
    return true;
}

void CKeyboardHub::RemoveListener(void* context, Listener listener) {
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Entry& entry) {
        return entry.context == context && entry.listener == listener;
    });
    if (it != listeners_.end()) listeners_.erase(it);
}

// ---- CMouseHub -------------------------------------------------------------

CMouseHub::CMouseHub() { SetName("_MOUSE"); }

CMouseHub::~CMouseHub() = default;

bool CMouseHub::Start(int*) {
    listeners_.clear();
    return true;
}

void CMouseHub::Stop() { listeners_.clear(); }

void CMouseHub::OnMouseEvent(const CMouseEvent* event) {
    if (!event) return;
    const std::vector<Entry> listeners = listeners_;
    for (const Entry& entry : listeners) entry.listener(entry.context, event);
}

bool CMouseHub::AddListener(void* context, Listener listener) {
    if (!listener) return false;
    for (const Entry& entry : listeners_)
        if (entry.context == context && entry.listener == listener) return true;
    listeners_.push_back({context, listener});
    return true;
}

void CMouseHub::RemoveListener(void* context, Listener listener) {
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Entry& entry) {
        return entry.context == context && entry.listener == listener;
    });
    if (it != listeners_.end()) listeners_.erase(it);
}

}  // namespace emu
