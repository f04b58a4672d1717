#include "kiln/gtk/rendering.h"

#include "base/log.h"
#include "base/process.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <X11/Xlib.h>
#include <glib.h>

#include <dlfcn.h>
#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace velto::kiln::gtk {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

// The first DRM render node, in the order WebKit finds them when EGL names no device.
std::optional<std::string> first_render_node() {
    glob_t found{};
    std::optional<std::string> first;
    if (glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        first = found.gl_pathv[0];
    globfree(&found);
    return first;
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
        auto platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            get_proc("eglGetPlatformDisplayEXT"));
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

std::optional<Renderer> g_choice;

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

std::string with_gl_disabled(const std::optional<std::string>& gdk_debug) {
    constexpr std::string_view flag = "gl-disable";
    if (!gdk_debug || gdk_debug->empty())
        return std::string(flag);
    std::string_view rest = *gdk_debug;
    while (!rest.empty()) {
        const auto end = rest.find_first_of(",: ");
        if (rest.substr(0, end) == flag)
            return *gdk_debug;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return *gdk_debug + "," + std::string(flag);
}

bool is_software_driver(std::string_view driver) {
    std::string name = lower(driver);
    static constexpr std::array<std::string_view, 4> software = {"swrast", "llvmpipe", "softpipe",
                                                                 "software"};
    return std::ranges::any_of(software,
                               [&](std::string_view s) { return name.find(s) != std::string::npos; });
}

RenderingChoice choose_renderer(const RenderingEnvironment& environment,
                                const std::function<GlKind()>& probe) {
    if (environment.velto_renderer) {
        std::string value = lower(*environment.velto_renderer);
        if (value == "gl")
            return {Renderer::Gl, "VELTO_RENDERER=gl"};
        if (value == "cairo")
            return {Renderer::Cairo, "VELTO_RENDERER=cairo"};
        // Anything else is a typo; decide as if it were not set.
    }
    if (environment.gsk_renderer) {
        // The user picked GTK's renderer; WebKit follows it.
        if (lower(*environment.gsk_renderer) == "cairo")
            return {Renderer::Cairo, "GSK_RENDERER=cairo"};
        return {Renderer::Gl, "GSK_RENDERER=" + *environment.gsk_renderer};
    }
    switch (probe()) {
    case GlKind::Hardware:
        return {Renderer::Gl, "GL on a GPU"};
    case GlKind::Software:
        return {Renderer::Cairo, "GL would run on the CPU"};
    case GlKind::Unavailable:
        break;
    }
    return {Renderer::Cairo, "no GL"};
}

Renderer prepare_rendering() {
    if (g_choice)
        return *g_choice;
    RenderingEnvironment environment{env("VELTO_RENDERER"), env("GSK_RENDERER")};
    RenderingChoice choice = choose_renderer(environment, probe_graphics);
    // Safe only because no other thread exists yet (see the header). Programs started later get
    // the user's values back (base/process.h).
    if (choice.renderer == Renderer::Cairo) {
        set_own_environment("GSK_RENDERER", "cairo");
        // With the cairo renderer GTK would still open a GL context of its own for textures,
        // which loads the GL stack and costs memory for nothing drawn with it.
        set_own_environment("GDK_DEBUG", with_gl_disabled(env("GDK_DEBUG")));
        // Frames then reach the window as shared-memory images in any case: GTK has no GL to
        // import WebKit's DMA-BUF buffers with. Left on, WebKit's DMA-BUF renderer still opens
        // EGL (and Mesa's software driver) in this process before the first web process is
        // started, about 50 ms on the way to the first page. A value the user set is kept.
        if (!env("WEBKIT_DISABLE_DMABUF_RENDERER"))
            set_own_environment("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
        // At the first load WebKit asks EGL in this process which render node the web processes
        // should use, and Mesa then loads its driver and LLVM here, before the first web process
        // is started, for a device nothing here draws with (measured: 17 MiB less for the
        // process tree, the page 70 ms sooner). Named in advance, the question is not asked: the
        // first render node, which is what WebKit finds on a stack that draws on the CPU.
        // Without one WebKit would hand its web processes no device, which this variable cannot
        // say (an empty value is ignored); a name that is no device comes to the same, and each
        // web process says "No DRM devices found" once. A value the user set is kept.
        if (!env("WEBKIT_WEB_RENDER_DEVICE_FILE"))
            set_own_environment("WEBKIT_WEB_RENDER_DEVICE_FILE",
                                first_render_node().value_or("none"));
        quiet_expected_gl_warning();
    } else if (environment.velto_renderer && environment.gsk_renderer &&
               lower(*environment.gsk_renderer) == "cairo") {
        set_own_environment("GSK_RENDERER", std::nullopt); // VELTO_RENDERER=gl wins
    }
    log::debug("rendering", std::string(choice.renderer == Renderer::Cairo ? "cairo" : "gl") +
                                " (" + choice.reason + ")");
    g_choice = choice.renderer;
    return choice.renderer;
}

Renderer chosen_renderer() {
    return g_choice.value_or(Renderer::Gl);
}

} // namespace velto::kiln::gtk
