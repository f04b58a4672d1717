#pragma once

// How the window and its web view draw: GTK's GL renderer with WebKit's accelerated compositing,
// or GTK's cairo renderer with WebKit drawing every page without compositing. Where GL would run
// in software (Mesa's llvmpipe or softpipe, or no GL at all) the GL path costs hundreds of
// milliseconds at start-up, twice the memory and a core while anything moves; on a real GPU it
// is the better path. The choice must be made before the toolkit initialises, because GTK reads
// its renderer once, when the display opens. docs/performance.md describes the rule.
//
// The rule and what it sets in the process's environment are here, with no toolkit or GL
// library, so that they are tested headless. Asking the graphics stack is the backend's
// (kiln/gtk/rendering.h), which hands its probe in.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velto::kiln {

enum class Renderer { Gl, Cairo };

// What the graphics stack would give GTK: a GL driver on a GPU, GL drawn by the CPU, or no GL.
enum class GlKind { Hardware, Software, Unavailable };

struct RenderingEnvironment {
    std::optional<std::string> velto_renderer; // VELTO_RENDERER: "gl" or "cairo" overrides
    std::optional<std::string> gsk_renderer;   // GSK_RENDERER as the user set it
};

struct RenderingChoice {
    Renderer renderer = Renderer::Gl;
    std::string reason; // one line for the debug log
};

// The rule. `probe` is called only when neither variable decides.
RenderingChoice choose_renderer(const RenderingEnvironment& environment,
                                const std::function<GlKind()>& probe);

// The display server GTK will open, as the environment names it: Wayland when WAYLAND_DISPLAY is
// set and GDK_BACKEND allows it, otherwise X11 when DISPLAY is set.
enum class DisplayServer { Wayland, X11, None };
struct DisplayEnvironment {
    std::optional<std::string> wayland_display; // WAYLAND_DISPLAY
    std::optional<std::string> display;         // DISPLAY
    std::optional<std::string> gdk_backend;     // GDK_BACKEND
};
DisplayServer display_server(const DisplayEnvironment& environment);

// What EGL says on a display: whether it could be initialised there, and the driver's name when
// the stack can tell it (Mesa's EGL_MESA_query_driver; an empty name is one it would not give).
struct EglAnswer {
    bool initialised = false;
    bool names_driver = false;
    std::string driver;
};

// What GL GTK would get on `server`. Without a GPU device any GL there is runs on the CPU, and
// EGL is not asked; otherwise `ask_egl` asks EGL on that same display server, whichever it is (a
// render node in the machine says nothing about the driver the display would give: a virtual
// machine's, a Wayland compositor drawing in software, an X server without DRI3). A stack that
// initialises and cannot name its driver is taken as hardware.
GlKind gl_kind(bool gpu_device, DisplayServer server,
               const std::function<EglAnswer(DisplayServer)>& ask_egl);

// Mesa's name for a display's driver ("swrast", "kms_swrast", "llvmpipe", "softpipe", "iris",
// "radeonsi", ...) or the GL renderer string: whether it draws on the CPU.
bool is_software_driver(std::string_view driver);

// GDK_DEBUG with GTK's own GL turned off ("gl-disable"), keeping the user's other flags.
std::string with_gl_disabled(const std::optional<std::string>& gdk_debug);

// The first DRM render node, in the order WebKit finds them when EGL names no device.
std::optional<std::string> first_render_node();

// Reads the environment, calls `probe` when neither variable decides and applies the choice to
// the process (GSK_RENDERER for GTK; for cairo also GDK_DEBUG=gl-disable, so that GTK opens no GL
// context of its own, and WebKit's variables that keep EGL out of this process). Call once, on
// the main thread, before any other thread exists and before GTK initialises; later calls return
// the first choice.
Renderer prepare_rendering(const std::function<GlKind()>& probe);

// The choice prepare_rendering made; Gl when it has not run.
Renderer chosen_renderer();

} // namespace velto::kiln
