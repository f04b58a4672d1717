/*
 * Turns a command argument into a handle on one channel of the calling document: from_arg parses
 * the id and opens the channel in the Hub, and send takes the Hub from a weak reference for each
 * message, so a handle does not keep the Hub alive.
 */
#include "kiln/bridge_channel.h"

#include <charconv>

namespace velto::kiln::bridge {

namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

} // namespace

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
    // "__CHANNEL__:7" gives 7; an empty id, "7x", "-1" and a number too large for 64 bits are
    // refused.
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

} // namespace velto::kiln::bridge
