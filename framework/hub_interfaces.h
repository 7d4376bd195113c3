// Hubs and outputs that a device is bound to beside the bus clock, memory
// map, port space and interrupt bus. They belong to the input, storage and
// display layers, which define them; the device layer only holds pointers.
#pragma once

namespace emu {

// Emulated keyboard input: key-down flags and the listeners of key events.
class CKeyboardHub;
// Emulated mouse input: passes mouse records to its listeners.
class CMouseHub;
// Drive slots and their media; reports drive events to the machine.
class CDriveManager;
// The screen output attached to the machine.
class CScreenSurface;

}  // namespace emu
