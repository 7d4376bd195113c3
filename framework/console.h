// The program's text console as the emulation objects see it: a buffer of
// coloured lines that any thread may print to.
#pragma once

#include <atomic>

#include "foundation/lists.h"
#include "foundation/strings.h"
#include "foundation/types.h"
#include "foundation/worker_thread.h"

namespace common {

constexpr u32 kConsoleDefaultColour = 0xFFC8C8C8;
constexpr u32 kConsoleTitleColour = 0xFF32C832;
constexpr u32 kConsoleErrorColour = 0xFFFF3C3C;
constexpr u32 kConsoleNoticeColour = 0xFF9696FF;

class CConsole {
public:
    static constexpr int MaxLines = 10000;

    CConsole() = default;
    virtual ~CConsole() = default;
    CConsole(const CConsole&) = delete;
    CConsole& operator=(const CConsole&) = delete;

    // Adds a line in the default colour; a print that left its line open
    // (endLine false) is continued by the next one.
    void Print(const CStringBase& text, bool endLine);
    void PrintColored(const CStringBase& text, const u32* colour, bool endLine);
    void Clear();

    int GetLineCount();
    // Copies line index (oldest first); false outside the buffer.
    bool GetLine(int index, CNarrowString* text, u32* colour);

    // Input mode the renderer shows. A new mode marks the console changed;
    // the change callback runs (under the console's lock) only on the step
    // from unmarked to marked.
    using ChangeCallback = void (*)(void* context);
    void SetInputMode(u8 mode);
    u8 GetInputMode() const { return inputMode_.load(std::memory_order_acquire); }
    void SetChangeCallback(ChangeCallback callback, void* context);
    bool IsChanged() const { return changed_.load(std::memory_order_acquire); }
    void ClearChanged() { changed_.store(false, std::memory_order_release); }

private:
    CCriticalLock lock_;
    // Read by the renderer without the lock.
    std::atomic<u8> inputMode_{0};
    std::atomic<bool> changed_{false};
    ChangeCallback changeCallback_ = nullptr;
    void* changeContext_ = nullptr;
    CKeyedList<i64> lines_;
    bool lineComplete_ = true;
};

}  // namespace common
