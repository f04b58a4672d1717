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

// Asks EGL on a display what GTK would get there. Mesa names its driver (EGL_MESA_query_driver):
// "swrast"/"kms_swrast" on an X server without DRI3, such as Xvfb, or on a Wayland compositor
// that offers no GPU buffers, even with a GPU in the machine. libEGL (and, for Wayland,
// libwayland-client) is opened only here, and only on machines with a GPU device; GTK loads
// them anyway when it uses GL.
EglAnswer ask_egl_on(EGLenum platform, void* native_display) {
    EglAnswer answer;
    void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!egl)
        return answer;
    auto get_proc = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(egl, "eglGetProcAddress"));
    auto initialize = reinterpret_cast<PFNEGLINITIALIZEPROC>(dlsym(egl, "eglInitialize"));
    auto terminate = reinterpret_cast<PFNEGLTERMINATEPROC>(dlsym(egl, "eglTerminate"));
    auto query_string = reinterpret_cast<PFNEGLQUERYSTRINGPROC>(dlsym(egl, "eglQueryString"));
    if (!get_proc || !initialize || !terminate || !query_string)
        return answer;
    auto platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(get_proc("eglGetPlatformDisplayEXT"));
    EGLDisplay display =
        platform_display ? platform_display(platform, native_display, nullptr) : EGL_NO_DISPLAY;
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !initialize(display, &major, &minor))
        return answer;
    answer.initialised = true;
    const char* extensions = query_string(display, EGL_EXTENSIONS);
    using DriverName = const char* (*)(EGLDisplay);
    auto driver_name = reinterpret_cast<DriverName>(get_proc("eglGetDisplayDriverName"));
    if (extensions && std::strstr(extensions, "EGL_MESA_query_driver") && driver_name) {
        answer.names_driver = true;
        const char* name = driver_name(display);
        answer.driver = name ? name : "";
        log::debug("rendering", std::string("EGL driver: ") + (name ? name : "(none)"));
    }
    terminate(display);
    // libEGL stays loaded: unloading a GL stack is not reliably safe, and GTK may use it.
    return answer;
}

EglAnswer ask_x11_egl(const char* display_name) {
    Display* x = XOpenDisplay(display_name);
    if (!x)
        return {};
    EglAnswer answer = ask_egl_on(EGL_PLATFORM_X11_KHR, x);
    XCloseDisplay(x);
    return answer;
}

// The compositor's own connection is GTK's to make; this one is ours, closed again at once.
EglAnswer ask_wayland_egl(const char* display_name) {
    struct wl_display;
    using Connect = wl_display* (*)(const char*);
    using Disconnect = void (*)(wl_display*);
    void* client = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!client)
        return {};
    auto connect = reinterpret_cast<Connect>(dlsym(client, "wl_display_connect"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(client, "wl_display_disconnect"));
    wl_display* wayland = connect && disconnect ? connect(display_name) : nullptr;
    if (!wayland)
        return {};
    EglAnswer answer = ask_egl_on(EGL_PLATFORM_WAYLAND_KHR, wayland);
    disconnect(wayland);
    return answer;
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
    const DisplayEnvironment environment{env("WAYLAND_DISPLAY"), env("DISPLAY"),
                                         env("GDK_BACKEND")};
    return gl_kind(has_gpu_device(), display_server(environment), [&](DisplayServer server) {
        return server == DisplayServer::Wayland
                   ? ask_wayland_egl(environment.wayland_display->c_str())
                   : ask_x11_egl(environment.display->c_str());
    });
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
