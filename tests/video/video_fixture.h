// A small rig for the VGA register blocks and the DAC: an owner that
// records what the blocks ask of the adapter, a screen surface with a size
// and no pixels, and state save and load of one object's own section.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "framework/device.h"
#include "framework/screen_surface.h"
#include "video/vga_block_owner.h"

namespace video_fixture {

using Bytes = std::vector<u8>;

class CTestSurface : public emu::CScreenSurface {
public:
    CTestSurface(int width, int height) {
        width_ = width;
        height_ = height;
        Arm();
    }
    // Whether a full repaint was asked for since the last call: line 0 is
    // kept rendered, and reads as unrendered while the countdown runs.
    bool TakeRepaint() {
        const bool asked = !IsLineRendered(0);
        Arm();
        return asked;
    }

private:
    void Arm() {
        ForceRemark(0);
        MarkLine(0);
    }
};

class CFakeOwner : public emu::CVgaBlockOwner {
public:
    void SetChanged(bool on) override {
        changed = on;
        if (on) ++flagSets;
    }
    bool IsChanged() const override { return changed; }
    void ComputeDisplayMode() override { ++recomputes; }
    void OnLegacyTimingWrite() override { ++legacyTimingWrites; }
    void OnGraphicsRegisterWrite(int index) override { log.push_back("card GR" + std::to_string(index)); }
    bool ClearRetraceAccumulator() override {
        const bool was = retraceAccumulator != 0;
        retraceAccumulator = 0;
        return was;
    }
    void SetLastRetracePosition(u32 position) override { lastRetrace = position; }
    void SetMapMask(u8 v) override { Note("MapMask", v); }
    void SetAddressingKind(int v) override { Note("Addressing", v); }
    void SetSetResetValue(u8 v) override { Note("SetReset", v); }
    void SetSetResetEnable(u8 v) override { Note("SetResetEnable", v); }
    void SetDataRotate(u8 v) override { Note("DataRotate", v); }
    void SetReadMapSelect(u8 v) override { Note("ReadMap", v); }
    void SetWriteMode(u8 v) override { Note("WriteMode", v); }
    void SetReadMode(u8 v) override { Note("ReadMode", v); }
    void SetMemoryMap(u8 v) override { Note("MemoryMap", v); }
    void SetBitMask(u8 v) override { Note("BitMask", v); }
    u8 GetPixelMode() const override { return pixelMode; }
    void StorePixelMode(u8 mode) override { pixelMode = mode; }
    emu::CVgaDac* GetDac() override { return dac; }

    void Note(const char* what, int v) { log.push_back(std::string(what) + " " + std::to_string(v)); }
    // The calls since the last Take.
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }

    bool changed = false;
    int flagSets = 0;
    int recomputes = 0;
    int legacyTimingWrites = 0;
    u32 retraceAccumulator = 0;
    u32 lastRetrace = 0;
    u8 pixelMode = 0;
    emu::CVgaDac* dac = nullptr;
    std::vector<std::string> log;
};

// Gives the device the surface (the only part of the environment the
// blocks use) and starts it.
inline void StartWith(emu::CDevice* device, emu::CScreenSurface* surface) {
    device->SetComputer(nullptr, nullptr, nullptr, nullptr, nullptr, surface, nullptr, nullptr, nullptr);
    int minimum = 0;
    ASSERT_TRUE(device->Start(&minimum));
}

inline Bytes SaveOwn(emu::CEmuObject* object) {
    common::CMemoryStream stream;
    stream.Create(0);
    common::CStateArchive archive(&stream);
    EXPECT_TRUE(object->SaveState(&archive));
    const u8* data = stream.GetBuffer();
    return Bytes(data, data + stream.GetSize());
}

inline bool LoadOwn(emu::CEmuObject* object, const Bytes& bytes) {
    common::CMemoryStream stream;
    stream.Create(static_cast<i64>(bytes.size()));
    stream.Write(bytes.data(), static_cast<i64>(bytes.size()));
    stream.Seek(0);
    common::CStateArchive archive(&stream);
    return object->LoadState(&archive, nullptr);
}

inline Bytes U32Le(u32 v) {
    return {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)};
}
inline Bytes U16Le(u16 v) { return {static_cast<u8>(v), static_cast<u8>(v >> 8)}; }

}  // namespace video_fixture
