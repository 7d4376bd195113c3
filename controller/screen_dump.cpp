#include "controller/screen_dump.h"

namespace emu {

bool DumpScreenText(CComputer*, const char*, std::string* error) {
    if (error) *error = "the machine has no video adapter";
    return false;
}

bool DumpScreenPng(CComputer*, const char*, std::string* error) {
    if (error) *error = "the machine has no video adapter";
    return false;
}

}  // namespace emu
