// The screen output attached to a machine, as the machine sees it: a scaling
// mode and a callback for changes of the picture. The window outputs of the
// shell implement it; the video devices draw into it.
#pragma once

namespace emu {

class CScreenSurface {
public:
    using ChangeCallback = void (*)(void* context);

    static constexpr int kScaleStretch = 0;
    static constexpr int kScaleKeep = 1;

    virtual ~CScreenSurface() = default;
    // kScaleStretch stretches the picture to the window, kScaleKeep does not.
    virtual void SetScaleMode(int mode) = 0;

    // A null callback removes it.
    void SetChangeCallback(ChangeCallback callback, void* context) {
        changeCallback_ = callback;
        changeContext_ = callback ? context : nullptr;
    }
    ChangeCallback GetChangeCallback() const { return changeCallback_; }
    void* GetChangeContext() const { return changeContext_; }
    // Called by the output when its picture changes.
    void NotifyChanged() {
        if (changeCallback_) changeCallback_(changeContext_);
    }

protected:
    CScreenSurface() = default;
    CScreenSurface(const CScreenSurface&) = delete;
    CScreenSurface& operator=(const CScreenSurface&) = delete;

private:
    ChangeCallback changeCallback_ = nullptr;
    void* changeContext_ = nullptr;
};

}  // namespace emu
