/*
 * Takes the messages that page script posts, turns them into command calls and sends back the
 * answers. handle_message parses a message, has the hub confirm its document, deals with the
 * document's own news (gone, now at the top, waiting for events) and only then puts a command
 * through the access policy and on to its handler. The hub is shared with the shell's commands and
 * the event sink, and the resource table is dropped from in step with it when documents go. The
 * installer wires all this to the backend, and must run before the windows exist because web views
 * take their scripts and handlers when they are created.
 */
#include "kiln/bridge.h"

#include "kiln/access_policy.h"
#include "kiln/app_core.h"
#include "kiln/bridge_access.h"
#include "kiln/bridge_message.h"
#include "kiln/bridge_scripts.h"
#include "kiln/commands/commands.h"
#include "kiln/resource_table.h"

#include <algorithm>
#include <exception>

namespace velto::kiln::bridge {

// ---- Bridge ----------------------------------------------------------------------------------

Bridge::Bridge(AppHandle app, std::shared_ptr<Hub> hub, std::vector<Plugin> shell_command_sets)
    : m_app(std::move(app)), m_hub(std::move(hub)), m_shell_sets(std::move(shell_command_sets)) {}

// Shell sets are searched before plugins, so a shell command wins over a plugin's command of the
// same service and name. A set that matches the service but lacks the command does not end the
// search. The result points into the set or plugin that holds the command, and is good only while
// that stays in place.
const CommandHandler* Bridge::find_handler(std::string_view service,
                                           std::string_view command) const {
    const auto lookup = [&](const Plugin& plugin) -> const CommandHandler* {
        if (plugin.name != service)
            return nullptr;
        auto it = plugin.commands.find(std::string(command));
        return it == plugin.commands.end() ? nullptr : &it->second;
    };
    for (const auto& set : m_shell_sets) {
        if (const auto* handler = lookup(set))
            return handler;
    }
    // Without a core only the shell's own sets can answer.
    if (auto core = m_app.core()) {
        for (const auto& plugin : core->plugins()) {
            if (const auto* handler = lookup(plugin))
                return handler;
        }
    }
    return nullptr;
}

// Each path either answers `responder` or passes the duty on, to the hub for a wait or to the
// command's handler. A new early return must answer too, or the page's call stays open.
void Bridge::handle_message(const std::string& window_label, const std::string& message,
                            Responder responder) {
    auto parsed = parse_call_message(message);
    if (!parsed) {
        responder.reject(parsed.error().message());
        return;
    }
    // Ids come from the relay's own world; one that arrives with another frame's origin is not
    // the document it names.
    if (!m_hub->consistent(DocumentRef{parsed->document, window_label, parsed->origin})) {
        responder.reject("Invalid command message: the document belongs to another frame");
        return;
    }
    // News about a document is handled before the access policy is consulted: it names no command,
    // so there is nothing to grant.
    if (parsed->kind == CallMessage::Kind::Gone) {
        m_hub->gone(parsed->document);
        // What a document made (menus, images) goes with it, with the events it would receive.
        if (auto table = m_app.state<kiln::ResourceTable>())
            table->drop_document(parsed->document);
        // `reply` does not exist yet, so the JSON text is made by hand here: the value sent is the
        // four-letter string `null`, in the same form as other answers.
        responder.resolve(nlohmann::json(to_json_text(nullptr)));
        return;
    }
    if (parsed->kind == CallMessage::Kind::Top) {
        shown_at_top(window_label, parsed->document, parsed->origin);
        responder.resolve(nlohmann::json(to_json_text(nullptr)));
        return;
    }

    // Answers travel as JSON text inside a string value, so that the web view's own conversion of
    // values never reshapes them; the relay hands the text to the page as it is.
    Responder reply([responder](Responder::Answer answer) {
        // A result {"a":1} leaves as one string holding those seven characters. A rejection is
        // plain text and passes unchanged. The lambda holds its own copy of `responder`, so a
        // handler may keep the reply and answer after this method has returned.
        if (auto* value = std::get_if<nlohmann::json>(&answer))
            responder.resolve(nlohmann::json(to_json_text(*value)));
        else
            responder.reject(std::get<Responder::Rejection>(answer).message);
    });

    // The hub takes over the reply. This also comes before the policy check, as waiting is not a
    // command.
    if (parsed->kind == CallMessage::Kind::Wait) {
        m_hub->wait(parsed->document, std::move(reply));
        return;
    }
    const auto& command = parsed->command;
    const Caller caller{window_label, window_label, parsed->frame_url, parsed->origin};
    // Held for the rest of the call, so the access check and an availability answer rest on the
    // same policy.
    const auto policy = m_app.policy();
    if (!policy) {
        reply.reject("the application has ended");
        return;
    }
    // Comes before any lookup, and covers the two commands answered below as well. A caller
    // without access gets the policy's error whether or not the command exists.
    auto access = check_access(*policy, command, caller);
    if (!access) {
        reply.reject(access.error().message());
        return;
    }

    if (command == kChannelFetchCommand) {
        auto id = parsed->args.find("channelId");
        // Only a non-negative JSON integer passes: 5 is accepted, while -1, 5.0 and "5" are
        // refused before the conversion to a 64-bit id.
        if (id == parsed->args.end() || !id->is_number_unsigned()) {
            reply.reject("invalid args `channelId` for command `fetch`: expected a channel id");
            return;
        }
        reply.resolve(m_hub->fetch(parsed->document, id->get<std::uint64_t>()));
        return;
    }

    if (command == kAvailabilityCommand) {
        auto asked = parsed->args.find("command");
        if (asked == parsed->args.end() || !asked->is_string()) {
            reply.reject("invalid args `command` for command `is_available`: expected a string");
            return;
        }
        // A command the caller may not use gives the answer false, not a rejection; only a
        // malformed question is rejected.
        reply.resolve(is_available(*policy, asked->get<std::string>(), caller));
        return;
    }

    auto name = split_command_name(command);
    // A name that cannot be split has no handler and so ends in the same "not found" answer as an
    // unknown command.
    const CommandHandler* handler = name ? find_handler(name->service, name->command) : nullptr;
    if (!handler) {
        reply.reject("Command " + command + " not found");
        return;
    }
    const Invocation invocation{m_app,           command,           window_label,
                                window_label,    parsed->frame_url, parsed->origin,
                                parsed->document};
    // Covers only what the handler throws before it returns. Work it puts off must report its own
    // failures through the reply.
    try {
        (*handler)(invocation, parsed->args, reply);
    } catch (const std::exception& error) {
        // A handler that trips over its arguments (a JSON type error) answers with the reason
        // rather than taking the program down.
        reply.reject(std::string("command ") + command + " failed: " + error.what());
    }
}

// Mirrors the order of handle_message, access first and then who serves the command, so that true
// means a call would get as far as being served. A change to the one needs the same change in the
// other.
bool Bridge::is_available(const AccessPolicy& policy, const std::string& command,
                          const Caller& caller) const {
    if (!check_access(policy, command, caller))
        return false;
    // handle_message answers these two itself, so find_handler does not know them and the lookup
    // below would wrongly say false.
    if (command == kChannelFetchCommand || command == kAvailabilityCommand)
        return true;
    // Granted but not served: the updater's commands in a build without the update service.
    auto name = split_command_name(command);
    return name && find_handler(name->service, name->command) != nullptr;
}

void Bridge::own_page_shown(const std::string& window_label) {
    // No document has the empty id: every document of the window goes.
    shown_at_top(window_label, "", "");
}

// Both ways of learning about a new top document meet here, so the hub and the resource table are
// always told together. The table keeps what `document` made and drops the window's other
// resources.
void Bridge::shown_at_top(const std::string& window_label, const std::string& document,
                          const std::string& origin) {
    m_hub->shown_at_top(DocumentRef{document, window_label, origin});
    if (auto table = m_app.state<kiln::ResourceTable>())
        table->drop_window_except(window_label, document);
}

// ---- Installer -------------------------------------------------------------------------------

BridgeInstaller make_installer() {
    return [](AppCore& core) -> Result<void> {
        auto app = core.handle();
        // One hub serves the bridge, the shell's commands and the event sink. With separate hubs,
        // an event delivered to one would not reach a document waiting on another.
        auto hub = std::make_shared<Hub>(app);
        app.manage<Hub>(hub);
        app.manage<kiln::ResourceTable>(std::make_shared<kiln::ResourceTable>());
        auto bridge = std::make_shared<Bridge>(app, hub, commands::shell_command_sets(hub));

        auto& backend = core.backend();
        // Scripts apply in the order they are added, so the relay goes in first, in its own world,
        // and the page-side interface follows in the default one.
        backend.add_user_script(
            UserScript{std::string(relay_script()), ScriptWorld{std::string(kRelayWorld)}});
        backend.add_user_script(UserScript{std::string(core_interface_script()), ScriptWorld{}});
        // The handler is bound in the relay's world under the name given here; both must match
        // what the relay script uses to post. The lambda's shared pointer keeps the bridge alive
        // for as long as the backend keeps the handler.
        backend.add_script_message_handler(
            std::string(kMessageHandler), ScriptWorld{std::string(kRelayWorld)},
            [bridge](const std::string& label, const std::string& message, Responder responder) {
                bridge->handle_message(label, message, std::move(responder));
            });
        core.set_event_sink([hub](const std::string& event, const nlohmann::json& payload) {
            hub->deliver(event, payload);
        });
        // Covers pages that have not called the bridge yet: the window reports them, and the
        // bridge clears the earlier documents without waiting for a message.
        core.set_own_page_sink(
            [bridge](const std::string& window_label) { bridge->own_page_shown(window_label); });
        return {};
    };
}

} // namespace velto::kiln::bridge
