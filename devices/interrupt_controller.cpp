/*
 * Supplies the common base of an interrupt controller: starting joins the interrupt bus as a
 * source, the interrupt operations decline by default, and saved state is the device's own
 * followed by a version section.
 */
#include "devices/interrupt_controller.h"

#include "foundation/state_archive.h"

namespace emu {

bool CInterruptController::Start(int* value) {
    if (!CDevice::Start(value)) return false;
    return RegisterWithBus(interruptBus);
}

// A null bus yields false, which also makes Start fail.
bool CInterruptController::RegisterWithBus(CInterruptBus* bus) {
    return bus && bus->AddSource(static_cast<CInterruptSourceInterface*>(this));
}

// Leaves the outputs unwritten, so they mean nothing after false.
bool CInterruptController::AcknowledgeInterrupt(bool, u32*, u32*, u64*) { return false; }

bool CInterruptController::SetInterruptLine(u32, bool) { return false; }

bool CInterruptController::SaveState(common::CStateArchive* archive) {
    return CDevice::SaveState(archive) && WriteVersionSection(archive, "_INTRD");
}

// Reads in SaveState's order; the owner text names this device to the section reader.
bool CInterruptController::LoadState(common::CStateArchive* archive, void* context) {
    common::CNarrowString owner;
    owner.Format("Interrupt controller \"%s\"", name_.c_str());
    return CDevice::LoadState(archive, context) && ReadVersionSection(archive, "_INTRD", owner.c_str());
}

// Always returns false, so a caller can report and fail in one return statement; a null field
// prints as an empty name.
bool CInterruptController::RefuseState(const char* field) {
    PrintError("[ERROR] Device \"%s\" state: field \"%s\" is missing or out of range", name_.c_str(),
               field ? field : "");
    return false;
}

}  // namespace emu
