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

// The document a message came from: the id its frame's relay made when the document started, the
// window it is in, and its origin as the relay read it. Everything a page registers belongs to
// one document and reaches no other.
struct DocumentRef {
    std::string id;
    std::string window_label;
    std::string origin;
};
[[nodiscard]] DocumentRef document_of(const Invocation& invocation);

// What pages registered (application-event listeners, channels) and what waits for them, per
// document. Nothing is written into a page: each document's relay keeps one request pending
// (wait), and the Hub answers it with what was queued for that document alone. A document that is
// hidden or replaced says so (gone): its registrations and queue are dropped, so nothing of that
// period reaches it; brought back, it registers again.
//
// Documents come into being only through a registration (listen, a channel), which the bridge
// makes only for callers that passed the access check. Lives in the application's state
// (AppHandle::state<Hub>()). Thread-safe; answers are given outside the lock.
class Hub {
public:
    explicit Hub(AppHandle app);

    // False when the id is known with another window or origin: such a message is refused.
    [[nodiscard]] bool consistent(const DocumentRef& document) const;

    // Page listeners. `handler` is the page's callback id; the answer is the listener's event id.
    std::uint64_t listen(const DocumentRef& document, const std::string& event,
                         std::uint64_t handler);
    void unlisten(const std::string& document, const std::string& event, std::uint64_t event_id);
    // Removes a page listener by its callback id (the app service's remove_listener).
    void remove_handler(const std::string& document, const std::string& event,
                        std::uint64_t handler);
    // Queues the event for every document with a listener for it (in the one window named, when
    // a target is given).
    void deliver(const std::string& event, const nlohmann::json& payload,
                 const std::optional<std::string>& target_label = std::nullopt);

    // Channels: a command opens one for the calling document; messages queue until that document
    // fetches them. send() is false once the document is gone or the queue is full.
    void open_channel(const DocumentRef& document, std::uint64_t channel);
    bool send(const std::string& document, std::uint64_t channel, nlohmann::json message);
    // The queued messages of the document's channel; clears the queue.
    nlohmann::json fetch(const std::string& document, std::uint64_t channel);

    // The document's pending request: answered at once with what is queued, or held until
    // something is (a held request is answered empty when a newer one replaces it). Refused for
    // a document that registered nothing.
    void wait(const std::string& document, Responder responder);
    // The document was hidden or replaced.
    void gone(const std::string& document);
    // The document is shown at the top of its window: every other document of that window is
    // gone, whether or not it said so.
    void shown_at_top(const DocumentRef& document);

    [[nodiscard]] std::size_t listener_count(const std::string& document) const;
    [[nodiscard]] std::size_t document_count() const;

private:
    struct Listener {
        std::string event;
        std::uint64_t handler = 0;
    };
    struct Queue {
        std::vector<nlohmann::json> messages;
        std::size_t bytes = 0;
    };
    struct Document {
        std::string window_label;
        std::string origin;
        std::map<std::uint64_t, Listener> listeners; // by event id
        std::map<std::uint64_t, Queue> channels;     // by channel id
        Queue outbox;                                // what the next wait answers
        std::optional<Responder> waiter;
        std::uint64_t last_active = 0;
    };
    using Answer = std::pair<Responder, nlohmann::json>;

    Document& document_locked(const DocumentRef& document, std::vector<Answer>& answers);
    static bool enqueue(Queue& queue, nlohmann::json message, std::size_t size);
    static void flush_locked(Document& document, std::vector<Answer>& answers);
    static void answer(std::vector<Answer>& answers);

    AppHandle m_app;
    mutable std::mutex m_mutex;
    std::map<std::string, Document> m_documents; // by id
    std::uint64_t m_next_event_id = 1;
    std::uint64_t m_clock = 0;
};

// A channel the page passed as a command argument ("__CHANNEL__:<id>"); messages sent on it reach
// the callback in the calling document, in order. Copyable; usable from any thread; sending after
// the document is gone is a silent no-op.
class Channel {
public:
    static Result<Channel> from_arg(const Invocation& invocation, const nlohmann::json& value);
    bool send(nlohmann::json message) const;
    [[nodiscard]] std::uint64_t id() const { return m_id; }

private:
    Channel(std::weak_ptr<Hub> hub, std::string document, std::uint64_t id)
        : m_hub(std::move(hub)), m_document(std::move(document)), m_id(id) {}
    std::weak_ptr<Hub> m_hub;
    std::string m_document;
    std::uint64_t m_id = 0;
};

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
