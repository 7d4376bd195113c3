#include "framework/console.h"

namespace common {

void CConsole::Print(const CStringBase& text, bool endLine) {
    PrintColored(text, &kConsoleDefaultColour, endLine);
}

void CConsole::PrintColored(const CStringBase& text, const u32* colour, bool endLine) {
    CScopedLock hold(&lock_);
    int count = lines_.GetCount();
    if (!lineComplete_ && count > 0) {
        CStringBase* last = nullptr;
        i64 value = 0;
        lines_.GetEntry(count - 1, &last, &value);
        CNarrowString joined;
        joined.AssignString(*last);
        joined.AppendString(text);
        lines_.RemoveRange(count - 1, 1);
        lines_.AddWithValue(joined, value);
    } else {
        while (lines_.GetCount() >= MaxLines) lines_.RemoveRange(0, 1);
        lines_.AddWithValue(text, colour ? *colour : kConsoleDefaultColour);
    }
    lineComplete_ = endLine;
}

void CConsole::Clear() {
    CScopedLock hold(&lock_);
    lines_.Clear();
}

int CConsole::GetLineCount() {
    CScopedLock hold(&lock_);
    return lines_.GetCount();
}

void CConsole::SetInputMode(u8 mode) {
    // Repeated requests stay off the lock the printers hold.
    if (inputMode_.load(std::memory_order_acquire) == mode) return;
    CScopedLock hold(&lock_);
    inputMode_.store(mode, std::memory_order_release);
    const bool wasChanged = changed_.exchange(true, std::memory_order_acq_rel);
    if (!wasChanged && changeCallback_) changeCallback_(changeContext_);
}

void CConsole::SetChangeCallback(ChangeCallback callback, void* context) {
    CScopedLock hold(&lock_);
    changeCallback_ = callback;
    changeContext_ = context;
}

bool CConsole::GetLine(int index, CNarrowString* text, u32* colour) {
    CScopedLock hold(&lock_);
    CStringBase* line = nullptr;
    i64 value = 0;
    if (!lines_.GetEntry(index, &line, &value)) return false;
    if (text) text->AssignString(*line);
    if (colour) *colour = static_cast<u32>(value);
    return true;
}

}  // namespace common
