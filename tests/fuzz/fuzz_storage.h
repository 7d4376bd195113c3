// The storage machine that the storage targets drive and load into, and
// their seeds come from, with no processor; the bus clock is stepped by
// hand:
//   "FDC" at 3F2h/3F4h/3F5h, IRQ 6: floppy slots 0 and 1;
//   "HDC_0" at 1F0h/3F6h, IRQ 14: hard-disk slot 0;
//   "HDC_1" at 170h/376h, IRQ 15: the CD slot (master) and hard-disk slot 1.
// Both hard-disk slots take an image file or a host folder (folder disk,
// with the pool of a 512 MB host). Standard media live in a fixed temporary
// folder, rewritten with the same bytes by every process, so that the paths
// a saved state names are the same in the seed writer and the targets.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/computer.h"
#include "storage/ata_controller.h"
#include "storage/fdc765.h"
#include "tests/fuzz/harness.h"

namespace fuzz {

class CStorageMachine : public emu::CComputer {
public:
    static constexpr u64 kRamSize = 4 << 10;

    CStorageMachine();
    ~CStorageMachine() override;
    bool BuildDevices() override;
    bool Start(int* info) override;
    const char* GetTypeId() override { return "storage_pc"; }

    emu::CFloppyController765* fdc = nullptr;
    emu::CAtaController* hdc0 = nullptr;
    emu::CAtaController* hdc1 = nullptr;
};

// Paths of the media; empty leaves a slot empty.
struct Media {
    std::string floppy0, floppy1, disk0, disk1, cd;
};

// A medium file in the fixed folder: size bytes, sparse, with head written
// from offset 0 (cut at size). Answers its path.
std::string WriteMedium(const char* name, u64 size, const Bytes& head);
// The standard media: a 1.44 MB floppy, a 720 KB floppy, a 10 MB disk
// (306/4/17) and a CD image of 1000 blocks; hard disk 1 stays empty, as a
// folder disk's state holds its whole cluster pool.
const Media& StandardMedia();

// Built and started with the media.
std::unique_ptr<CStorageMachine> StartStorage(const Media& media);
Bytes SaveStorage(CStorageMachine& machine);
// keepMessages leaves a failed load's console lines for PrintMessages.
bool LoadStorage(CStorageMachine& machine, const Bytes& state, bool keepMessages = false);
// The machine's console lines on stderr.
void PrintMessages();
void Ticks(CStorageMachine& machine, int n);
// Saves, loads the save and saves again: every step must succeed and the
// two saves be equal. A save refused during a CD read beyond 4 GB ends the
// check.
void CheckRoundTrip(CStorageMachine& machine);

// A script of port accesses and clock steps, encoded as an opcode byte and
// two argument bytes a, b per step. The seed writer uses the encoders.
struct PortScript {
    enum Op : u8 { kOut8, kIn8, kOut16, kIn16, kTicks, kRoundTrip };
    struct Step {
        Op op;
        u32 port;
        u32 value;
        u32 count;
    };
    static constexpr size_t kMaxSteps = 4096;

    // Reads steps from data up to its end.
    void Parse(const u8* data, size_t size);
    // Runs the steps, with at most maxRoundTrips round trips between them.
    void Run(CStorageMachine& machine, int maxRoundTrips = 4) const;

    static void Out8(Bytes& out, u32 port, u8 value);
    static void In8(Bytes& out, u32 port);
    static void Out16(Bytes& out, u32 dataPort, u16 value);
    static void Ticks(Bytes& out, u8 n);
    // 256 words (one disk sector) or 1024 words (one CD block).
    static void ReadBlock(Bytes& out, u32 dataPort);
    static void WriteSector(Bytes& out, u16 value);
    static void RoundTrip(Bytes& out);
    // An ATA command by LBA on the master of the channel at base.
    static void AtaCommand(Bytes& out, u32 base, u8 command, u32 lba, u8 count);
    // PACKET on the CD drive with a 12-byte packet and a byte-count limit.
    static void Packet(Bytes& out, const u8 (&packet)[12], u16 limit);

    std::vector<Step> steps;
};

}  // namespace fuzz
