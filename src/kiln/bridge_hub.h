#pragma once
// The event hub of the command bridge: native → page traffic (application events, the rings of
// channels) goes only to the document that registered for it. The Hub queues it per document, and
// the relay of that document collects it through a request it keeps pending. Nothing is evaluated
// in a page. Any thread; deliveries are posted to the main thread.

#include "base/error.h"
#include "kiln/app_handle.h"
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

} // namespace velto::kiln::bridge
