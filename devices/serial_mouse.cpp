/*
 * Turns host mouse events into three-byte packets on the receive queue inherited from the UART.
 * Start registers the listener; events then gather in the pending header and motion sums, and
 * FlushPacket encodes them. A change of buttons flushes the old packet at once, so no click is
 * merged away, while plain motion waits for OnReceiveTick.
 */
#include "devices/serial_mouse.h"

#include <algorithm>
#include <cmath>

#include "framework/input_hubs.h"

namespace emu {

CSerialMouse::CSerialMouse() {
    SetName("SMOUSE");
    eventFrequency_ = kMouseEventFrequency;
    queueLimit_ = kMouseQueueLimit;
    // A packet is pushed whole onto a queue one byte short of the limit.
    receiveSlack_ = 2;
}

CSerialMouse::~CSerialMouse() = default;

bool CSerialMouse::Start(int* frequency) {
    if (!CUart16550::Start(frequency)) return false;
    if (frequency && *frequency < 1200) *frequency = 1200;
    s_.overrunAllowed = 0;
    pendingHeader_ = 0;
    if (connected_ && mouseHub) return mouseHub->AddListener(this, &MouseListener);
    return true;
}

bool CSerialMouse::LoadState(common::CStateArchive* archive, void* context) {
    if (!CUart16550::LoadState(archive, context)) return false;
    pendingHeader_ = 0;
    return true;
}

bool CSerialMouse::WriteModemControl(u8 value) {
    // Taken before the base call so that a rise of the two bits can be told from writing 3 over 3,
    // which does not identify again.
    const u8 before = s_.mcr & 0x03;
    CUart16550::WriteModemControl(value);
    if (!connected_ || s_.loopback) return true;
    if (before != 0x03 && (value & 0x03) == 0x03) {
        receive_.Discard(-1);
        const u8 id = 'M';
        if (receive_.GetSize() < queueLimit_) receive_.Push(&id, 1);
    }
    return true;
}

void CSerialMouse::OnReceiveTick() {
    if (pendingHeader_ != 0 && receive_.GetSize() <= 2) FlushPacket();
}

void CSerialMouse::MouseListener(void* context, const CMouseEvent* event) {
    static_cast<CSerialMouse*>(context)->OnMouseEvent(event);
}

void CSerialMouse::OnMouseEvent(const CMouseEvent* event) {
    if (!event) return;
    // Host motion is bounded by the screen; clamp before converting anyway.
    const auto whole = [](double d) {
        // Rounds down, not toward zero: 0.5 gives 0 and -0.5 gives -1. NaN becomes 0.
        const double f = std::floor(d);
        return static_cast<i32>(std::clamp(std::isnan(f) ? 0.0 : f, -32768.0, 32767.0));
    };
    const i32 dx = whole(event->dx);
    const i32 dy = whole(event->dy);
    // Bit 6 is set in every header, so a collected header is never 0 and 0 can mean that none is
    // pending.
    u8 header = 0x40;
    if (event->buttons & 1) header |= 0x20;
    if (event->buttons & 2) header |= 0x10;
    if (pendingHeader_ == header) {
        pendingX_ = std::clamp(pendingX_ + dx, -65536, 65536);
        pendingY_ = std::clamp(pendingY_ + dy, -65536, 65536);
        return;
    }
    if (pendingHeader_ != 0) FlushPacket();
    pendingHeader_ = header;
    pendingX_ = dx;
    pendingY_ = dy;
    OnReceiveTick();
}

void CSerialMouse::FlushPacket() {
    if (pendingHeader_ == 0) return;
    // Motion beyond 127 is cut off, not carried into the next packet. With no buttons, x = -3 and
    // y = 5 give 43h 3Dh 05h: the top two bits of each go into the header.
    const i32 x = std::clamp(pendingX_, -127, 127);
    const i32 y = std::clamp(pendingY_, -127, 127);
    const u8 header = pendingHeader_;
    pendingHeader_ = 0;
    const u8 packet[3] = {
        static_cast<u8>(header | ((x & 0xC0) >> 6) | ((y & 0xC0) >> 4)),
        static_cast<u8>(x & 0x3F),
        static_cast<u8>(y & 0x3F),
    };
    if (receive_.GetSize() < queueLimit_) {
        receive_.Push(packet, 3);
    } else {
        receive_.Discard(-1);
    }
}

}  // namespace emu
