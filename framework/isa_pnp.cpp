#include "framework/isa_pnp.h"

#include <cstring>

#include "foundation/state_archive.h"

namespace emu {

namespace {

const common::CNarrowString kVersionField("VER");
const common::CNarrowString kIndexField("PNPI");
const common::CNarrowString kRegistersField("PNPR");

}  // namespace

CIsaPnp::CIsaPnp() { SetName("PNISAP"); }

CIsaPnp::~CIsaPnp() = default;

bool CIsaPnp::Start(int* value) {
    if (!CDevice::Start(value)) return false;
    std::memset(registers, 0, sizeof registers);
    registerIndex = 0;
    return true;
}

bool CIsaPnp::SaveState(common::CStateArchive* archive) {
    const u8 version = 0;
    return CDevice::SaveState(archive) && archive->WriteU8(version, kVersionField) &&
           archive->WriteU8(registerIndex, kIndexField) &&
           archive->WriteBlock(registers, sizeof registers, kRegistersField);
}

bool CIsaPnp::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    u8 version = 0xFF;
    u8 index = 0;
    u8 file[kRegisterCount];
    const char* problem = nullptr;
    if (!archive->ReadU8(version, kVersionField) || version != 0) {
        problem = "field \"VER\" missing or not 0";
    } else if (!archive->ReadU8(index, kIndexField)) {
        problem = "field \"PNPI\" missing";
    } else if (!archive->ReadBlock(file, sizeof file, kRegistersField)) {
        problem = "block \"PNPR\" missing or not 256 bytes long";
    }
    if (problem) {
        PrintError("[ERROR] Device \"%s\" state: %s", name_.c_str(), problem);
        return false;
    }
    // Taken over only once the whole block has read.
    registerIndex = index;
    std::memcpy(registers, file, sizeof registers);
    return true;
}

void CIsaPnp::WriteAddress(u8 value) { registerIndex = value; }

void CIsaPnp::WriteData(u8 value) { registers[registerIndex] = value; }

u8 CIsaPnp::ReadData(u32, u32) { return 0xFF; }

}  // namespace emu
