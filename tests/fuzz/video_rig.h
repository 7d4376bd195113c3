// The video adapter on hubs of its own for the video state target and its
// seeds: a memory map of 1 MB, ports, a bus clock and a stand-in processor,
// with generated video BIOS images for the VBE card and the ViRGE cards.
// Its inputs are the adapter's saved tree after the "_VIDP" section (the
// video memory block stays the running adapter's), led by one byte that
// picks the card.
#pragma once

#include <memory>

#include "framework/bus_clock.h"
#include "framework/memory_map.h"
#include "framework/port_space.h"
#include "tests/framework/fakes.h"
#include "tests/fuzz/harness.h"
#include "video/video_adapter.h"

namespace fuzz {

struct VideoRig {
    emu::CMemoryMap map;
    emu::CPortSpace ports;
    emu::CBusClock clock;
    fakes::CFakeMachine machine;
    fakes::CFakeCpu cpu;
    emu::CVgaVideoAdapter adapter;
};

// Input byte 0: 0 the VBE card, 1 the ViRGE/DX, 2 the ViRGE.
constexpr int kVideoCards = 3;

// Built and started with the card; aborts the run when it does not start.
std::unique_ptr<VideoRig> StartVideo(int card);
void StopVideo(VideoRig& rig);
// The whole saved tree; empty when the save fails.
Bytes SaveVideo(VideoRig& rig);
// Loads the saved tree of the adapter; a failed load is undone from the
// snapshot taken before it, as the machine does.
bool LoadVideo(VideoRig& rig, const Bytes& state);
// The tree's bytes after the "_VIDP" section, and the tree from such a tail.
Bytes VideoTail(VideoRig& rig, const Bytes& state);
Bytes VideoTree(VideoRig& rig, const Bytes& tail);
// Puts the card through a mode and some engine work before a seed is saved.
void ExerciseVideo(VideoRig& rig, int card);

}  // namespace fuzz
