// The tables of the video BIOS's mode sets: the CGA and VGA mode tables and
// the VGA register rows, shared by the mode sets and their palettes.
#pragma once

#include "foundation/types.h"

namespace emu::bios_video {

struct CgaMode {
    u8 parameterClass;  // which CRT controller parameter table
    u16 pageSize;       // bytes, before rounding to 1 KB; 0: no such mode
    u16 columns;
    u8 colourSelect;  // port 3D9h
    u8 modeControl;   // port 3D8h
    u8 clearAttribute;
};

enum class Palette : u8 { None, Cga, Ega, Colour256 };

struct VgaMode {
    u16 pageSize;  // 0: registers only
    u16 columns;
    u16 rows;
    u8 clearAttribute;
    u8 colourSelect;
    u8 modeControl;
    Palette palette;
};

struct VgaRegisters {
    u8 misc;
    u8 sequencer[5];
    u8 crtc[25];
    u8 graphics[9];
    u8 attribute[21];
};

inline constexpr u8 kLastCgaMode = 0x0A;
inline constexpr u8 kLastVgaMode = 0x13;

extern const CgaMode kCgaModes[kLastCgaMode + 1];
extern const VgaMode kVgaModes[kLastVgaMode + 1];
extern const VgaRegisters kVgaRegisters[kLastVgaMode + 1];

}  // namespace emu::bios_video
