// "OpenGL": the picture as one texture (BGRA words, nearest sampling) drawn
// as one quad over the layout's destination inside a GtkGLArea laid over
// the display window, the bands cleared in the border colour. The area
// shows only while this output draws through GL; whatever else presents
// into the window hides it. When the area cannot realise a core context of
// at least 3.0 with textures of 2048 or more, the output draws with cairo
// for as long as it stays attached, still answering kind 1 and "OpenGL";
// the next attachment tries GL again. The swap interval is the toolkit's:
// vsync stays false and never decides.
#pragma once

#include <epoxy/gl.h>

#include "app/window/window_output.h"

namespace emu {

class COpenGlScreenOutput : public CGdiScreenOutput {
public:
    // What the host's GL is taken to offer, for tests: a maximum texture
    // size in place of the queried one (0: query it) and a realise failure.
    struct CCapabilityOverride {
        int maxTextureSize = 0;
        bool failRealise = false;
    };
    static void SetCapabilityOverride(const CCapabilityOverride& caps);
    static void ClearCapabilityOverride();

    COpenGlScreenOutput();
    ~COpenGlScreenOutput() override;

    void Reset() override;
    int GetKind() override { return 1; }
    bool BeginDraw() override;
    void EndDraw() override;
    bool FillBackground(const u32* argb) override;
    CScreenSurface* CreateNew() override { return new COpenGlScreenOutput; }
    const char* GetName() override { return "OpenGL"; }
    bool Draw() override;

    bool IsFallback() const { return gdiFallback_ != 0; }
    // The GL area (null without one) and the widget holding it over the window.
    GtkWidget* GetArea() const { return area_; }
    GtkWidget* GetHolder() const { return holder_; }
    const CScreenRect& GetGlDestination() const { return glDestination_; }
    // Frames drawn through GL so far.
    int GetRenderCount() const { return renders_; }

    // Another output presented into window: the GL areas over it hide.
    static void HideAreasOver(u64 window, const CScreenSurface* presenter);

private:
    static gboolean OnRender(GtkGLArea* area, GdkGLContext* context, gpointer self);
    bool CreateArea();
    bool SetUpGl();
    void ReleaseContext();
    void PlaceHolder();
    void ShowArea(bool show);
    bool RenderFrame();

    GtkWidget* holder_ = nullptr;
    GtkWidget* area_ = nullptr;
    u8 gdiFallback_ = 0;
    u8 inRender_ = 0;
    u8 shown_ = 0;
    CScreenRect glDestination_;
    GLuint program_ = 0, vao_ = 0, vbo_ = 0, texture_ = 0;
    int textureWidth_ = 0, textureHeight_ = 0;
    int renders_ = 0;
};

}  // namespace emu
