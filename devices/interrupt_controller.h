// Base of the interrupt controllers (8259, the AT pair, I/O APIC, local
// APIC): a device that is also a source on the machine's interrupt bus. Its
// Start registers it on the bus; the bus offers line changes, acknowledges
// and pending queries to its sources in registration order. Every
// controller's state opens with the "_INTRD" block.
#pragma once

#include "foundation/types.h"
#include "framework/device.h"
#include "framework/interrupt_bus.h"

namespace emu {

class CInterruptController : public CDevice, public CInterruptSourceInterface {
public:
    // The device start, then the registration on the device's bus.
    bool Start(int* value) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // Nothing to present, no line taken.
    bool AcknowledgeInterrupt(bool consume, u32* line, u32* vector, u64* address) override;
    bool SetInterruptLine(u32 line, bool level) override;

    bool RegisterWithBus(CInterruptBus* bus);

protected:
    // A state field that failed the load: one error line, false.
    bool RefuseState(const char* field);
};

}  // namespace emu
