// INT 13h and INT 40h disk service calls of any registers on floppy and
// hard-disk images of any size and content. A call writes guest memory only
// in its read buffer, the BIOS data area and byte 4 of the INT 1Eh table
// (and, for the hard disk's extended transfers, the packet's block count);
// a transfer whose buffer would pass ES:FFFF moves nothing and answers
// AH 09h with CF set; the images keep their size; the machine's save loads
// back to the same state.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/memory_map.h"
#include "tests/fuzz/bios_disk_input.h"
#include "tests/fuzz/fuzz_storage.h"

namespace fuzz {

namespace {

u64 FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<u64>(st.st_size) : ~0ull;
}

bool Ready(emu::CDiskDrive* drive) { return drive && drive->IsPresent() && drive->geometrySupported; }

// Whether RAM byte at may change in the call.
struct Allowed {
    u32 bufferStart = 0, bufferEnd = 0;
    u32 countStart = 0, countEnd = 0;
    u32 tableByte = ~0u;
    bool operator()(u32 at) const {
        if (at >= countStart && at < countEnd) return true;
        if (at >= 0x400 && at < 0x500) return true;  // BIOS data area
        if (at >= guest::kGdt && at < guest::kGdt + 0x30) return true;  // the guest entry's GDT
        if (at >= CBiosMachine::kCode && at < CBiosMachine::kCode + 0x40) return true;
        if (at >= CBiosMachine::kStack - 0x100 && at < CBiosMachine::kStack) return true;
        return at == tableByte || (at >= bufferStart && at < bufferEnd);
    }
};

}  // namespace

bool LoadInput(const u8* data, size_t size) {
    BiosDiskInput input;
    if (!input.Parse(data, size)) return false;
    const std::string floppy = WriteMedium("fz-bios-fd.img", input.floppySize, input.head);
    const std::string disk = WriteMedium("fz-bios-hd.img", input.diskSize, input.head);
    std::unique_ptr<CBiosMachine> machine = StartBios(floppy, disk);
    const u32 ram = static_cast<u32>(CBiosMachine::kRamSize);
    Bytes before(ram);
    static const bool trace = std::getenv("ZAN_FUZZ_TRACE") != nullptr;
    for (const CBiosMachine::Call& c : input.calls) {
        std::memcpy(before.data(), machine->Ram(), ram);
        const u8 function = static_cast<u8>(c.ax >> 8);
        const u8 count = static_cast<u8>(c.ax);
        const u8 dl = static_cast<u8>(c.dx);
        emu::CDiskDrive* drive = dl < 0x80 ? machine->fdc->GetDrive(dl) : dl == 0x80 ? machine->hdc->GetDrive(0) : nullptr;
        const bool wraps = (function == 0x02 || function == 0x03) && count != 0 && Ready(drive) &&
                           drive->sectorSize == 512 && static_cast<u32>(c.bx) + count * 512u > 0x10000;
        Allowed allowed;
        if ((function == 0x02 || function == 0x0A) && !wraps) {
            allowed.bufferStart = static_cast<u32>(c.es) * 16 + c.bx;
            allowed.bufferEnd = allowed.bufferStart + count * static_cast<u32>(drive ? drive->sectorSize : 0);
        }
        const u32 table = static_cast<u32>(before[0x7A] | before[0x7B] << 8) * 16 + (before[0x78] | before[0x79] << 8);
        allowed.tableByte = table + 4;
        if (!machine->RunCall(c)) break;  // the guest went astray: memory is its own now
        if (function == 0x48 && dl >= 0x80) {
            // The drive parameters go to the table at DS:SI (which the call
            // keeps), 1Eh bytes when its first word gives that room, else 1Ah.
            const u32 at = static_cast<u32>(X86SegDs.Base) + static_cast<u16>(X86Gpr[kRegRsi]);
            const u16 room = at + 1 < ram ? static_cast<u16>(before[at] | before[at + 1] << 8) : 0;
            allowed.bufferStart = at;
            allowed.bufferEnd = at + (room >= 0x1E ? 0x1E : 0x1A);
        }
        if (function >= 0x42 && function <= 0x44 && dl >= 0x80) {
            // The packet at DS:SI (which the call keeps) gets the blocks
            // done as its count; a read fills the buffer it names, up to
            // the count it held.
            const u32 packet = static_cast<u32>(X86SegDs.Base) + static_cast<u16>(X86Gpr[kRegRsi]);
            allowed.countStart = packet + 2;
            allowed.countEnd = packet + 4;
            if (function == 0x42 && packet + 8 <= ram && drive) {
                auto word = [&](u32 w) { return static_cast<u32>(before[w] | before[w + 1] << 8); };
                allowed.bufferStart = word(packet + 6) * 16 + word(packet + 4);
                allowed.bufferEnd = allowed.bufferStart + word(packet + 2) * static_cast<u32>(drive->sectorSize);
            }
        }
        if (trace)
            std::fprintf(stderr, "INT %02Xh AX=%04X DX=%04X -> AX=%04X CF=%d\n", c.vector, c.ax, c.dx,
                         static_cast<unsigned>(X86Gpr[kRegRax] & 0xFFFF), static_cast<int>(X86Rflags & 1));
        for (u32 at = 0; at < ram; ++at) {
            // Whole unchanged pages are passed over at once.
            if ((at & 0xFFF) == 0 && std::memcmp(machine->Ram() + at, before.data() + at, 0x1000) == 0) {
                at += 0xFFF;
                continue;
            }
            if (machine->Ram()[at] != before[at] && !allowed(at)) {
                std::fprintf(stderr, "INT %02Xh AX=%04X BX=%04X CX=%04X DX=%04X ES=%04X changed %05Xh\n", c.vector,
                             c.ax, c.bx, c.cx, c.dx, c.es, at);
                Fail("a disk call writes only its buffer");
            }
        }
        if (wraps) {
            Check((X86Rflags & 1) != 0 && ((X86Gpr[kRegRax] >> 8) & 0xFF) == 0x09,
                  "a buffer past ES:FFFF answers AH 09h with CF set");
        }
    }
    const Bytes saved = SaveBios(*machine);
    Check(!saved.empty(), "the BIOS machine saves");
    Check(LoadBios(*machine, saved), "a saved BIOS machine state loads");
    Check(SaveBios(*machine) == saved, "a saved BIOS machine state loads back to the same state");
    machine->Shutdown();
    machine.reset();
    Check(FileSize(floppy) == input.floppySize, "the floppy image keeps its size");
    Check(FileSize(disk) == input.diskSize, "the disk image keeps its size");
    return true;
}

}  // namespace fuzz
