// The machine's input hubs. Host key and mouse events reach the emulated
// keyboard controller and mice through them: the keyboard hub remembers which
// keys are held and passes exactly one press and one release per stroke to its
// listeners (host autorepeat never reaches the devices); the mouse hub passes
// every mouse event on. Neither holds device logic.
#pragma once

#include <vector>

#include "foundation/host_keys.h"
#include "foundation/types.h"
#include "framework/emu_object.h"

namespace emu {

// One mouse event, zero-filled by its producer.
struct CMouseEvent {
    // Bit 0 left button held, bit 1 right button held.
    u32 buttons = 0;
    // Motion since the previous event in guest screen units: right and down
    // are positive.
    double dx = 0;
    double dy = 0;
    // The motion as the host input queue carried it.
    i16 ix = 0;
    i16 iy = 0;
};

// What the machine and the devices see of the keyboard hub.
class CKeyboardInputInterface {
public:
    virtual void OnKeyEvent(u8 code, bool down) = 0;
    virtual bool IsKeyDown(u8 code) const = 0;
    virtual bool IsEitherKeyDown(u8 a, u8 b) const = 0;
    virtual bool IsAnyOfThreeKeysDown(u8 a, u8 b, u8 c) const = 0;
    virtual bool AnyKeyHeld() const = 0;

protected:
    ~CKeyboardInputInterface() = default;
};

class CMouseInputInterface {
public:
    virtual void OnMouseEvent(const CMouseEvent* event) = 0;

protected:
    ~CMouseInputInterface() = default;
};

class CKeyboardHub : public CKeyboardInputInterface, public CEmuObject {
public:
    // Key codes are the one-byte codes of the host key mapping.
    static constexpr int kKeyCount = 256;

    using Listener = void (*)(void* context, u8 code, bool down);

    CKeyboardHub();
    ~CKeyboardHub() override;

    // No key is held at the start of a run. Listeners are dropped: devices
    // register theirs in their own Start, which comes after the hubs'.
    bool Start(int* value) override;
    void Stop() override;
    // "_KEYS": "VER" 0 and the key-down flags as eight words "L0".."L7", bit
    // i of word n standing for key 32 n + i. A load tells no listener and
    // takes nothing from a section that does not read whole.
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // A press of a held key or a release of a key that is up changes nothing
    // and is not passed on; kNoKeyCode is ignored.
    void OnKeyEvent(u8 code, bool down) override;
    // A release for every held key, lowest code first.
    void ReleaseAllKeys();

    bool IsKeyDown(u8 code) const override { return keyDown_[code] != 0; }
    bool IsEitherKeyDown(u8 a, u8 b) const override { return IsKeyDown(a) || IsKeyDown(b); }
    bool IsAnyOfThreeKeysDown(u8 a, u8 b, u8 c) const override {
        return IsKeyDown(a) || IsKeyDown(b) || IsKeyDown(c);
    }
    bool AnyKeyHeld() const override { return heldCount_ > 0; }
    int GetHeldCount() const { return heldCount_; }

    // A pair already registered is not added twice; true either way.
    bool AddListener(void* context, Listener listener);
    // Removes the first entry with that pair, if any.
    void RemoveListener(void* context, Listener listener);
    int GetListenerCount() const { return static_cast<int>(listeners_.size()); }

private:
    struct Entry {
        void* context;
        Listener listener;
    };

    u8 keyDown_[kKeyCount] = {};
    i32 heldCount_ = 0;
    std::vector<Entry> listeners_;
};

class CMouseHub : public CMouseInputInterface, public CEmuObject {
public:
    using Listener = void (*)(void* context, const CMouseEvent* event);

    CMouseHub();
    ~CMouseHub() override;

    // Both drop the listeners, as the keyboard hub does.
    bool Start(int* value) override;
    void Stop() override;
    // "_MOUS" holding only "VER" 0.
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // Every listener, in registration order.
    void OnMouseEvent(const CMouseEvent* event) override;

    bool AddListener(void* context, Listener listener);
    void RemoveListener(void* context, Listener listener);
    int GetListenerCount() const { return static_cast<int>(listeners_.size()); }

private:
    struct Entry {
        void* context;
        Listener listener;
    };

    std::vector<Entry> listeners_;
};

}  // namespace emu
