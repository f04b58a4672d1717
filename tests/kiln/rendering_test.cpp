// The renderer rule (kiln/rendering.h): which variable wins, when the graphics stack is asked,
// and which driver names mean drawing on the CPU.

#include "kiln/rendering.h"

#include "base/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace velto::kiln {
namespace {

TEST(Rendering, VariablesDecideBeforeTheGraphicsStackIsAsked) {
    using Env = std::optional<std::string>;
    struct Row {
        Env velto;
        Env gsk;
        GlKind stack;
        Renderer expected;
        bool probed;
    } rows[] = {
        // VELTO_RENDERER overrides both ways, whatever GSK_RENDERER or the stack say.
        {"gl", std::nullopt, GlKind::Software, Renderer::Gl, false},
        {"gl", "cairo", GlKind::Unavailable, Renderer::Gl, false},
        {"cairo", "ngl", GlKind::Hardware, Renderer::Cairo, false},
        {"Cairo", std::nullopt, GlKind::Hardware, Renderer::Cairo, false},
        // An unknown value is ignored, not taken for either choice.
        {"vulkan", std::nullopt, GlKind::Hardware, Renderer::Gl, true},
        {"vulkan", std::nullopt, GlKind::Software, Renderer::Cairo, true},
        // The user's own GSK_RENDERER: WebKit follows GTK.
        {std::nullopt, "cairo", GlKind::Hardware, Renderer::Cairo, false},
        {std::nullopt, "ngl", GlKind::Software, Renderer::Gl, false},
        // Otherwise the stack decides.
        {std::nullopt, std::nullopt, GlKind::Hardware, Renderer::Gl, true},
        {std::nullopt, std::nullopt, GlKind::Software, Renderer::Cairo, true},
        {std::nullopt, std::nullopt, GlKind::Unavailable, Renderer::Cairo, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("VELTO_RENDERER=" + row.velto.value_or("(unset)") +
                     " GSK_RENDERER=" + row.gsk.value_or("(unset)"));
        bool probed = false;
        auto choice = choose_renderer({row.velto, row.gsk}, [&] {
            probed = true;
            return row.stack;
        });
        EXPECT_EQ(choice.renderer, row.expected);
        EXPECT_EQ(probed, row.probed);
        EXPECT_FALSE(choice.reason.empty());
    }
}

TEST(Rendering, SoftwareDriversAreToldFromGpuDrivers) {
    struct Row {
        const char* driver;
        bool software;
    } rows[] = {
        {"swrast", true},
        {"kms_swrast", true},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"iris", false},
        {"radeonsi", false},
        {"nouveau", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virtio_gpu", false},
        {"zink", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.driver);
        EXPECT_EQ(is_software_driver(row.driver), row.software);
    }
}

TEST(Rendering, TheDisplayGtkOpensIsTheOneAsked) {
    using Env = std::optional<std::string>;
    struct Row {
        Env wayland, x11, backend;
        DisplayServer expected;
    } rows[] = {
        {"wayland-0", ":0", std::nullopt, DisplayServer::Wayland},
        {"wayland-0", std::nullopt, std::nullopt, DisplayServer::Wayland},
        {"wayland-1", ":0", "wayland", DisplayServer::Wayland},
        {"wayland-1", ":0", "wayland,x11", DisplayServer::Wayland},
        {"wayland-1", ":0", "*", DisplayServer::Wayland},
        // XWayland on the user's word.
        {"wayland-0", ":0", "x11", DisplayServer::X11},
        {"wayland-0", ":0", "x11,wayland", DisplayServer::X11},
        {std::nullopt, ":99", std::nullopt, DisplayServer::X11},
        {"", ":99", std::nullopt, DisplayServer::X11},
        {std::nullopt, std::nullopt, std::nullopt, DisplayServer::None},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("WAYLAND_DISPLAY=" + row.wayland.value_or("(unset)") +
                     " DISPLAY=" + row.x11.value_or("(unset)") +
                     " GDK_BACKEND=" + row.backend.value_or("(unset)"));
        EXPECT_EQ(display_server({row.wayland, row.x11, row.backend}), row.expected);
    }
}

// A render node in the machine says nothing of the driver the display gives: EGL is asked on the
// display server GTK opens, Wayland as well as X11, and software there means cairo.
TEST(Rendering, EglIsAskedOnTheDisplayServerGtkOpens) {
    const EglAnswer no_egl{};
    const EglAnswer unnamed{true, false, ""};
    const EglAnswer silent{true, true, ""};
    const EglAnswer swrast{true, true, "swrast"};
    const EglAnswer kms_swrast{true, true, "kms_swrast"};
    const EglAnswer iris{true, true, "iris"};
    struct Row {
        const char* name;
        bool gpu_device;
        DisplayServer server;
        EglAnswer answer;
        GlKind expected;
        bool asked;
    } rows[] = {
        {"no GPU device, Wayland", false, DisplayServer::Wayland, iris, GlKind::Software, false},
        {"no GPU device, X11", false, DisplayServer::X11, iris, GlKind::Software, false},
        {"Wayland compositor drawing in software", true, DisplayServer::Wayland, kms_swrast,
         GlKind::Software, true},
        {"Wayland, swrast", true, DisplayServer::Wayland, swrast, GlKind::Software, true},
        {"Wayland on a GPU", true, DisplayServer::Wayland, iris, GlKind::Hardware, true},
        {"Wayland without EGL", true, DisplayServer::Wayland, no_egl, GlKind::Unavailable, true},
        {"Wayland, a stack that cannot say", true, DisplayServer::Wayland, unnamed,
         GlKind::Hardware, true},
        {"Wayland, no driver named", true, DisplayServer::Wayland, silent, GlKind::Software, true},
        {"Xvfb beside a GPU", true, DisplayServer::X11, swrast, GlKind::Software, true},
        {"X11 on a GPU", true, DisplayServer::X11, iris, GlKind::Hardware, true},
        {"no display", true, DisplayServer::None, iris, GlKind::Unavailable, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<DisplayServer> asked;
        const GlKind kind = gl_kind(row.gpu_device, row.server, [&](DisplayServer server) {
            asked = server;
            return row.answer;
        });
        EXPECT_EQ(kind, row.expected);
        EXPECT_EQ(asked.has_value(), row.asked);
        if (asked) {
            EXPECT_EQ(*asked, row.server);
        }
    }
    // And the renderer that follows from a Wayland compositor drawing in software.
    auto choice = choose_renderer({}, [&] {
        return gl_kind(true, DisplayServer::Wayland, [&](DisplayServer) { return kms_swrast; });
    });
    EXPECT_EQ(choice.renderer, Renderer::Cairo);
}

TEST(Rendering, GlIsTurnedOffBesideTheUsersOtherGdkFlags) {
    struct Row {
        std::optional<std::string> before;
        std::string after;
    };
    const Row rows[] = {
        {std::nullopt, "gl-disable"},
        {"", "gl-disable"},
        {"events", "events,gl-disable"},
        {"gl-disable", "gl-disable"},
        {"events:gl-disable", "events:gl-disable"},
        {"gl-disabled-not", "gl-disabled-not,gl-disable"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.before.value_or("(unset)"));
        EXPECT_EQ(with_gl_disabled(row.before), row.after);
    }
}

// The one test of the process-wide step: VELTO_RENDERER=gl must also undo a GSK_RENDERER=cairo
// that would otherwise keep GTK on the CPU while WebKit composites.
TEST(Rendering, PrepareAppliesTheOverrideToGtksVariable) {
    setenv("VELTO_RENDERER", "gl", 1);
    setenv("GSK_RENDERER", "cairo", 1);
    // A stack that draws on the CPU would mean cairo, were it asked.
    const auto software_stack = [] { return GlKind::Software; };
    EXPECT_EQ(prepare_rendering(software_stack), Renderer::Gl);
    EXPECT_EQ(std::getenv("GSK_RENDERER"), nullptr);
    EXPECT_EQ(chosen_renderer(), Renderer::Gl);
    // A program started from here (the default browser) gets the user's choice back.
    const auto children = velto::environment_for_children();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].name, "GSK_RENDERER");
    EXPECT_EQ(children[0].value, "cairo");
    // Decided once: a later change of the environment does not flip the renderer under GTK.
    setenv("VELTO_RENDERER", "cairo", 1);
    EXPECT_EQ(prepare_rendering(software_stack), Renderer::Gl);
    unsetenv("VELTO_RENDERER");
}

} // namespace
} // namespace velto::kiln
