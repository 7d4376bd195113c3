// Device menus: devices add their options and debug switches to the menu
// sections of the main window. The device base arranges its children's
// items in submenus named after them, the selector offers its choice of
// child as radio items, and a composite device adds group items that act on
// the debug items of all its parts.
#pragma once

#include "foundation/menu.h"
#include "framework/device.h"

namespace emu {

// Menu kinds: the section a BuildMenu call fills.
inline constexpr int kMenuComputer = 1;
// The machine's items at the end of the "Computer" menu, after the
// controller's own.
inline constexpr int kMenuComputerTail = 2;
inline constexpr int kMenuVideo = 3;
inline constexpr int kMenuSound = 4;
inline constexpr int kMenuInput = 5;
// The second section of the "Debug" menu, after a separator.
inline constexpr int kMenuDebugTail = 6;
// One submenu per device.
inline constexpr int kMenuDebug = 7;
// A device's debug items, placed directly in its parent's menu.
inline constexpr int kMenuDebugItems = 8;
// The debug menu without submenus.
inline constexpr int kMenuDebugFlat = 9;
// The third and last section of the "Debug" menu, after a separator.
inline constexpr int kMenuDebugEnd = 10;
inline constexpr int kMenuSettings = 11;
inline constexpr int kMenuDrives = 12;

// The submenu item that devices create; the items added to it are plain
// menu items.
class CDeviceMenuItem : public common::CMenuItem {
public:
    CDeviceMenuItem() = default;
    ~CDeviceMenuItem() override;
};

// A device made of child devices. In the debug menu it adds "Trace All",
// "Break On All", "Select All" and "Clear All", which act on the debug
// items of its children and grandchildren.
class CCompositeDevice : public CDevice {
public:
    void BuildMenu(common::CMenuItem* menu, int kind) override;
};

}  // namespace emu
