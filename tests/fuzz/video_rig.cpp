/*
 * Builds a video adapter on a private memory map, port space and clock, and saves, loads and
 * drives it for the fuzz target and its seeds. StartVideo comes first, because it installs the ROM
 * images, wires the adapter into the rig and starts it; StopVideo ends the run. SaveVideo gives
 * the whole tree, which VideoTail cuts after the "_VIDP" section and VideoTree puts back together
 * behind the running adapter's own head. LoadVideo falls back to a snapshot when a tree is
 * refused.
 */
#include "tests/fuzz/video_rig.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/paths.h"
#include "foundation/state_archive.h"
#include "framework/bus_clock.h"
#include "framework/memory_map.h"
#include "framework/port_space.h"
#include "host/firmware_alias.h"
#include "tests/framework/fakes.h"
#include "tests/framework/state_bytes.h"
#include "video/s3_card.h"
#include "video/s3_engine.h"
#include "video/video_adapter.h"

namespace fuzz {

namespace {

// A 32 KB image of the option-ROM signature and a far return, under every
// name the cards load, in a folder that is both the program folder and the
// host package folder.
void InstallImages() {
    // The program folder is set for the whole process, so the images are written once however many
    // rigs are started.
    static bool done = false;
    if (done) return;
    // The process id in the name keeps fuzzers running side by side out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zan-fuzz-video-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::vector<char> image(0x8000, 0);
    image[0] = 0x55;
    image[1] = static_cast<char>(0xAA);
    // The size byte of an option ROM counts 512-byte blocks: 64 x 512 = 32768, the length of the
    // image.
    image[2] = 64;
    image[3] = static_cast<char>(0xCB);
    for (const char* name : {"vgabios-stdvga.bin", "virge_325.bin", "virge_dx_375.bin"})
        std::ofstream(folder / name, std::ios::binary).write(image.data(), static_cast<long>(image.size()));
    host::SetFirmwareAliasFolder(folder.string());
    common::CWideString path;
    path.AssignUtf8(folder.string().c_str());
    Check(common::SetProgramFolder(path, common::CWideString(), false), "the video image folder is set");
    done = true;
}

// Walks the object tree and gives each device the rig's hubs. Both casts are tried because one
// object can be a device and a group, as the adapter itself may be.
void Place(VideoRig& rig, emu::CEmuObject* object) {
    if (auto* device = dynamic_cast<emu::CDevice*>(object))
        device->SetComputer(&rig.machine, &rig.clock, &rig.map, &rig.ports, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (auto* group = dynamic_cast<emu::CEmuObjectGroup*>(object))
        for (int i = 0; i < group->GetChildCount(); ++i) Place(rig, group->GetChild(i));
}

// Indexed by the card number without a range check, so callers must keep it below kVideoCards.
constexpr i32 kKinds[kVideoCards] = {2, 19, 18};

// AfterLoad runs only when the tree itself loaded, and a false from either is a failure. The
// adapter may be partly overwritten by then; LoadVideo puts it back.
bool LoadTree(VideoRig& rig, const Bytes& state) {
    Input input(state);
    common::CStateArchive archive(&input.stream);
    return rig.adapter.LoadTree(&archive, nullptr) && rig.adapter.AfterLoad(nullptr);
}

}  // namespace

std::unique_ptr<VideoRig> StartVideo(int card) {
    InstallImages();
    auto rig = std::make_unique<VideoRig>();
    rig->map.SetRamSize(1 << 20, 0);
    int value = 0;
    Check(rig->map.Start(&value), "the video rig's memory map starts");
    rig->machine.cpus.push_back(&rig->cpu);
    rig->map.SetMachine(&rig->machine);
    rig->clock.SetFrequency(1000000, &rig->cpu, false);
    Place(*rig, &rig->adapter);
    // The pointer travels as void*, so it is cast to the owner base first: with several bases that
    // address can differ from the adapter's.
    void* owner = static_cast<emu::CVgaCoreOwner*>(&rig->adapter);
    // 48 ports from 3B0h reach up to 3DFh, which takes in every VGA port that ExerciseVideo
    // writes.
    rig->ports.SetReadHandlers(0x3B0, 48, owner, &emu::CVgaCore::VgaPortRead);
    rig->ports.SetWriteHandlers(0x3B0, 48, owner, &emu::CVgaCore::VgaPortWrite);
    rig->adapter.cardKindSetting = kKinds[card];
    rig->adapter.chipsetDefaultKind = 2;
    Check(rig->adapter.Start(&value) && rig->adapter.BuildFunctionTable(), "the video adapter starts");
    return rig;
}

void StopVideo(VideoRig& rig) {
    if (rig.adapter.started) rig.adapter.Stop();
}

Bytes SaveVideo(VideoRig& rig) {
    common::CMemoryStream stream;
    stream.Create(0, -1);
    common::CStateArchive archive(&stream);
    return rig.adapter.SaveTree(&archive) ? Contents(stream) : Bytes();
}

// The snapshot has to be taken before LoadTree, which can change the adapter before it fails.
bool LoadVideo(VideoRig& rig, const Bytes& state) {
    const Bytes before = SaveVideo(rig);
    Check(!before.empty(), "the running adapter saves");
    if (LoadTree(rig, state)) return true;
    Check(LoadTree(rig, before), "the adapter's own state loads back after a failed load");
    return false;
}

Bytes VideoTail(VideoRig&, const Bytes& state) {
    const Bytes end = state_bytes::End("_VIDP");
    auto it = std::search(state.begin(), state.end(), end.begin(), end.end());
    Check(it != state.end(), "a saved adapter holds the video memory section");
    return Bytes(it + static_cast<long>(end.size()), state.end());
}

// The head up to the end of "_VIDP" comes from a fresh save of this adapter, so the input never
// supplies the video memory; an empty tail leaves the head alone.
Bytes VideoTree(VideoRig& rig, const Bytes& tail) {
    const Bytes own = SaveVideo(rig);
    const Bytes end = state_bytes::End("_VIDP");
    auto it = std::search(own.begin(), own.end(), end.begin(), end.end());
    Check(it != own.end(), "a saved adapter holds the video memory section");
    Bytes tree(own.begin(), it + static_cast<long>(end.size()));
    tree.insert(tree.end(), tail.begin(), tail.end());
    return tree;
}

void ExerciseVideo(VideoRig& rig, int card) {
    auto out = [&](u32 port, u8 v) { rig.ports.WriteByte(port, v); };
    auto config = [&](i32 offset, u32 v) {
        rig.adapter.WriteConfig(offset, 4, &v, rig.adapter.GetConfigSpace(), 0, 0);
    };
    // Bit 0 of this value puts the CRT controller at 3D4h, the address the ViRGE branch below
    // uses.
    out(0x3C2, 0xE3);
    out(0x3C4, 0x02), out(0x3C5, 0x0F);
    out(0x3CE, 0x06), out(0x3CF, 0x05);
    if (card == 0) {
        config(0x10, 0xE0000000);
        for (auto [index, v] : {std::pair<u16, u16>{1, 800}, {2, 600}, {3, 32}, {4, 0x41}}) {
            rig.ports.WriteWord(0x1CE, index);
            rig.ports.WriteWord(0x1CF, v);
        }
        // With 800 pixels of 4 bytes in a row, 801 = 1 x 800 + 1 is the second pixel of the second
        // row. The address needs the base set through config offset 10h above.
        emu::MemoryMapWriteDword(0xE0000000 + 4 * 801, 0x00FF8040);
    } else {
        config(0x10, 0xE4000000);
        config(0x30, 0xFC000001);
        // Registers 38h and 39h hold the S3 unlock keys, so they go before the extended registers.
        for (auto [index, v] : {std::pair<u8, u8>{0x38, 0x48}, {0x39, 0xA5}, {0x31, 0x09}, {0x35, 0x02},
                                {0x46, 0x03}, {0x47, 0x21}, {0x45, 0x01}, {0x53, 0x18}, {0x67, 0x50}}) {
            out(0x3D4, index);
            out(0x3D5, v);
        }
        // A host-data BitBLT of 3 x 2 pixels left waiting after its first
        // doubleword.
        auto reg = [&](u32 r, u32 v) { emu::MemoryMapWriteDword(0xE5000000 + r, v); };
        reg(0xA4E4, 16u << 16);
        // The width is stored less one and the height as it is, so 2 and 2 mean 3 x 2.
        reg(0xA504, 2u << 16 | 2);
        reg(0xA50C, 5u << 16 | 7);
        // The command is written after stride, size and position, since it starts the operation
        // that uses them.
        reg(0xA500, 1u << 7 | 1u << 11 | 1u << 12 | 0xCCu << 17);
        reg(0x0000, 0xA1B2C3D4);
    }
    rig.adapter.ComputeDisplayMode();
    rig.adapter.UpdateOutput();
}

}  // namespace fuzz
