/*
 * Translates the compiled-in configuration and access table into the window shell's own types, so
 * that the shell needs no config type. The data flows one way: shell_settings() turns a record
 * into settings, using the helpers above it for windows and title bars, and access_policy() turns
 * resolved grants and scopes into a policy. Nothing is cached, so each call builds a fresh value.
 */
#include "app/settings/shell_settings.h"

#include "config/access_scope.h"
#include "config/config.h"

#include <map>
#include <string>
#include <vector>

namespace velto::app {

namespace {

// The switch has no default, so a compiler can warn when an enumerator is added; Visible, and a
// value outside the enumeration, reach the final return.
kiln::TitleBarStyle title_bar_style(config::TitleBarStyle style) {
    switch (style) {
    case config::TitleBarStyle::Transparent:
        return kiln::TitleBarStyle::Transparent;
    case config::TitleBarStyle::Overlay:
        return kiln::TitleBarStyle::Overlay;
    case config::TitleBarStyle::Visible:
        break;
    }
    return kiln::TitleBarStyle::Visible;
}

// Copied field by field: a field added to both structs but not here silently keeps the shell's
// default.
kiln::WindowSettings window_settings(const config::WindowConfig& w) {
    kiln::WindowSettings s;
    s.label = w.label;
    s.url = w.url;
    s.title = w.title;
    s.user_agent = w.user_agent;
    s.width = w.width;
    s.height = w.height;
    s.min_width = w.min_width;
    s.min_height = w.min_height;
    s.create = w.create;
    s.center = w.center;
    s.title_bar_style = title_bar_style(w.title_bar_style);
    s.hidden_title = w.hidden_title;
    s.resizable = w.resizable;
    s.maximizable = w.maximizable;
    s.minimizable = w.minimizable;
    s.closable = w.closable;
    s.decorations = w.decorations;
    s.visible = w.visible;
    s.focus = w.focus;
    s.fullscreen = w.fullscreen;
    s.maximized = w.maximized;
    s.always_on_top = w.always_on_top;
    s.javascript_disabled = w.javascript_disabled;
    s.devtools = w.devtools;
    return s;
}

// Makes owned strings from a range of views, so the policy does not depend on the table's storage.
template<typename Span> std::vector<std::string> strings(const Span& views) {
    return std::vector<std::string>(views.begin(), views.end());
}

} // namespace

kiln::ShellSettings shell_settings(const config::Config& config) {
    kiln::ShellSettings settings;
    settings.identity = {config.product_name, config.version, config.identifier};
    for (const auto& window : config.windows)
        settings.windows.push_back(window_settings(window));
    settings.own_origins = {config.web_app_origin, config.staging_origin};
    settings.start_page_target = config.web_app_origin;
    // An ordinary build leaves the certificate unset, even if the record names a file.
    if (config.test_build)
        settings.trusted_test_certificate = config.test_ca_file;
    settings.deep_link_schemes = config.deep_link.schemes;
    // Only sections present in the record get a key; an absent one is left out rather than passed
    // as empty.
    for (const char* service : {"deep-link", "updater"}) {
        if (const auto* section = config.service_section(service))
            settings.service_sections.emplace(service, *section);
    }
    return settings;
}

kiln::ShellSettings program_shell_settings() {
    return shell_settings(config::Config::get());
}

kiln::AccessPolicy access_policy() {
    std::vector<kiln::CommandGrants> commands;
    for (const auto& row : config::resolved_commands()) {
        // A row without grants is still passed on, with an empty list.
        kiln::CommandGrants command{row.name(), {}};
        for (const auto& grant : row.grants) {
            command.grants.push_back(kiln::Grant{
                grant.context == config::GrantContext::Remote ? kiln::GrantContext::Remote
                                                              : kiln::GrantContext::Local,
                std::string(grant.url_pattern), strings(grant.windows), strings(grant.webviews)});
        }
        commands.push_back(std::move(command));
    }
    std::map<std::string, kiln::GlobalScope, std::less<>> scopes;
    for (const auto& service : config::permission_catalogue()) {
        // Services with neither allow nor deny entries get no scope; one non-empty list is enough
        // to add both.
        const config::GlobalScope scope = config::global_scope(service.service);
        if (!scope.allow.empty() || !scope.deny.empty())
            scopes.emplace(std::string(service.service),
                           kiln::GlobalScope{strings(scope.allow), strings(scope.deny)});
    }
    return kiln::AccessPolicy(std::move(commands), strings(config::capability().remote_urls),
                              std::move(scopes));
}

} // namespace velto::app
