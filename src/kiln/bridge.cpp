#include "kiln/bridge.h"

#include "config/access_scope.h"
#include "kiln/app_core.h"
#include "kiln/bridge_access.h"
#include "kiln/bridge_message.h"
#include "kiln/bridge_scripts.h"
#include "kiln/commands/commands.h"

#include <charconv>
#include <exception>

namespace velto::kiln::bridge {

namespace {

// Bounds that keep a page that never fetches, or never unlistens, from growing the process
// without limit.
constexpr std::size_t kMaxListenersPerWindow = 4096;
constexpr std::size_t kMaxQueuedMessages = 4096;
constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

} // namespace

// ---- Hub -------------------------------------------------------------------------------------

Hub::Hub(AppHandle app, std::shared_ptr<Platform> platform)
    : m_app(std::move(app)), m_platform(std::move(platform)) {}

std::uint64_t Hub::listen(const std::string& window_label, const std::string& event,
                          std::uint64_t handler) {
    std::lock_guard lock(m_mutex);
    auto& listeners = m_windows[window_label].listeners;
    if (listeners.size() >= kMaxListenersPerWindow)
        listeners.erase(listeners.begin()); // the oldest: most likely a leak of the page
    const auto id = m_next_event_id++;
    listeners.emplace(id, Listener{event, handler});
    return id;
}

void Hub::unlisten(const std::string& window_label, const std::string& event,
                   std::uint64_t event_id) {
    std::lock_guard lock(m_mutex);
    auto window = m_windows.find(window_label);
    if (window == m_windows.end())
        return;
    auto it = window->second.listeners.find(event_id);
    if (it != window->second.listeners.end() && it->second.event == event)
        window->second.listeners.erase(it);
}

void Hub::remove_handler(const std::string& window_label, const std::string& event,
                         std::uint64_t handler) {
    std::lock_guard lock(m_mutex);
    auto window = m_windows.find(window_label);
    if (window == m_windows.end())
        return;
    std::erase_if(window->second.listeners, [&](const auto& entry) {
        return entry.second.event == event && entry.second.handler == handler;
    });
}

std::size_t Hub::listener_count(const std::string& window_label) const {
    std::lock_guard lock(m_mutex);
    auto window = m_windows.find(window_label);
    return window == m_windows.end() ? 0 : window->second.listeners.size();
}

void Hub::deliver(const std::string& event, const nlohmann::json& payload,
                  const std::optional<std::string>& target_label) {
    std::vector<std::pair<std::string, nlohmann::json>> pushes;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [label, entry] : m_windows) {
            if (target_label && *target_label != label)
                continue;
            auto handlers = nlohmann::json::array();
            for (const auto& [id, listener] : entry.listeners) {
                if (listener.event == event)
                    handlers.push_back(listener.handler);
            }
            if (!handlers.empty())
                pushes.emplace_back(label, nlohmann::json{{"kind", "event"},
                                                          {"event", event},
                                                          {"payload", payload},
                                                          {"handlers", std::move(handlers)}});
        }
    }
    for (auto& [label, message] : pushes)
        push(label, std::move(message));
}

bool Hub::send(const std::string& window_label, const std::string& owner_origin,
               std::uint64_t channel, nlohmann::json message) {
    const auto size = to_json_text(message).size();
    bool ring = false;
    {
        std::lock_guard lock(m_mutex);
        auto& queue = m_windows[window_label].channels[channel];
        if (queue.messages.empty() && queue.owner_origin.empty())
            queue.owner_origin = owner_origin;
        if (queue.owner_origin != owner_origin || queue.messages.size() >= kMaxQueuedMessages ||
            queue.bytes + size > kMaxQueuedBytes)
            return false;
        ring = queue.messages.empty();
        queue.messages.push_back(std::move(message));
        queue.bytes += size;
    }
    // One ring per batch: the page fetches everything queued when it answers.
    if (ring)
        push(window_label, nlohmann::json{{"kind", "channel"}, {"id", channel}});
    return true;
}

nlohmann::json Hub::fetch(const std::string& window_label, const std::string& origin,
                          std::uint64_t channel) {
    auto out = nlohmann::json::array();
    std::lock_guard lock(m_mutex);
    auto window = m_windows.find(window_label);
    if (window == m_windows.end())
        return out;
    auto queue = window->second.channels.find(channel);
    if (queue == window->second.channels.end() || queue->second.owner_origin != origin)
        return out;
    for (auto& message : queue->second.messages)
        out.push_back(std::move(message));
    queue->second.messages.clear();
    queue->second.bytes = 0;
    return out;
}

void Hub::reset(const std::string& window_label) {
    std::lock_guard lock(m_mutex);
    m_windows.erase(window_label);
}

void Hub::push(const std::string& window_label, nlohmann::json message) {
    auto platform = m_platform;
    if (!platform)
        return;
    m_app.run_on_main([platform, window_label, text = to_json_text(message)] {
        platform->push(window_label, text);
    });
}

// ---- Channel ---------------------------------------------------------------------------------

Result<Channel> Channel::from_arg(const Invocation& invocation, const nlohmann::json& value) {
    const auto bad = [] {
        return make_error(ErrorKind::Parse, "invalid channel: expected a Channel object");
    };
    if (!value.is_string())
        return bad();
    const auto& text = value.get_ref<const std::string&>();
    if (!text.starts_with(kChannelPrefix))
        return bad();
    std::uint64_t id = 0;
    const auto* first = text.data() + kChannelPrefix.size();
    const auto* last = text.data() + text.size();
    auto [end, ec] = std::from_chars(first, last, id);
    if (ec != std::errc() || end != last || first == last)
        return bad();
    auto hub = invocation.app.state<Hub>();
    return Channel(hub, invocation.window_label, invocation.origin, id);
}

bool Channel::send(nlohmann::json message) const {
    auto hub = m_hub.lock();
    return hub && hub->send(m_label, m_origin, m_id, std::move(message));
}

// ---- Bridge ----------------------------------------------------------------------------------

Bridge::Bridge(AppHandle app, std::shared_ptr<Hub> hub, std::vector<Plugin> shell_command_sets)
    : m_app(std::move(app)), m_hub(std::move(hub)), m_shell_sets(std::move(shell_command_sets)) {}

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
    if (auto core = m_app.core()) {
        for (const auto& plugin : core->plugins()) {
            if (const auto* handler = lookup(plugin))
                return handler;
        }
    }
    return nullptr;
}

void Bridge::handle_message(const std::string& window_label, const std::string& message,
                            Responder responder) {
    auto parsed = parse_call_message(message);
    if (!parsed) {
        responder.reject(parsed.error().message());
        return;
    }
    if (parsed->kind == CallMessage::Kind::DocumentStart) {
        m_hub->reset(window_label);
        responder.resolve(nlohmann::json(to_json_text(nullptr)));
        return;
    }
    const auto& command = parsed->command;
    const Caller caller{window_label, window_label, parsed->frame_url, parsed->origin};
    auto access = check_access(command, caller);
    if (!access) {
        responder.reject(access.error().message());
        return;
    }

    // Answers travel as JSON text inside a string value, so that the web view's own conversion of
    // values never reshapes them; the relay hands the text to the page as it is.
    Responder reply([responder](Responder::Answer answer) {
        if (auto* value = std::get_if<nlohmann::json>(&answer))
            responder.resolve(nlohmann::json(to_json_text(*value)));
        else
            responder.reject(std::get<Responder::Rejection>(answer).message);
    });

    if (command == kChannelFetchCommand) {
        auto id = parsed->args.find("channelId");
        if (id == parsed->args.end() || !id->is_number_unsigned()) {
            reply.reject("invalid args `channelId` for command `fetch`: expected a channel id");
            return;
        }
        reply.resolve(m_hub->fetch(window_label, parsed->origin, id->get<std::uint64_t>()));
        return;
    }

    auto name = config::split_command_name(command);
    const CommandHandler* handler = name ? find_handler(name->service, name->command) : nullptr;
    if (!handler) {
        reply.reject("Command " + command + " not found");
        return;
    }
    const Invocation invocation{m_app,        command,           window_label,
                                window_label, parsed->frame_url, parsed->origin};
    try {
        (*handler)(invocation, parsed->args, reply);
    } catch (const std::exception& error) {
        // A handler that trips over its arguments (a JSON type error) answers with the reason
        // rather than taking the program down.
        reply.reject(std::string("command ") + command + " failed: " + error.what());
    }
}

// ---- Installer -------------------------------------------------------------------------------

namespace {

class BackendPlatform final : public Platform {
public:
    explicit BackendPlatform(AppHandle app) : m_app(std::move(app)) {}
    void push(const std::string& window_label, const std::string& json_text) override {
        if (auto core = m_app.core())
            core->backend().push(window_label, json_text);
    }

private:
    AppHandle m_app;
};

} // namespace

BridgeInstaller make_installer(std::shared_ptr<Platform> platform) {
    return [platform](AppCore& core) -> Result<void> {
        auto app = core.handle();
        auto hub = std::make_shared<Hub>(
            app, platform ? platform : std::make_shared<BackendPlatform>(app));
        app.manage<Hub>(hub);
        app.manage<commands::ResourceTable>(std::make_shared<commands::ResourceTable>());
        auto bridge = std::make_shared<Bridge>(app, hub, commands::shell_command_sets(hub));

        auto& backend = core.backend();
        backend.add_user_script(
            UserScript{std::string(relay_script()), ScriptWorld{std::string(kRelayWorld)}});
        for (const auto& script : page_interface_scripts())
            backend.add_user_script(UserScript{std::string(script.source), ScriptWorld{}});
        backend.add_script_message_handler(
            std::string(kMessageHandler), ScriptWorld{std::string(kRelayWorld)},
            [bridge](const std::string& label, const std::string& message, Responder responder) {
                bridge->handle_message(label, message, std::move(responder));
            });
        core.set_event_sink([hub](const std::string& event, const nlohmann::json& payload) {
            hub->deliver(event, payload);
        });
        return {};
    };
}

} // namespace velto::kiln::bridge
