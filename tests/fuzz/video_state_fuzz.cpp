// Video adapter states, the VBE card's and the ViRGE cards', loaded into a
// running adapter of the card the first byte picks. A failed load must
// leave the adapter as it was, saving what it saved before; a state that
// loads must save one that loads back to the same.
#include "tests/fuzz/video_rig.h"

namespace fuzz {

bool LoadInput(const u8* data, size_t size) {
    if (size < 1 || data[0] >= kVideoCards) return false;
    std::unique_ptr<VideoRig> rig = StartVideo(data[0]);
    struct Stopper {
        VideoRig* rig;
        ~Stopper() { StopVideo(*rig); }
    } stopper{rig.get()};
    const Bytes before = SaveVideo(*rig);
    Check(!before.empty(), "a started adapter saves");
    const Bytes tree = VideoTree(*rig, Bytes(data + 1, data + size));
    if (!LoadVideo(*rig, tree)) {
        Check(SaveVideo(*rig) == before, "a failed load leaves the adapter as it was");
        return false;
    }
    const Bytes saved = SaveVideo(*rig);
    Check(!saved.empty(), "a loaded adapter state saves");
    Check(LoadVideo(*rig, saved), "a saved adapter state loads");
    Check(SaveVideo(*rig) == saved, "a saved adapter state loads back to the same state");
    return true;
}

}  // namespace fuzz
