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
