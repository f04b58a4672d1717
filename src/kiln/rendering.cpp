#include "kiln/rendering.h"

#include "base/log.h"
#include "base/process.h"

#include <glob.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace velto::kiln {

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

std::optional<Renderer> g_choice;

} // namespace

std::optional<std::string> first_render_node() {
    glob_t found{};
    std::optional<std::string> first;
    if (glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        first = found.gl_pathv[0];
    globfree(&found);
    return first;
}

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
    return std::ranges::any_of(
        software, [&](std::string_view s) { return name.find(s) != std::string::npos; });
}

DisplayServer display_server(const DisplayEnvironment& environment) {
    const auto& backend = environment.gdk_backend;
    const bool wayland_allowed = !backend || backend->starts_with("wayland") || *backend == "*";
    if (environment.wayland_display && !environment.wayland_display->empty() && wayland_allowed)
        return DisplayServer::Wayland;
    if (environment.display && !environment.display->empty())
        return DisplayServer::X11;
    return DisplayServer::None;
}

GlKind gl_kind(bool gpu_device, DisplayServer server,
               const std::function<EglAnswer(DisplayServer)>& ask_egl) {
    if (!gpu_device)
        return GlKind::Software;
    if (server == DisplayServer::None)
        return GlKind::Unavailable;
    const EglAnswer answer = ask_egl(server);
    if (!answer.initialised)
        return GlKind::Unavailable;
    if (!answer.names_driver)
        return GlKind::Hardware;
    return answer.driver.empty() || is_software_driver(answer.driver) ? GlKind::Software
                                                                      : GlKind::Hardware;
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

Renderer prepare_rendering(const std::function<GlKind()>& probe) {
    if (g_choice)
        return *g_choice;
    RenderingEnvironment environment{env("VELTO_RENDERER"), env("GSK_RENDERER")};
    RenderingChoice choice = choose_renderer(environment, probe);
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

} // namespace velto::kiln
