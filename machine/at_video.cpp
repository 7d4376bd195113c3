// Video placement of the AT computer.
#include "machine/at_computer.h"
#include "video/video_adapter.h"
#include "video/video_selector.h"

namespace emu {

// "_VIDSEL" with the adapter "VGAS" (caption "VGA/SVGA"), memory window
// A0000h-BFFFFh, ports 3B0h-3DFh.
bool CAtComputer::AddVideo() {
    auto* selector = new CVideoSelector;
    if (!AddChild(selector, "_VIDSEL")) {
        delete selector;
        return false;
    }
    videoSelector_ = selector;
    auto* adapter = new CVgaVideoAdapter;
    if (!selector->AddChild(adapter, "VGAS", "VGA/SVGA")) {
        delete adapter;
        return false;
    }
    videoAdapter_ = adapter;
    videoAdapterDevice_ = adapter;
    return adapter->CreateMemoryWindow(640, 128, 1, 1) && adapter->RegisterVgaPorts();
}

}  // namespace emu
