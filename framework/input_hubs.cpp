#include "framework/input_hubs.h"

#include <algorithm>

#include "foundation/state_archive.h"
#include "foundation/strings.h"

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

bool CKeyboardHub::SaveState(common::CStateArchive* archive) {
    if (!WriteSectionHead(archive, "_KEYS")) return false;
    for (int n = 0; n < kKeyCount / 32; ++n) {
        u32 word = 0;
        for (int i = 0; i < 32; ++i)
            if (keyDown_[32 * n + i]) word |= 1u << i;
        common::CNarrowString tag;
        tag.Format("L%.1d", n);
        if (!archive->WriteU32(word, tag)) return false;
    }
    return WriteSectionEnd(archive, "_KEYS");
}

bool CKeyboardHub::LoadState(common::CStateArchive* archive, void*) {
    const char* owner = "Keyboard hub";
    if (!ReadSectionHead(archive, "_KEYS", owner)) return false;
    u32 words[kKeyCount / 32] = {};
    for (int n = 0; n < kKeyCount / 32; ++n) {
        common::CNarrowString tag;
        tag.Format("L%.1d", n);
        if (!archive->ReadU32(words[n], tag)) {
            PrintError("[ERROR] %s state: field \"%s\" missing", owner, tag.c_str());
            return false;
        }
    }
    if (!ReadSectionEnd(archive, "_KEYS", owner)) return false;
    heldCount_ = 0;
    for (int code = 0; code < kKeyCount; ++code) {
        keyDown_[code] = static_cast<u8>((words[code / 32] >> (code % 32)) & 1);
        heldCount_ += keyDown_[code];
    }
    return true;
}

void CKeyboardHub::OnKeyEvent(u8 code, bool down) {
    if (code == common::kNoKeyCode) return;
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

bool CMouseHub::SaveState(common::CStateArchive* archive) { return WriteVersionSection(archive, "_MOUS"); }

bool CMouseHub::LoadState(common::CStateArchive* archive, void*) {
    return ReadVersionSection(archive, "_MOUS", "Mouse hub");
}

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
