// Where the window program keeps its files: one data folder with the
// options file, settings/, states/ and configs/. It is the user's data
// folder's "zanat" ($XDG_DATA_HOME/zanat, else ~/.local/share/zanat)
// unless a portable marker file (kPortableMarker) sits beside the program,
// which then keeps everything beside itself.
#pragma once

#include <string>

namespace emu {

inline constexpr const char* kPortableMarker = "zanat.portable";
inline constexpr const char* kDataFolderName = "zanat";

// Makes the data folder the program folder of every later look-up, made
// with its parents when missing. The folder chosen, with its trailing
// separator; the program folder unchanged for a portable program, or when
// there is no user data folder or it cannot be made.
std::string SelectDataFolder();

}  // namespace emu
