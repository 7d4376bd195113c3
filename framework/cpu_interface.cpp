#include "framework/cpu_interface.h"

#include "foundation/strings.h"

namespace emu {

i32 CCpuInterface::Disassemble(common::CStringBase* texts[7], i32* widths[8]) {
    for (int i = 0; i < 7; ++i) {
        if (texts && texts[i]) texts[i]->Clear();
    }
    for (int i = 0; i < 8; ++i) {
        if (widths && widths[i]) *widths[i] = 0;
    }
    return 0;
}

}  // namespace emu
