// The storage machine that the storage targets drive and load into, and
// their seeds come from: floppy slots 0-1 on "FDC" (3F2h/3F4h/3F5h, IRQ 6)
// and hard-disk slot 0 on "HDC_0" (1F0h/3F6h, IRQ 14), with no processor;
// the bus clock is stepped by hand. Its media live in a fixed temporary
// folder, rewritten with the same bytes by every process, so that the paths
// a saved state names are the same in the seed writer and the targets.
#pragma once

#include <memory>
#include <string>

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
    emu::CAtaController* hdc = nullptr;
};

// A medium file in the fixed folder: size bytes, sparse, with head written
// from offset 0 (cut at size). Answers its path.
std::string WriteMedium(const char* name, u64 size, const Bytes& head);
// The standard media: a 1.44 MB floppy, a 720 KB floppy and a 10 MB disk
// (306/4/17), each with a byte pattern in its first sectors.
void WriteStandardMedia();

// Built and started with the media at the given paths (empty: none).
std::unique_ptr<CStorageMachine> StartStorage(const std::string& floppy0, const std::string& floppy1,
                                              const std::string& disk);
// The machine on the standard media.
std::unique_ptr<CStorageMachine> StartStandardStorage();
Bytes SaveStorage(CStorageMachine& machine);
// keepMessages leaves a failed load's console lines for PrintMessages.
bool LoadStorage(CStorageMachine& machine, const Bytes& state, bool keepMessages = false);
// The machine's console lines on stderr.
void PrintMessages();
void Ticks(CStorageMachine& machine, int n);

}  // namespace fuzz
