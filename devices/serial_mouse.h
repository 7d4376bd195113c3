// Two-button serial mouse on its own 16550: the guest resets it by raising
// DTR and RTS and then reads three-byte packets of the Microsoft protocol
// from RBR. Motion with unchanged buttons merges into the packet still
// waiting for room in the receive queue.
#pragma once

#include "devices/uart16550.h"
#include "foundation/types.h"

namespace emu {

struct CMouseEvent;

class CSerialMouse : public CUart16550 {
public:
    static constexpr i32 kMouseEventFrequency = 500;
    static constexpr i32 kMouseQueueLimit = 300;

    CSerialMouse();
    ~CSerialMouse() override;

    // Set by the machine before Start: the mouse is connected.
    void SetEnabled(bool enabled) { connected_ = enabled; }
    bool IsConnected() const { return connected_; }

    // The mouse's bytes are no text: no dump item.
    void BuildMenu(common::CMenuItem* menu, int kind) override { CDevice::BuildMenu(menu, kind); }
    bool Start(int* frequency) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    // The UART's, then identification: DTR and RTS both rising to set (not
    // with data loopback) empties the receive queue and queues "M".
    bool WriteModemControl(u8 value) override;
    // A pending packet goes out once the receive queue holds 2 bytes or fewer.
    void OnReceiveTick() override;

    void OnMouseEvent(const CMouseEvent* event);
    u8 GetPendingHeader() const { return pendingHeader_; }

private:
    static void MouseListener(void* context, const CMouseEvent* event);
    void FlushPacket();

    // ---- packet being collected (not saved)
    u8 pendingHeader_ = 0;  // 0: none pending
    i32 pendingX_ = 0;
    i32 pendingY_ = 0;
    bool connected_ = true;
};

}  // namespace emu
