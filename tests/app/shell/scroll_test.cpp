// Text the guest scrolls through the video BIOS, as the window gets its
// frames in scanline rendering: each frame the output hands on is looked
// at, text row by text row. A beam reaches the lines of a row one after
// another, so a row the BIOS is copying shows old lines above new ones, and
// a line caught while the copy passes it shows the copy's column; the next
// line is drawn later and shows the copy further on or done. The same
// split column on several lines of a row means they were drawn at one
// instant: the row half old, half new, the fault this checks for.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/window/screen_reference.h"
#include "controller/emulation_controller.h"
#include "devices/uart16550.h"
#include "framework/bus_clock.h"
#include "framework/drive_manager.h"
#include "framework/screen_surface.h"
#include "machine/at_computer.h"
#include "shell.h"

using namespace emu;
using namespace emu::test;

namespace {

constexpr int kColumns = 80, kRows = 25, kCellWidth = 9, kCellHeight = 16;
constexpr int kWidth = kColumns * kCellWidth, kHeight = kRows * kCellHeight;
// Frames looked at: about two seconds of 70 Hz text.
constexpr int kFrames = 140;
// Lines of a row split at one column that make it a half row. Two are let
// pass: on a loaded host the window's loop gives a tick few cycles, and a
// slice that runs past one line's time may find the next one due as well.
// Lines a bus tick drew at one instant were three or four at 8000 Hz.
constexpr int kHalfRowLines = 3;

// Frames as the output finishes them (emulation thread, in EndFrame).
struct FrameCheck {
    CScreenSurface* surface = nullptr;
    // The guest's "SCROLL" line has been sent: its screen is filled.
    std::atomic<bool> scrolling{false};
    std::string com1;

    std::mutex lock;
    int framesAfterMarker = 0;
    int checked = 0;
    // Lines on which a row shows two texts; frames with a half row.
    int splitLines = 0;
    int badFrames = 0;
    // Frames whose first text row differs from the frame before.
    int moves = 0;
    std::string firstRow;
    std::vector<std::string> faults;

    static void OnByte(void* context, u8 value) {
        auto* self = static_cast<FrameCheck*>(context);
        self->com1.push_back(static_cast<char>(value));
        if (self->com1.find("SCROLL\r\n") != std::string::npos) self->scrolling = true;
    }

    static bool OnFrame(void* context) {
        static_cast<FrameCheck*>(context)->Look();
        return false;
    }

    // The column after which a line's cells all equal its last cell: -1 when
    // the whole line shows one text.
    static int SplitColumn(const u32* line) {
        const u32* last = line + (kColumns - 1) * kCellWidth;
        for (int c = kColumns - 2; c >= 0; --c)
            if (std::memcmp(line + c * kCellWidth, last, kCellWidth * sizeof(u32)) != 0) return c;
        return -1;
    }

    void Look() {
        std::lock_guard<std::mutex> g(lock);
        // The frame in which the marker came may hold lines drawn before
        // the guest's fill; the next one is drawn after it.
        if (!scrolling.load() || ++framesAfterMarker < 2 || checked >= kFrames) return;
        if (!surface || surface->GetWidth() != kWidth || surface->GetHeight() != kHeight || !surface->GetPixels())
            return;
        const u32* pixels = surface->GetPixels();
        ++checked;
        const std::string first(reinterpret_cast<const char*>(pixels), kWidth * kCellHeight * sizeof(u32));
        if (first != firstRow && !firstRow.empty()) ++moves;
        firstRow = first;
        bool bad = false;
        for (int row = 0; row < kRows; ++row) {
            // Lines per split column.
            std::map<int, int> columns;
            for (int y = 0; y < kCellHeight; ++y) {
                const int column = SplitColumn(pixels + (row * kCellHeight + y) * kWidth);
                if (column < 0) continue;
                ++splitLines;
                ++columns[column];
            }
            for (const auto& [column, lines] : columns) {
                if (lines < kHalfRowLines) continue;
                bad = true;
                if (faults.size() < 5)
                    faults.push_back("frame " + std::to_string(checked) + ": row " + std::to_string(row) +
                                     " is split after column " + std::to_string(column) + " on " +
                                     std::to_string(lines) + " lines");
            }
        }
        badFrames += bad;
    }
};

class ShellScroll : public Shell {
protected:
    void TearDown() override {
        if (window && window->GetController()) window->GetController()->StopEmulation();
        Shell::TearDown();
    }
    FrameCheck check_;
};

}  // namespace

// The window's own run: the default machine at its maximum speed, whose bus
// clock ticks at the sync frequency, below the 31,430 lines a second of
// 80 x 25 text.
TEST_F(ShellScroll, ScrolledTextRowsAreNeverHalfOldHalfNewOnSeveralLines) {
    if (!std::filesystem::exists(kSeaBios)) GTEST_SKIP() << "seabios is not installed";
    const std::filesystem::path source = std::filesystem::path(ZAN_FIRMWARE_DIR) / "scroll-hd.bin";
    ASSERT_TRUE(std::filesystem::exists(source));
    const std::filesystem::path disk = std::filesystem::path(home_) / "scroll.img";
    std::filesystem::copy_file(source, disk);
    ASSERT_TRUE(Open());
    CEmulationController* c = window->GetController();
    ASSERT_NE(c, nullptr);
    auto* machine = dynamic_cast<CAtComputer*>(c->GetMachine());
    ASSERT_NE(machine, nullptr);
    auto* adapter = dynamic_cast<CVgaVideoAdapter*>(machine->GetVideoAdapter(0));
    ASSERT_NE(adapter, nullptr);
    ASSERT_EQ(*adapter->renderMode, 1);
    CDriveSlot* slot = machine->GetDriveManager()->GetSlot(DriveKind::kHardDisk, 0);
    ASSERT_NE(slot, nullptr);
    ASSERT_TRUE(c->InsertMedium(slot->index, common::CWideString(disk.string().c_str()),
                                CEmulationController::MediumKind::kFile, true));
    ASSERT_NE(machine->GetCom1(), nullptr);
    machine->GetCom1()->SetTransmitTap(&check_, FrameCheck::OnByte);
    ASSERT_TRUE(menu->m_startItem->parent->ClickItem(menu->m_startItem->position));
    ASSERT_TRUE(c->IsMachineRunning());
    ASSERT_TRUE(c->Hold(true));
    check_.surface = machine->GetScreen();
    ASSERT_NE(check_.surface, nullptr);
    check_.surface->SetFrameCallback(FrameCheck::OnFrame, &check_);
    const int busRate = machine->GetBusClock()->GetRate();
    ASSERT_TRUE(c->Hold(false));
    EXPECT_GT(busRate, 0);
    EXPECT_LT(busRate, 449 * 70) << "the bus clock keeps up with the lines: nothing to show";

    const bool done = gui::test::RunUntil(
        [&] {
            std::lock_guard<std::mutex> g(check_.lock);
            return check_.checked >= kFrames;
        },
        20000 * kSlowdown);
    ASSERT_TRUE(c->Hold(true));
    check_.surface->SetFrameCallback(nullptr, nullptr);
    machine->GetCom1()->SetTransmitTap(nullptr, nullptr);
    ASSERT_TRUE(c->Hold(false));
    std::lock_guard<std::mutex> g(check_.lock);
    ASSERT_TRUE(done) << check_.checked << " frames after the marker; COM1 \"" << check_.com1 << "\"";
    EXPECT_EQ(check_.badFrames, 0) << "frames of " << check_.checked << " with a half row (bus at " << busRate
                                   << " Hz)";
    for (const std::string& fault : check_.faults) ADD_FAILURE() << fault;
    // The text moved on under the checks, and the beam passed copies.
    EXPECT_GT(check_.moves, kFrames / 2);
    EXPECT_GT(check_.splitLines, 0);
}
