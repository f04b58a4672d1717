#pragma once
// Channels: a callback a page passes as a command argument, through which native code streams
// messages back to the calling document (download progress, menu and tray events).

#include "base/error.h"
#include "kiln/bridge_hub.h"
#include "kiln/plugin.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace velto::kiln::bridge {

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

} // namespace velto::kiln::bridge
