#include "kiln/gtk/rendering.h"

#include "base/log.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <X11/Xlib.h>
#include <glib.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace velto::kiln::gtk {

namespace {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

// A GPU that Mesa or NVIDIA's driver could draw with shows as a DRM render node or NVIDIA's
// control device. Without one, any GL there is runs on the CPU; knowing that costs no library.
bool has_gpu_device() {
    return first_render_node() || access("/dev/nvidiactl", F_OK) == 0;
}

// Asks EGL on the X display what GTK would get. Mesa names its driver (EGL_MESA_query_driver):
// "swrast"/"kms_swrast" on an X server without DRI3, such as Xvfb, even with a GPU in the
// machine. A stack that cannot say is taken as hardware. libEGL is opened only here, and only
// on machines with a GPU device; GTK loads it anyway when it uses GL.
GlKind probe_x11_egl(const char* display_name) {
    void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!egl)
        return GlKind::Unavailable;
    auto get_proc = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(egl, "eglGetProcAddress"));
    auto initialize = reinterpret_cast<PFNEGLINITIALIZEPROC>(dlsym(egl, "eglInitialize"));
    auto terminate = reinterpret_cast<PFNEGLTERMINATEPROC>(dlsym(egl, "eglTerminate"));
    auto query_string = reinterpret_cast<PFNEGLQUERYSTRINGPROC>(dlsym(egl, "eglQueryString"));
    GlKind kind = GlKind::Unavailable;
    Display* x = nullptr;
    if (get_proc && initialize && terminate && query_string &&
        (x = XOpenDisplay(display_name)) != nullptr) {
        auto platform_display =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(get_proc("eglGetPlatformDisplayEXT"));
        EGLDisplay display =
            platform_display ? platform_display(EGL_PLATFORM_X11_KHR, x, nullptr) : EGL_NO_DISPLAY;
        EGLint major = 0, minor = 0;
        if (display != EGL_NO_DISPLAY && initialize(display, &major, &minor)) {
            kind = GlKind::Hardware;
            const char* extensions = query_string(display, EGL_EXTENSIONS);
            using DriverName = const char* (*)(EGLDisplay);
            auto driver_name = reinterpret_cast<DriverName>(get_proc("eglGetDisplayDriverName"));
            if (extensions && std::strstr(extensions, "EGL_MESA_query_driver") && driver_name) {
                const char* name = driver_name(display);
                if (!name || is_software_driver(name))
                    kind = GlKind::Software;
                log::debug("rendering", std::string("EGL driver: ") + (name ? name : "(none)"));
            }
            terminate(display);
        }
        XCloseDisplay(x);
    }
    // libEGL stays loaded: unloading a GL stack is not reliably safe, and GTK may use it.
    return kind;
}

// WebKit still asks GTK for GL and warns on every start that it got none, although the web views
// are told never to composite. WEBKIT_DISABLE_COMPOSITING_MODE would silence it at the cost of
// 7 MiB more in this process (measured), so the one expected line is dropped instead.
constexpr std::string_view expected_gl_warning =
    "Disabled hardware acceleration because GTK failed to initialize GL";

void quiet_expected_gl_warning() {
    g_log_set_handler(
        nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING),
        [](const char* domain, GLogLevelFlags level, const char* message, gpointer) {
            if (message && std::string_view(message).starts_with(expected_gl_warning))
                return;
            g_log_default_handler(domain, level, message, nullptr);
        },
        nullptr);
}

} // namespace

GlKind probe_graphics() {
    if (!has_gpu_device())
        return GlKind::Software;
    auto backend = env("GDK_BACKEND");
    bool wayland_allowed = !backend || backend->starts_with("wayland") || *backend == "*";
    if (env("WAYLAND_DISPLAY") && wayland_allowed) {
        // A Wayland compositor with a GPU device draws with it, and asking EGL there needs a
        // Wayland connection of our own; take the GPU.
        return GlKind::Hardware;
    }
    if (auto display = env("DISPLAY"))
        return probe_x11_egl(display->c_str());
    return GlKind::Unavailable;
}

Renderer prepare_rendering() {
    static const Renderer chosen = [] {
        const Renderer renderer = kiln::prepare_rendering(probe_graphics);
        if (renderer == Renderer::Cairo)
            quiet_expected_gl_warning();
        return renderer;
    }();
    return chosen;
}

} // namespace velto::kiln::gtk
