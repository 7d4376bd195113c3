// The runner's screen dumps: the text of the adapter's screen and a PNG of
// the frame the surface holds.
#pragma once

#include <string>
#include <vector>

namespace emu {

class CComputer;
class CVgaVideoAdapter;

// Each writes FILE and returns true; false with a message in *error when
// the machine has no screen to dump or the file cannot be written.
bool DumpScreenText(CComputer* machine, const char* path, std::string* error);
bool DumpScreenPng(CComputer* machine, const char* path, std::string* error);
// The adapter's text screen: plane 0 at the display start, one string per
// character row, trailing spaces dropped.
std::vector<std::string> ScreenTextRows(CVgaVideoAdapter* adapter);

}  // namespace emu
