/*
 * Keeps the registrations and queues of documents under one mutex and turns events and channel
 * messages into answers to held requests. listen and open_channel create a document's entry
 * through document_locked; deliver and send fill its outbox, and flush_locked pairs a non-empty
 * outbox with the held waiter. Channel messages stay in their own queue until fetch takes them,
 * and just a ring goes through the outbox. Answers are collected under the lock and resolved after
 * it is released, so a resolve that leads back into the Hub does not meet a mutex its own thread
 * holds.
 */
#include "kiln/bridge_hub.h"

#include "kiln/app_core.h"
#include "kiln/bridge_message.h"

#include <algorithm>
#include <exception>

namespace velto::kiln::bridge {

namespace {

// Bounds that keep a page that never fetches, or never unlistens, from growing the process
// without limit.
constexpr std::size_t kMaxListenersPerDocument = 4096;
constexpr std::size_t kMaxQueuedMessages = 4096;
constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;
// Documents with something registered, over all windows. A page has a handful of frames; what
// exceeds this comes from documents that left without saying so.
constexpr std::size_t kMaxDocuments = 256;

} // namespace

DocumentRef document_of(const Invocation& invocation) {
    return DocumentRef{invocation.document, invocation.window_label, invocation.origin};
}

Hub::Hub(AppHandle app) : m_app(std::move(app)) {}

// An unknown id passes, because the first registration is what fixes the window and origin.
// document_locked does not compare them again for a known id, so this has to be asked before
// registering.
bool Hub::consistent(const DocumentRef& document) const {
    std::lock_guard lock(m_mutex);
    auto it = m_documents.find(document.id);
    return it == m_documents.end() || (it->second.window_label == document.window_label &&
                                       it->second.origin == document.origin);
}

// The caller holds m_mutex, uses the returned reference under that same lock, and passes `answers`
// to answer() after unlocking, since making room may have ended another document's request.
Hub::Document& Hub::document_locked(const DocumentRef& ref, std::vector<Answer>& answers) {
    auto it = m_documents.find(ref.id);
    if (it == m_documents.end()) {
        // A document that left without saying so (its process ended, its frame was torn down)
        // holds its place until room is needed; the one quiet longest goes first.
        if (m_documents.size() >= kMaxDocuments) {
            // last_active is a counter stamp, not a time: registrations and waits raise it, while
            // deliver, send and fetch leave it alone. With 256 entries present, a new id evicts
            // the one with the smallest stamp.
            auto oldest = std::ranges::min_element(
                m_documents, {}, [](const auto& entry) { return entry.second.last_active; });
            // The responder has to be moved out before the erase destroys the entry that holds it;
            // the empty array ends the request without messages.
            if (oldest->second.waiter)
                answers.emplace_back(std::move(*oldest->second.waiter), nlohmann::json::array());
            m_documents.erase(oldest);
        }
        it = m_documents.emplace(ref.id, Document{}).first;
        it->second.window_label = ref.window_label;
        it->second.origin = ref.origin;
    }
    it->second.last_active = ++m_clock;
    return it->second;
}

// `size` is the length of the message's JSON text, measured by the caller. Both limits are
// inclusive: at 16777000 queued bytes a message of 216 still fits and one of 217 does not. A
// refused message leaves the queue as it was.
bool Hub::enqueue(Queue& queue, nlohmann::json message, std::size_t size) {
    if (queue.messages.size() >= kMaxQueuedMessages || queue.bytes + size > kMaxQueuedBytes)
        return false;
    queue.messages.push_back(std::move(message));
    queue.bytes += size;
    return true;
}

void Hub::flush_locked(Document& document, std::vector<Answer>& answers) {
    if (!document.waiter || document.outbox.messages.empty())
        return;
    auto messages = nlohmann::json::array();
    for (auto& message : document.outbox.messages)
        messages.push_back(std::move(message));
    // Resets the byte count together with the messages; otherwise the next batch would start with
    // part of its budget already used.
    document.outbox = {};
    answers.emplace_back(std::move(*document.waiter), std::move(messages));
    // Moving from the optional's value leaves the optional engaged, so without this reset the next
    // flush would use a spent responder.
    document.waiter.reset();
}

void Hub::answer(std::vector<Answer>& answers) {
    for (auto& [responder, value] : answers)
        responder.resolve(std::move(value));
}

std::uint64_t Hub::listen(const DocumentRef& document, const std::string& event,
                          std::uint64_t handler) {
    std::vector<Answer> answers;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_mutex);
        auto& listeners = document_locked(document, answers).listeners;
        // Ids come from one rising counter shared by all documents, so the first key of this
        // ordered map is the earliest listener. At 4096 listeners the new one replaces it and the
        // count stays at the limit.
        if (listeners.size() >= kMaxListenersPerDocument)
            listeners.erase(listeners.begin()); // the oldest: most likely a leak of the page
        id = m_next_event_id++;
        listeners.emplace(id, Listener{event, handler});
    }
    answer(answers);
    return id;
}

// Both the id and the event name must match, and the search stays inside the given document, so an
// id belonging to another document has no effect. The document's entry remains even when its last
// listener goes.
void Hub::unlisten(const std::string& document, const std::string& event, std::uint64_t event_id) {
    std::lock_guard lock(m_mutex);
    auto it = m_documents.find(document);
    if (it == m_documents.end())
        return;
    auto listener = it->second.listeners.find(event_id);
    if (listener != it->second.listeners.end() && listener->second.event == event)
        it->second.listeners.erase(listener);
}

void Hub::remove_handler(const std::string& document, const std::string& event,
                         std::uint64_t handler) {
    std::lock_guard lock(m_mutex);
    auto it = m_documents.find(document);
    if (it == m_documents.end())
        return;
    // Registering the same callback twice for an event makes two listeners with different event
    // ids; this removes both, where unlisten removes one.
    std::erase_if(it->second.listeners, [&](const auto& entry) {
        return entry.second.event == event && entry.second.handler == handler;
    });
}

std::size_t Hub::listener_count(const std::string& document) const {
    std::lock_guard lock(m_mutex);
    auto it = m_documents.find(document);
    return it == m_documents.end() ? 0 : it->second.listeners.size();
}

std::size_t Hub::document_count() const {
    std::lock_guard lock(m_mutex);
    return m_documents.size();
}

void Hub::deliver(const std::string& event, const nlohmann::json& payload,
                  const std::optional<std::string>& target_label) {
    std::vector<Answer> answers;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [id, document] : m_documents) {
            if (target_label && *target_label != document.window_label)
                continue;
            // One message per document carries the callbacks in order of event id: listeners 3 and
            // 5 for this event with callbacks 10 and 12 give [10, 12].
            auto handlers = nlohmann::json::array();
            for (const auto& [event_id, listener] : document.listeners) {
                if (listener.event == event)
                    handlers.push_back(listener.handler);
            }
            if (handlers.empty())
                continue;
            nlohmann::json message{{"kind", "event"},
                                   {"event", event},
                                   {"payload", payload},
                                   {"handlers", std::move(handlers)}};
            // Measured before the message is moved into the queue, as the move would leave nothing
            // to measure.
            const auto size = to_json_text(message).size();
            // A document that does not collect loses what does not fit; the others are unaffected.
            if (enqueue(document.outbox, std::move(message), size))
                flush_locked(document, answers);
        }
    }
    answer(answers);
}

void Hub::open_channel(const DocumentRef& document, std::uint64_t channel) {
    std::vector<Answer> answers;
    {
        std::lock_guard lock(m_mutex);
        // try_emplace leaves an existing channel untouched, so opening the same id again keeps its
        // queued messages.
        document_locked(document, answers).channels.try_emplace(channel);
    }
    answer(answers);
}

bool Hub::send(const std::string& document, std::uint64_t channel, nlohmann::json message) {
    // Serialising happens before the lock is taken, so a large message does not hold up other
    // threads.
    const auto size = to_json_text(message).size();
    std::vector<Answer> answers;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_documents.find(document);
        if (it == m_documents.end())
            return false;
        auto queue = it->second.channels.find(channel);
        if (queue == it->second.channels.end())
            return false;
        // Has to be read before enqueue adds the message. Of three sends with no fetch between
        // them the first alone rings; after a fetch empties the queue, the next send rings again.
        const bool ring = queue->second.messages.empty();
        if (!enqueue(queue->second, std::move(message), size))
            return false;
        // One ring per batch: the page fetches everything queued when it answers.
        if (ring) {
            nlohmann::json note{{"kind", "channel"}, {"id", channel}};
            const auto note_size = to_json_text(note).size();
            enqueue(it->second.outbox, std::move(note), note_size);
            flush_locked(it->second, answers);
        }
    }
    answer(answers);
    return true;
}

// An unknown document or channel gives the same empty array as a channel with nothing queued.
nlohmann::json Hub::fetch(const std::string& document, std::uint64_t channel) {
    auto out = nlohmann::json::array();
    std::lock_guard lock(m_mutex);
    auto it = m_documents.find(document);
    if (it == m_documents.end())
        return out;
    auto queue = it->second.channels.find(channel);
    if (queue == it->second.channels.end())
        return out;
    for (auto& message : queue->second.messages)
        out.push_back(std::move(message));
    queue->second = {};
    return out;
}

void Hub::wait(const std::string& document, Responder responder) {
    std::vector<Answer> answers;
    {
        // A unique_lock, so that the refusal below can release the mutex before it calls the
        // responder.
        std::unique_lock lock(m_mutex);
        auto it = m_documents.find(document);
        if (it == m_documents.end()) {
            lock.unlock();
            // The relay asks again only after its next call, so a document that registers
            // nothing costs nothing here.
            responder.reject("nothing is registered for this document");
            return;
        }
        it->second.last_active = ++m_clock;
        if (it->second.waiter)
            answers.emplace_back(std::move(*it->second.waiter), nlohmann::json::array());
        it->second.waiter = std::move(responder);
        // Whatever gathered in the outbox while no request was held goes out at once; with an
        // empty outbox the new request stays held.
        flush_locked(it->second, answers);
    }
    answer(answers);
}

void Hub::gone(const std::string& document) {
    std::optional<Responder> waiter;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_documents.find(document);
        if (it == m_documents.end())
            return;
        // Taken out before the erase so the held request still gets an answer.
        waiter = std::move(it->second.waiter);
        m_documents.erase(it);
    }
    if (waiter)
        waiter->resolve(nlohmann::json::array());
}

void Hub::shown_at_top(const DocumentRef& document) {
    std::vector<Responder> waiters;
    {
        std::lock_guard lock(m_mutex);
        // The named document need not have an entry, and none is made for it. Documents of other
        // windows are skipped, and erase returns the next valid iterator, so the loop advances
        // itself just when it keeps an entry.
        for (auto it = m_documents.begin(); it != m_documents.end();) {
            if (it->second.window_label != document.window_label || it->first == document.id) {
                ++it;
                continue;
            }
            if (it->second.waiter)
                waiters.push_back(std::move(*it->second.waiter));
            it = m_documents.erase(it);
        }
    }
    for (auto& waiter : waiters)
        waiter.resolve(nlohmann::json::array());
}

} // namespace velto::kiln::bridge
