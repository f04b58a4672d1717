#pragma once
// The settings and access policy the program hands to the shell, for the tests that check the
// shell against what the program really ships (its windows, its grants).

#include "app/settings/shell_settings.h"
#include "config/config.h"

namespace velto::kiln {

inline ShellSettings program_settings() {
    return app::shell_settings(config::Config::get());
}

inline const AccessPolicy& program_policy() {
    static const AccessPolicy policy = app::access_policy();
    return policy;
}

} // namespace velto::kiln
