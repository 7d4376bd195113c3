#include "app/window/gl_output.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace emu {

namespace {

std::mutex g_capsLock;
COpenGlScreenOutput::CCapabilityOverride g_caps;
bool g_capsSet = false;

// Live GL outputs, so that another output's present can hide their areas.
std::mutex g_liveLock;
std::vector<COpenGlScreenOutput*> g_live;

const char* const kVertexShader =
    "#version 150 core\n"
    "in vec2 corner;\n"
    "out vec2 texel;\n"
    "void main() {\n"
    "    texel = vec2((corner.x + 1.0) * 0.5, (1.0 - corner.y) * 0.5);\n"
    "    gl_Position = vec4(corner, 0.0, 1.0);\n"
    "}\n";
// The texture holds the store's ARGB words read as BGRA bytes.
const char* const kFragmentShader =
    "#version 150 core\n"
    "in vec2 texel;\n"
    "out vec4 colour;\n"
    "uniform sampler2D picture;\n"
    "void main() { colour = vec4(texture(picture, texel).rgb, 1.0); }\n";

GLuint Compile(GLenum kind, const char* text) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

void COpenGlScreenOutput::SetCapabilityOverride(const CCapabilityOverride& caps) {
    std::lock_guard<std::mutex> hold(g_capsLock);
    g_caps = caps;
    g_capsSet = true;
}

void COpenGlScreenOutput::ClearCapabilityOverride() {
    std::lock_guard<std::mutex> hold(g_capsLock);
    g_caps = CCapabilityOverride{};
    g_capsSet = false;
}

COpenGlScreenOutput::COpenGlScreenOutput() {
    std::lock_guard<std::mutex> hold(g_liveLock);
    g_live.push_back(this);
}

COpenGlScreenOutput::~COpenGlScreenOutput() {
    {
        std::lock_guard<std::mutex> hold(g_liveLock);
        g_live.erase(std::remove(g_live.begin(), g_live.end(), this), g_live.end());
    }
    BeginClose();
    CBothLocks hold(this);
    ReleaseContext();
    AllocatePixels(true);
}

void COpenGlScreenOutput::HideAreasOver(u64 window, const CScreenSurface* presenter) {
    std::lock_guard<std::mutex> hold(g_liveLock);
    for (COpenGlScreenOutput* gl : g_live)
        if (gl != presenter && gl->window_ == window && gl->shown_) gl->ShowArea(false);
}

void COpenGlScreenOutput::ShowArea(bool show) {
    if (!holder_) return;
    if (show) {
        gtk_widget_show(holder_);
        if (GdkWindow* w = gtk_widget_get_window(holder_)) gdk_window_raise(w);
    } else {
        gtk_widget_hide(holder_);
    }
    shown_ = show ? 1 : 0;
}

// The holder sits in the window's parent layout at the window's place and size.
void COpenGlScreenOutput::PlaceHolder() {
    GtkWidget* parent = widget_ ? gtk_widget_get_parent(widget_) : nullptr;
    if (!holder_ || !parent || !GTK_IS_LAYOUT(parent)) return;
    gint x = 0, y = 0;
    gtk_container_child_get(GTK_CONTAINER(parent), widget_, "x", &x, "y", &y, nullptr);
    gint hx = 0, hy = 0;
    gtk_container_child_get(GTK_CONTAINER(parent), holder_, "x", &hx, "y", &hy, nullptr);
    if (hx != x || hy != y) gtk_layout_move(GTK_LAYOUT(parent), holder_, x, y);
    const int w = client_.right - client_.left, h = client_.bottom - client_.top;
    gint rw = -1, rh = -1;
    gtk_widget_get_size_request(holder_, &rw, &rh);
    if (rw != w || rh != h) gtk_widget_set_size_request(holder_, w, h);
}

bool COpenGlScreenOutput::CreateArea() {
    GtkWidget* parent = widget_ ? gtk_widget_get_parent(widget_) : nullptr;
    if (!parent || !GTK_IS_LAYOUT(parent) || !gtk_widget_get_realized(parent)) return false;
    holder_ = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(holder_), TRUE);
    area_ = gtk_gl_area_new();
    gtk_gl_area_set_required_version(GTK_GL_AREA(area_), 3, 2);
    gtk_gl_area_set_has_depth_buffer(GTK_GL_AREA(area_), FALSE);
    gtk_gl_area_set_auto_render(GTK_GL_AREA(area_), FALSE);
    gtk_container_add(GTK_CONTAINER(holder_), area_);
    gtk_layout_put(GTK_LAYOUT(parent), holder_, 0, 0);
    PlaceHolder();
    g_signal_connect(area_, "render", G_CALLBACK(&COpenGlScreenOutput::OnRender), this);
    // A render made before the holder took its new size drew for the old
    // one: the area renders again once allocated.
    g_signal_connect(area_, "size-allocate", G_CALLBACK(+[](GtkWidget* area, GdkRectangle*, gpointer) {
                         gtk_gl_area_queue_render(GTK_GL_AREA(area));
                     }),
                     nullptr);
    gtk_widget_show(area_);
    ShowArea(true);
    gtk_widget_realize(holder_);
    gtk_widget_realize(area_);
    // Pointer events pass through to the window underneath.
    if (GdkWindow* w = gtk_widget_get_window(holder_)) {
        gdk_window_set_pass_through(w, TRUE);
        GList* children = gdk_window_get_children(w);
        for (GList* c = children; c; c = c->next) gdk_window_set_pass_through(GDK_WINDOW(c->data), TRUE);
        g_list_free(children);
    }
    return gtk_widget_get_realized(area_);
}

bool COpenGlScreenOutput::SetUpGl() {
    CCapabilityOverride caps;
    {
        std::lock_guard<std::mutex> hold(g_capsLock);
        if (g_capsSet) caps = g_caps;
    }
    GtkGLArea* area = GTK_GL_AREA(area_);
    if (caps.failRealise || gtk_gl_area_get_error(area)) return false;
    gtk_gl_area_make_current(area);
    if (gtk_gl_area_get_error(area) || epoxy_gl_version() < 30) return false;
    GLint maxTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    if (caps.maxTextureSize > 0) maxTexture = caps.maxTextureSize;
    if (maxTexture < 2048) return false;
    const GLuint vs = Compile(GL_VERTEX_SHADER, kVertexShader);
    const GLuint fs = Compile(GL_FRAGMENT_SHADER, kFragmentShader);
    if (!vs || !fs) {
        if (vs) glDeleteShader(vs);
        if (fs) glDeleteShader(fs);
        return false;
    }
    program_ = glCreateProgram();
    glAttachShader(program_, vs);
    glAttachShader(program_, fs);
    glBindAttribLocation(program_, 0, "corner");
    glLinkProgram(program_);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = 0;
    glGetProgramiv(program_, GL_LINK_STATUS, &linked);
    if (!linked) return false;
    static const GLfloat corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    glGenVertexArrays(1, &vao_);
    glBindVertexArray(vao_);
    glGenBuffers(1, &vbo_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    textureWidth_ = textureHeight_ = 0;
    return glGetError() == GL_NO_ERROR;
}

void COpenGlScreenOutput::ReleaseContext() {
    if (area_ && gtk_widget_get_realized(area_)) {
        gtk_gl_area_make_current(GTK_GL_AREA(area_));
        if (!gtk_gl_area_get_error(GTK_GL_AREA(area_))) {
            if (texture_) glDeleteTextures(1, &texture_);
            if (vbo_) glDeleteBuffers(1, &vbo_);
            if (vao_) glDeleteVertexArrays(1, &vao_);
            if (program_) glDeleteProgram(program_);
        }
    }
    texture_ = vbo_ = vao_ = program_ = 0;
    textureWidth_ = textureHeight_ = 0;
    if (area_) g_signal_handlers_disconnect_by_data(area_, this);
    if (holder_) gtk_widget_destroy(holder_);
    // GDK keeps the current context alive; so that the area's goes with it.
    if (holder_) gdk_gl_context_clear_current();
    holder_ = area_ = nullptr;
    shown_ = 0;
}

bool COpenGlScreenOutput::BeginDraw() {
    if (!CGdiScreenOutput::BeginDraw()) return false;
    if (gdiFallback_) return true;
    if (CreateArea() && SetUpGl()) {
        SetVSync(false);
        backgroundRepaint_ = 1;
        return true;
    }
    ReleaseContext();
    gdiFallback_ = 1;
    return true;
}

void COpenGlScreenOutput::EndDraw() {
    ReleaseContext();
    CGdiScreenOutput::EndDraw();
    gdiFallback_ = 0;
}

bool COpenGlScreenOutput::FillBackground(const u32* argb) {
    if (gdiFallback_) return CGdiScreenOutput::FillBackground(argb);
    if (!area_ || !inRender_ || !argb) return false;
    const u32 c = *argb;
    glClearColor(((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return true;
}

void COpenGlScreenOutput::Reset() { CGdiScreenOutput::Reset(); }

gboolean COpenGlScreenOutput::OnRender(GtkGLArea*, GdkGLContext*, gpointer self) {
    auto* gl = static_cast<COpenGlScreenOutput*>(self);
    // The render presents forced, as the window's paint handler does.
    gl->inRender_ = 1;
    gl->Present(true);
    gl->inRender_ = 0;
    return TRUE;
}

bool COpenGlScreenOutput::Draw() {
    if (gdiFallback_) return CGdiScreenOutput::Draw();
    if (!area_ || !widget_) return false;
    if (!inRender_) {
        PlaceHolder();
        if (!shown_) ShowArea(true);
        gtk_gl_area_queue_render(GTK_GL_AREA(area_));
        return false;
    }
    return RenderFrame();
}

bool COpenGlScreenOutput::RenderFrame() {
    const u32 border = GetBorderColor();
    const int cw = client_.right - client_.left, ch = client_.bottom - client_.top;
    const int scale = gtk_widget_get_scale_factor(area_);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, cw * scale, ch * scale);
    FillBackground(&border);
    const u32* frame = frames_.Acquire();
    const int w = frames_.GetWidth(), h = frames_.GetHeight();
    if (!frame || !pixels_ || w <= 0 || h <= 0) return true;
    const float aspect = GetAspect();
    if (layoutStale_ || !(aspect == layoutAspect_)) Layout();
    const CScreenRect d{destination_.left - client_.left, destination_.top - client_.top,
                        destination_.right - client_.left, destination_.bottom - client_.top};
    glDestination_ = destination_;
    const int dw = d.right - d.left, dh = d.bottom - d.top;
    if (dw <= 0 || dh <= 0) return true;
    glBindTexture(GL_TEXTURE_2D, texture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (w != textureWidth_ || h != textureHeight_) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, frame);
        textureWidth_ = w, textureHeight_ = h;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, frame);
    }
    glViewport(d.left * scale, (ch - d.bottom) * scale, dw * scale, dh * scale);
    glUseProgram(program_);
    glUniform1i(glGetUniformLocation(program_, "picture"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(vao_);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    glUseProgram(0);
    ++renders_;
    return true;
}

}  // namespace emu
