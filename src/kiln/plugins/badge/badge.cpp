/*
 * Turns a page's badge count into launcher entry state and passes it to the sender given at
 * registration. Both commands compute a LauncherState with state_for and go through show, which
 * derives the entry's URI and object path from the application identifier. The sender lives in a
 * Badge managed by the application, so initialize must run before a command can succeed.
 */
#include "kiln/plugins/badge/badge.h"

#include "kiln/commands/command_args.h"
#include "kiln/plugins/badge/badge_script.h"
#include "kiln/shell_settings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace velto::kiln::badge {

LauncherState state_for(std::optional<double> count) {
    if (!count)
        return {0, false, true};
    // Compared as doubles first: a huge count must not overflow on the way to an integer.
    const double whole = std::floor(std::clamp(*count, 0.0, static_cast<double>(max_count)));
    // The floor has already dropped the fraction: 3.7 shows 3, while 0.5 and -2 both become 0 and
    // hide the count.
    const auto shown = static_cast<std::int64_t>(whole);
    return {shown, shown > 0, false};
}

std::string launcher_uri(std::string_view identifier) {
    return "application://" + std::string(identifier) + ".desktop";
}

std::string launcher_object_path(std::string_view identifier) {
    // Object path elements take [A-Za-z0-9_] only; an identifier's dots part them.
    std::string path;
    // A dot only closes the element; the next character writes the slash. Repeated or trailing
    // dots therefore leave no empty element: "com.my-app..x" gives "/com/my_app/x/LauncherEntry".
    bool element_open = false;
    for (char c : identifier) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (c == '.') {
            element_open = false;
            continue;
        }
        if (!element_open) {
            path += '/';
            element_open = true;
        }
        path += plain ? c : '_';
    }
    return path + "/LauncherEntry";
}

namespace {

struct Badge {
    LauncherEntry entry;
};

void show(const Invocation& call, const LauncherState& state, Responder& responder) {
    const auto badge = call.app.state<Badge>();
    const auto settings = call.app.settings();
    if (!badge || !settings) {
        responder.reject("The badge is not initialised");
        return;
    }
    // An empty sender is allowed: nothing is sent and the page's call still resolves.
    if (badge->entry)
        badge->entry(launcher_uri(settings->identity.identifier),
                     launcher_object_path(settings->identity.identifier), state);
    responder.resolve(nullptr);
}

} // namespace

Plugin plugin(LauncherEntry entry) {
    Plugin p;
    p.name = plugin_name;
    p.initialize = [entry = std::move(entry)](AppHandle app,
                                              const nlohmann::json*) -> Result<void> {
        app.manage(std::make_shared<Badge>(Badge{entry}));
        return {};
    };

    p.commands["set"] = [](const Invocation& call, const nlohmann::json& args,
                           Responder responder) {
        std::optional<double> count;
        if (!commands::take(args, "count", "set", count, responder))
            return;
        show(call, state_for(count), responder);
    };

    p.commands["clear"] = [](const Invocation& call, const nlohmann::json&, Responder responder) {
        // Zero, not nullopt: nullopt would raise the urgent flag instead of clearing the badge.
        show(call, state_for(0), responder);
    };

    p.page_scripts.emplace_back(page_script());
    return p;
}

} // namespace velto::kiln::badge
