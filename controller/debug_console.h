// The controller's console: the text console with the code page 437 font,
// the debugger hot keys (start, go, break, step, step over) on top of its
// line editing, and framed boxes of register lines drawn over the text
// while the machine stands paused in the debugger.
#pragma once

#include "foundation/bitmap.h"
#include "foundation/lists.h"
#include "foundation/strings.h"
#include "framework/console.h"

namespace emu {

// Internal key codes of the debugger keys.
namespace dbgkey {
inline constexpr u8 kF5 = 0x74;
inline constexpr u8 kF6 = 0x75;
inline constexpr u8 kF7 = 0x76;
inline constexpr u8 kF8 = 0x77;
inline constexpr u8 kF9 = 0x78;
inline constexpr u8 kF10 = 0x79;
inline constexpr u8 kF11 = 0x7A;
inline constexpr u8 kF12 = 0x7B;
}  // namespace dbgkey

class CDebugConsole : public common::CConsole {
public:
    // Fills lines with box lines ("~Title" starts a group); may hand back
    // a 24- or 32-bit picture that stays the caller's.
    using RegisterListCallback = void (*)(void* context, common::CStringListBase* lines, common::CBitmap** picture);

    static constexpr u32 kBoxBackground = 0xFFE1E1E1;
    static constexpr u32 kBoxText = 0xFF000000;

    CDebugConsole();
    ~CDebugConsole() override;

    bool OnKey(u8 key, bool down, bool wasDown, bool emulationMode) override;
    void DrawOverlay(common::CPixelSurface& surface, int rows, int columns,
                     const common::CConsoleColours& colours) override;

    // One right-aligned box at topRow of the title and body lines
    // first..last of list; answers the rows it used (0: nothing drawn).
    int DrawRegisterBox(common::CStringListBase& list, const common::CStringBase& title, int first, int last,
                        common::CPixelSurface& surface, int topRow, int rowsAvailable, int columns);

    void SetRegisterListCallback(RegisterListCallback callback, void* context);

private:
    // Sends a command text through the command callback.
    void SendCommand(const char* text);

    RegisterListCallback registerCallback_ = nullptr;
    void* registerContext_ = nullptr;
    common::CStringList boxLines_;
    common::CNarrowString emptyTitle_;
};

}  // namespace emu
