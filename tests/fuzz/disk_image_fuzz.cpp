// Disk, floppy and CD images of any size and content, driven by a script of
// port accesses to the ATA channels (commands and packets), the floppy
// controller and steps of the bus clock. Whatever the guest does, the image
// files keep their size, every save of the machine loads, and loads back to
// the same state.
//   byte 0: disk size index; byte 1: floppy size index; byte 2: CD size
//   index; bytes 3-4: head length n (LE, at most 32 KB); n bytes at the
//   start of every image; then the script.
#include <sys/stat.h>

#include "tests/fuzz/disk_image_input.h"
#include "tests/fuzz/fuzz_storage.h"

namespace fuzz {

namespace {

u64 FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<u64>(st.st_size) : ~0ull;
}

}  // namespace

bool LoadInput(const u8* data, size_t size) {
    DiskImageInput input;
    if (!input.Parse(data, size)) return false;
    Media media;
    media.disk0 = WriteMedium("fz-hd.img", input.diskSize, input.head);
    media.floppy0 = WriteMedium("fz-fd.img", input.floppySize, input.head);
    media.cd = WriteMedium("fz-cd.iso", input.cdSize, input.head);
    std::unique_ptr<CStorageMachine> machine = StartStorage(media);
    input.script.Run(*machine);
    Ticks(*machine, 64);
    CheckRoundTrip(*machine);
    machine->Stop();
    Check(FileSize(media.disk0) == input.diskSize, "the disk image keeps its size");
    Check(FileSize(media.floppy0) == input.floppySize, "the floppy image keeps its size");
    Check(FileSize(media.cd) == input.cdSize, "the CD image keeps its size");
    return true;
}

}  // namespace fuzz
