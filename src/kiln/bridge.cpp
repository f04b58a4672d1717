#include "kiln/bridge.h"

#include "kiln/access_policy.h"
#include "kiln/app_core.h"
#include "kiln/bridge_access.h"
#include "kiln/bridge_message.h"
#include "kiln/bridge_scripts.h"
#include "kiln/commands/commands.h"

#include <algorithm>
#include <charconv>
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

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

} // namespace

// ---- Hub -------------------------------------------------------------------------------------

DocumentRef document_of(const Invocation& invocation) {
    return DocumentRef{invocation.document, invocation.window_label, invocation.origin};
}

Hub::Hub(AppHandle app) : m_app(std::move(app)) {}

bool Hub::consistent(const DocumentRef& document) const {
    std::lock_guard lock(m_mutex);
    auto it = m_documents.find(document.id);
    return it == m_documents.end() || (it->second.window_label == document.window_label &&
                                       it->second.origin == document.origin);
}

Hub::Document& Hub::document_locked(const DocumentRef& ref, std::vector<Answer>& answers) {
    auto it = m_documents.find(ref.id);
    if (it == m_documents.end()) {
        // A document that left without saying so (its process ended, its frame was torn down)
        // holds its place until room is needed; the one quiet longest goes first.
        if (m_documents.size() >= kMaxDocuments) {
            auto oldest = std::ranges::min_element(
                m_documents, {}, [](const auto& entry) { return entry.second.last_active; });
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
    document.outbox = {};
    answers.emplace_back(std::move(*document.waiter), std::move(messages));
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
        if (listeners.size() >= kMaxListenersPerDocument)
            listeners.erase(listeners.begin()); // the oldest: most likely a leak of the page
        id = m_next_event_id++;
        listeners.emplace(id, Listener{event, handler});
    }
    answer(answers);
    return id;
}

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
        document_locked(document, answers).channels.try_emplace(channel);
    }
    answer(answers);
}

bool Hub::send(const std::string& document, std::uint64_t channel, nlohmann::json message) {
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
    if (hub)
        hub->open_channel(document_of(invocation), id);
    return Channel(hub, invocation.document, id);
}

bool Channel::send(nlohmann::json message) const {
    auto hub = m_hub.lock();
    return hub && hub->send(m_document, m_id, std::move(message));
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
    // Ids come from the relay's own world; one that arrives with another frame's origin is not
    // the document it names.
    if (!m_hub->consistent(DocumentRef{parsed->document, window_label, parsed->origin})) {
        responder.reject("Invalid command message: the document belongs to another frame");
        return;
    }
    if (parsed->kind == CallMessage::Kind::Gone) {
        m_hub->gone(parsed->document);
        // What a document made (menus, images) goes with it, with the events it would receive.
        if (auto table = m_app.state<commands::ResourceTable>())
            table->drop_document(parsed->document);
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
        if (auto* value = std::get_if<nlohmann::json>(&answer))
            responder.resolve(nlohmann::json(to_json_text(*value)));
        else
            responder.reject(std::get<Responder::Rejection>(answer).message);
    });

    if (parsed->kind == CallMessage::Kind::Wait) {
        m_hub->wait(parsed->document, std::move(reply));
        return;
    }
    const auto& command = parsed->command;
    const Caller caller{window_label, window_label, parsed->frame_url, parsed->origin};
    const auto policy = m_app.policy();
    if (!policy) {
        reply.reject("the application has ended");
        return;
    }
    auto access = check_access(*policy, command, caller);
    if (!access) {
        reply.reject(access.error().message());
        return;
    }

    if (command == kChannelFetchCommand) {
        auto id = parsed->args.find("channelId");
        if (id == parsed->args.end() || !id->is_number_unsigned()) {
            reply.reject("invalid args `channelId` for command `fetch`: expected a channel id");
            return;
        }
        reply.resolve(m_hub->fetch(parsed->document, id->get<std::uint64_t>()));
        return;
    }

    auto name = split_command_name(command);
    const CommandHandler* handler = name ? find_handler(name->service, name->command) : nullptr;
    if (!handler) {
        reply.reject("Command " + command + " not found");
        return;
    }
    const Invocation invocation{m_app,           command,           window_label,
                                window_label,    parsed->frame_url, parsed->origin,
                                parsed->document};
    try {
        (*handler)(invocation, parsed->args, reply);
    } catch (const std::exception& error) {
        // A handler that trips over its arguments (a JSON type error) answers with the reason
        // rather than taking the program down.
        reply.reject(std::string("command ") + command + " failed: " + error.what());
    }
}

void Bridge::own_page_shown(const std::string& window_label) {
    // No document has the empty id: every document of the window goes.
    shown_at_top(window_label, "", "");
}

void Bridge::shown_at_top(const std::string& window_label, const std::string& document,
                          const std::string& origin) {
    m_hub->shown_at_top(DocumentRef{document, window_label, origin});
    if (auto table = m_app.state<commands::ResourceTable>())
        table->drop_window_except(window_label, document);
}

// ---- Installer -------------------------------------------------------------------------------

BridgeInstaller make_installer() {
    return [](AppCore& core) -> Result<void> {
        auto app = core.handle();
        auto hub = std::make_shared<Hub>(app);
        app.manage<Hub>(hub);
        app.manage<commands::ResourceTable>(std::make_shared<commands::ResourceTable>());
        auto bridge = std::make_shared<Bridge>(app, hub, commands::shell_command_sets(hub));

        auto& backend = core.backend();
        backend.add_user_script(
            UserScript{std::string(relay_script()), ScriptWorld{std::string(kRelayWorld)}});
        backend.add_user_script(UserScript{std::string(core_interface_script()), ScriptWorld{}});
        backend.add_script_message_handler(
            std::string(kMessageHandler), ScriptWorld{std::string(kRelayWorld)},
            [bridge](const std::string& label, const std::string& message, Responder responder) {
                bridge->handle_message(label, message, std::move(responder));
            });
        core.set_event_sink([hub](const std::string& event, const nlohmann::json& payload) {
            hub->deliver(event, payload);
        });
        core.set_own_page_sink(
            [bridge](const std::string& window_label) { bridge->own_page_shown(window_label); });
        return {};
    };
}

} // namespace velto::kiln::bridge
