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
// Native → page traffic (application events, the rings of channels) goes only to the document
// that registered for it: the Hub queues it per document, and the relay of that document collects
// it through a request it keeps pending (see Hub). Nothing is evaluated in a page.
//
// Threads: handle_message runs on the main thread. emit, Channel::send and the event hub may be
// used from any thread; deliveries are posted to the main thread.

#include "base/error.h"
#include "kiln/app_handle.h"
#include "kiln/bridge_access.h"
#include "kiln/bridge_channel.h"
#include "kiln/bridge_hub.h"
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

// The dispatcher. One per application.
class Bridge {
public:
    Bridge(AppHandle app, std::shared_ptr<Hub> hub, std::vector<Plugin> shell_command_sets);

    // One message posted by the relay from a frame of the window.
    void handle_message(const std::string& window_label, const std::string& message,
                        Responder responder);
    // A page of the program's own took the window: what every earlier document of the window
    // registered or made goes, as when a document announces itself at the top.
    void own_page_shown(const std::string& window_label);

private:
    const CommandHandler* find_handler(std::string_view service, std::string_view command) const;
    // Whether `command` would reach a handler when `caller` calls it: the access check passes and
    // something serves it.
    bool is_available(const AccessPolicy& policy, const std::string& command,
                      const Caller& caller) const;
    // `document` is at the top of the window; every other document of it goes, with what it made.
    void shown_at_top(const std::string& window_label, const std::string& document,
                      const std::string& origin);

    AppHandle m_app;
    std::shared_ptr<Hub> m_hub;
    std::vector<Plugin> m_shell_sets;
};

// What the builder calls to install the bridge: registers the relay and the core interface
// scripts, the message handler in the relay's world, the event sink and the Hub state.
[[nodiscard]] BridgeInstaller make_installer();

} // namespace velto::kiln::bridge
