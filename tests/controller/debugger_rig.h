// A controller on its thread with the machine of the first boot ("BIOS" 0,
// plain VGA core, 16 MB); a firmware image is its "seabios-isa.bin", the
// program folder a fresh temporary one. Console commands go in as lines,
// and the lines they add come back with their colours.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "controller/emulation_controller.h"
#include "controller/outputs/memory_surface.h"
#include "foundation/paths.h"
#include "foundation/settings.h"
#include "framework/drive_manager.h"
#include "machine/pc_at_computer.h"

namespace ctltest {

struct Line {
    std::string text;
    u32 colour;
    bool operator==(const Line& o) const { return text == o.text && colour == o.colour; }
};
inline std::ostream& operator<<(std::ostream& os, const Line& l) {
    return os << "\"" << l.text << "\" " << std::hex << l.colour;
}

class DebuggerRig {
public:
    // waitSeconds bounds every wait for lines and for the paused run loop.
    explicit DebuggerRig(const std::string& rom, emu::CScreenSurface* consoleKind = nullptr, int waitSeconds = 10)
        : wait_(waitSeconds) {
        namespace fs = std::filesystem;
        char pattern[] = "/tmp/zan-debugger-XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directories(root_ / "configs");
        fs::create_directories(root_ / "work");
        fs::copy_file(rom, root_ / "seabios-isa.bin");
        common::CPathString program, data;
        program.AssignUtf8((root_ / "zanat").c_str());
        data.AssignUtf8((root_ / "appdata").c_str());
        common::InitHostFoldersFrom(program, data);
        previousDir_ = fs::current_path();
        fs::current_path(root_ / "work");

        machine_ = new emu::CPcAtComputer();
        controller_ = new emu::CEmulationController(nullptr, machine_, new emu::CMemoryScreenSurface(), nullptr,
                                                    consoleKind);
        Set("BIOS", 0);
        Set("AVideoKind", 5);
        Set("MemorySize", 16);  // a small state
        machine_->ValidateSettings(false);
        started_ = controller_->StartEmulationThread();
        // Every line of the transcript counts, repeated ones included.
        controller_->GetConsole().SetIgnoreEqualLines(false);
        mark_ = Count();
    }
    ~DebuggerRig() {
        if (controller_->IsMachineRunning()) controller_->StopEmulation();
        controller_->Shutdown();
        delete controller_;
        std::filesystem::current_path(previousDir_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    DebuggerRig(const DebuggerRig&) = delete;
    DebuggerRig& operator=(const DebuggerRig&) = delete;

    void Set(const char* key, i64 value) {
        common::CSettingsRegistry registry;
        machine_->RegisterSettings(&registry, false);
        common::CVariantRef* entry = registry.GetEntry(common::CNarrowString(key));
        ASSERT_NE(entry, nullptr) << key;
        ASSERT_TRUE(entry->SetS64(value) || entry->SetS32(static_cast<i32>(value)) || entry->SetFlag(value != 0));
    }

    int Count() { return controller_->GetConsole().GetLineCount(); }

    // The lines the command adds; waitFor more lines may come from the run
    // loop after the command returned.
    std::vector<Line> Run(const char* line, size_t waitFor = 0) {
        // Leaving the title mode clears the console first.
        const bool titled = controller_->GetConsole().IsCentered();
        controller_->ExecuteCommandLine(common::CNarrowString(line));
        if (titled && !controller_->GetConsole().IsCentered()) mark_ = 0;
        const auto deadline = std::chrono::steady_clock::now() + wait_;
        while (static_cast<size_t>(Count() - mark_) < waitFor && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return Take();
    }
    // The lines added since the last Run or Take.
    std::vector<Line> Take() {
        std::vector<Line> out;
        const int count = Count();
        for (int i = mark_; i < count; ++i) {
            common::CNarrowString text;
            u32 colour = 0;
            controller_->GetConsole().GetLine(i, &text, &colour);
            out.push_back({text.c_str(), colour});
        }
        mark_ = count;
        return out;
    }
    // The texts of Run's lines.
    std::vector<std::string> RunTexts(const char* line, size_t waitFor = 0) {
        std::vector<std::string> out;
        for (const Line& l : Run(line, waitFor)) out.push_back(l.text);
        return out;
    }
    // Waits until the run loop stands paused in the debugger, done with the
    // processor: the test may read its state then.
    bool WaitPaused() {
        const auto deadline = std::chrono::steady_clock::now() + wait_;
        while (!controller_->IsStandingPaused()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    emu::CDriveSlot* Floppy() { return machine_->GetDriveManager()->GetSlot(emu::DriveKind::kFloppy, 0); }
    std::string SlotPath(emu::CDriveSlot* slot) { return slot ? slot->path.ToUtf8() : "(no slot)"; }

    std::filesystem::path root_;
    std::filesystem::path previousDir_;
    emu::CPcAtComputer* machine_;
    emu::CEmulationController* controller_;
    bool started_ = false;
    int mark_ = 0;

private:
    std::chrono::seconds wait_;
};

}  // namespace ctltest
