#pragma once

// A launch context for programs this process starts through GIO (the default browser, a mail
// client, a file manager): they get the user's environment, without the variables this process
// set for its own libraries (base/process.h). Header-only, for the GIO-based parts.

#include "base/process.h"

#include <gio/gio.h>

namespace velto::kiln {

// A new reference; nullptr when nothing needs changing, which GIO takes as the default.
inline GAppLaunchContext* launch_context_for_children() {
    const auto variables = environment_for_children();
    if (variables.empty())
        return nullptr;
    GAppLaunchContext* context = g_app_launch_context_new();
    for (const auto& variable : variables) {
        if (variable.value)
            g_app_launch_context_setenv(context, variable.name.c_str(), variable.value->c_str());
        else
            g_app_launch_context_unsetenv(context, variable.name.c_str());
    }
    return context;
}

} // namespace velto::kiln
