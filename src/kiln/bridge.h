#pragma once
// The command bridge: how page script reaches native commands, and how native code answers and
// sends events back.
//
// A call travels page world → DOM event → relay (isolated world) → script message handler →
// Bridge::handle_message on the main thread. The bridge validates the message, applies the access
// check to the frame the relay read (never to the web view's current URL or to anything the page
// wrote), finds the handler among the shell's own command sets and the registered plugins, and
// calls it with a Responder whose answer goes back as a value through the message's reply.
//
// Native → page traffic (application events, channel messages) is delivered by the backend into
// the relay's world of the window's main frame, with the message as an argument value.
//
// Threads: handle_message runs on the main thread. emit, Channel::send and the event hub may be
// used from any thread; deliveries are posted to the main thread.

#include "base/error.h"
#include "kiln/app_handle.h"
#include "kiln/builder.h"
#include "kiln/plugin.h"
#include "kiln/types.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velto::kiln::bridge {

// Where pushed messages go: Backend::push unless a test installs its own. Main thread only.
class Platform {
public:
    virtual ~Platform() = default;
    // Hands JSON text to the interface in the main frame of the window (through the relay world).
    virtual void push(const std::string& window_label, const std::string& json_text) = 0;
};

// Page listeners of application events and queued channel messages, per window. Lives in the
// application's state (AppHandle::state<Hub>()). Thread-safe.
class Hub {
public:
    Hub(AppHandle app, std::shared_ptr<Platform> platform);

    // Page listeners. `handler` is the page's callback id; the answer is the listener's event id.
    std::uint64_t listen(const std::string& window_label, const std::string& event,
                         std::uint64_t handler);
    void unlisten(const std::string& window_label, const std::string& event,
                  std::uint64_t event_id);
    // Removes a page listener by its callback id (the app service's remove_listener).
    void remove_handler(const std::string& window_label, const std::string& event,
                        std::uint64_t handler);
    // Delivers to every window with listeners (target empty) or to the one window named.
    void deliver(const std::string& event, const nlohmann::json& payload,
                 const std::optional<std::string>& target_label = std::nullopt);

    // Channels: messages queue here until the page fetches them.
    bool send(const std::string& window_label, const std::string& owner_origin,
              std::uint64_t channel, nlohmann::json message);
    // The queued messages of a channel, if the caller's origin owns it; clears the queue.
    nlohmann::json fetch(const std::string& window_label, const std::string& origin,
                         std::uint64_t channel);

    // A new document in the window's main frame: what the old one registered is gone.
    void reset(const std::string& window_label);

    [[nodiscard]] const std::shared_ptr<Platform>& platform() const { return m_platform; }
    [[nodiscard]] std::size_t listener_count(const std::string& window_label) const;

private:
    void push(const std::string& window_label, nlohmann::json message);

    struct Listener {
        std::string event;
        std::uint64_t handler = 0;
    };
    struct Queue {
        std::string owner_origin;
        std::vector<nlohmann::json> messages;
        std::size_t bytes = 0;
    };
    struct WindowEntry {
        std::map<std::uint64_t, Listener> listeners; // by event id
        std::map<std::uint64_t, Queue> channels;     // by channel id
    };

    AppHandle m_app;
    std::shared_ptr<Platform> m_platform;
    mutable std::mutex m_mutex;
    std::map<std::string, WindowEntry> m_windows;
    std::uint64_t m_next_event_id = 1;
};

// A channel the page passed as a command argument ("__CHANNEL__:<id>"); messages sent on it reach
// the page's callback in order. Copyable; usable from any thread; sending after the page is gone
// is a silent no-op.
class Channel {
public:
    static Result<Channel> from_arg(const Invocation& invocation, const nlohmann::json& value);
    bool send(nlohmann::json message) const;
    [[nodiscard]] std::uint64_t id() const { return m_id; }

private:
    Channel(std::weak_ptr<Hub> hub, std::string label, std::string origin, std::uint64_t id)
        : m_hub(std::move(hub)), m_label(std::move(label)), m_origin(std::move(origin)), m_id(id) {}
    std::weak_ptr<Hub> m_hub;
    std::string m_label;
    std::string m_origin;
    std::uint64_t m_id = 0;
};

// The dispatcher. One per application.
class Bridge {
public:
    Bridge(AppHandle app, std::shared_ptr<Hub> hub, std::vector<Plugin> shell_command_sets);

    // One message posted by the relay from a frame of the window.
    void handle_message(const std::string& window_label, const std::string& message,
                        Responder responder);

private:
    const CommandHandler* find_handler(std::string_view service, std::string_view command) const;

    AppHandle m_app;
    std::shared_ptr<Hub> m_hub;
    std::vector<Plugin> m_shell_sets;
};

// What the builder calls to install the bridge: registers the relay and the page interface
// scripts, the message handler in the relay's world, the event sink and the Hub state. Pushes
// go to `platform`, or when none is given to the application's backend.
[[nodiscard]] BridgeInstaller make_installer(std::shared_ptr<Platform> platform = nullptr);

} // namespace velto::kiln::bridge
