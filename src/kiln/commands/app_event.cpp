// The `app` and `event` command sets.

#include "kiln/app_core.h"
#include "kiln/bridge.h"
#include "kiln/commands/command_args.h"
#include "kiln/commands/commands.h"
#include "kiln/commands/event_names.h"

namespace velto::kiln::commands {

// Works byte by byte and stops at the first one outside the set: `app:ready/2` passes, `app.ready`
// fails at the dot, and an empty name is refused outright.
bool is_valid_event_name(std::string_view name) {
    if (name.empty())
        return false;
    // The unsigned type matters: std::isalnum() is undefined for the negative values a plain char
    // can give for bytes of 0x80 and above.
    for (unsigned char c : name) {
        if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_')
            return false;
    }
    return true;
}

namespace {

// Returns true with a checked name in `out`, or false after rejecting the call, so a caller has
// only to return. After a refused name `out` still holds that name and must not be used.
bool take_event_name(const nlohmann::json& args, const char* command, std::string& out,
                     const Responder& r) {
    if (!take(args, "event", command, out, r))
        return false;
    if (is_valid_event_name(out))
        return true;
    r.reject(invalid_arg("event", command,
                         "event names may contain only letters, digits, `-`, `/`, `:` and `_`"));
    return false;
}

// An event target: a label, or {"kind": "Any"} / {"kind": "AnyLabel" | "Window" | "Webview" |
// "WebviewWindow", "label": L}. Every window has exactly one web view with its own label, so the
// labelled kinds all name the same thing. nullopt stands for "every window".
bool take_target(const nlohmann::json& args, const char* command, std::optional<std::string>& out,
                 const Responder& r) {
    auto it = args.find("target");
    // An absent or null target is an error and not a broadcast; a page that wants every window
    // must say so with the kind `Any`.
    if (it == args.end() || it->is_null()) {
        r.reject(invalid_arg("target", command, "missing required key target"));
        return false;
    }
    // The label is taken as it stands, without a check that a window of that name exists.
    if (it->is_string()) {
        out = it->get<std::string>();
        return true;
    }
    if (it->is_object()) {
        auto kind = it->find("kind");
        // Comparing a JSON value with text is simply false for other types, so no type check is
        // needed here. A `label` given along with `Any` is ignored.
        if (kind != it->end() && *kind == "Any") {
            out.reset();
            return true;
        }
        auto label = it->find("label");
        // get_ref() throws on a value that is not a string, hence the type check before it. find()
        // may also return end(), which must not be dereferenced.
        if (kind != it->end() && kind->is_string() && label != it->end() && label->is_string()) {
            const auto& k = kind->get_ref<const std::string&>();
            if (k == "AnyLabel" || k == "Window" || k == "Webview" || k == "WebviewWindow") {
                out = label->get<std::string>();
                return true;
            }
        }
    }
    // Reached by numbers, arrays, unknown kinds and labelled kinds whose label is missing or not a
    // string.
    r.reject(invalid_arg("target", command, "expected a label or an event target object"));
    return false;
}

} // namespace

// Builds the `app` set. The listener commands capture the hub's shared pointer, so the hub lives
// at least as long as the handlers do.
Plugin app_commands(std::shared_ptr<bridge::Hub> hub) {
    Plugin set;
    set.name = "app";
    auto& c = set.commands;
    // Turns a function that picks one field of the identity into a complete handler. The settings
    // are read at each call and not when the set is built, and a call that finds no core is
    // rejected.
    const auto answer_config = [](auto pick) {
        return [pick](const Invocation& invocation, const nlohmann::json&, Responder r) {
            auto core = invocation.app.core();
            if (!core) {
                r.reject("the application has ended");
                return;
            }
            r.resolve(pick(core->settings().identity));
        };
    };
    c["version"] = answer_config([](const Identity& identity) { return identity.version; });
    c["name"] = answer_config([](const Identity& identity) { return identity.product_name; });
    c["identifier"] = answer_config([](const Identity& identity) { return identity.identifier; });
    c["kiln_version"] = [](const Invocation&, const nlohmann::json&, Responder r) {
        r.resolve(kiln_version);
    };
    // The program runs from an unpacked application folder, not from a system package whose kind
    // it could name.
    c["bundle_type"] = [](const Invocation&, const nlohmann::json&, Responder r) {
        // Answered as JSON null, which tells the page there is no bundle type, and not as an
        // error.
        r.resolve(nullptr);
    };
    c["supports_multiple_windows"] = [](const Invocation&, const nlohmann::json&, Responder r) {
        r.resolve(true);
    };
    c["register_listener"] = [hub](const Invocation& invocation, const nlohmann::json& args,
                                   Responder r) {
        std::string event;
        std::uint64_t handler = 0;
        // The `||` stops at the first refused argument, so the responder is answered only once
        // even if both are wrong.
        if (!take_event_name(args, "register_listener", event, r) ||
            !take(args, "handler", "register_listener", handler, r))
            return;
        // The id that listen() returns is dropped and the page gets null. A listener registered
        // this way is taken off by its handler number through `remove_listener`.
        hub->listen(bridge::document_of(invocation), event, handler);
        r.resolve(nullptr);
    };
    c["remove_listener"] = [hub](const Invocation& invocation, const nlohmann::json& args,
                                 Responder r) {
        std::string event;
        std::uint64_t handler = 0;
        if (!take_event_name(args, "remove_listener", event, r) ||
            !take(args, "handler", "remove_listener", handler, r))
            return;
        // The document comes from the invocation and not from the arguments, so a page cannot name
        // another document's listeners.
        hub->remove_handler(invocation.document, event, handler);
        r.resolve(nullptr);
    };
    return set;
}

// Builds the `event` set. `listen` answers with an id, which `unlisten` expects back as `eventId`;
// `emit` goes through the application handle, while `emit_to` with a label goes to the hub
// directly.
Plugin event_commands(std::shared_ptr<bridge::Hub> hub) {
    Plugin set;
    set.name = "event";
    auto& c = set.commands;
    c["listen"] = [hub](const Invocation& invocation, const nlohmann::json& args, Responder r) {
        std::string event;
        std::uint64_t handler = 0;
        if (!take_event_name(args, "listen", event, r) ||
            !take(args, "handler", "listen", handler, r))
            return;
        r.resolve(hub->listen(bridge::document_of(invocation), event, handler));
    };
    c["unlisten"] = [hub](const Invocation& invocation, const nlohmann::json& args, Responder r) {
        std::string event;
        std::uint64_t event_id = 0;
        if (!take_event_name(args, "unlisten", event, r) ||
            !take(args, "eventId", "unlisten", event_id, r))
            return;
        hub->unlisten(invocation.document, event, event_id);
        r.resolve(nullptr);
    };
    c["emit"] = [](const Invocation& invocation, const nlohmann::json& args, Responder r) {
        std::string event;
        if (!take_event_name(args, "emit", event, r))
            return;
        // The payload is optional and becomes JSON null when absent. value() throws on anything
        // but an object, so this relies on the arguments being one, as CallMessage promises.
        auto payload = args.value("payload", nlohmann::json());
        invocation.app.emit(std::move(event), std::move(payload));
        r.resolve(nullptr);
    };
    c["emit_to"] = [hub](const Invocation& invocation, const nlohmann::json& args, Responder r) {
        std::string event;
        std::optional<std::string> target;
        if (!take_event_name(args, "emit_to", event, r) || !take_target(args, "emit_to", target, r))
            return;
        auto payload = args.value("payload", nlohmann::json());
        // No label here means the page sent the kind `Any`, since take_target() has already
        // refused a missing target. That case takes the same path as `emit`.
        if (!target)
            invocation.app.emit(std::move(event), std::move(payload));
        else
            hub->deliver(event, payload, target);
        // The answer says that the event was handed on, not that a listener received it.
        r.resolve(nullptr);
    };
    return set;
}

} // namespace velto::kiln::commands
