// The resource table behind the ids commands hand to pages, and the `resources` set that closes
// them.

#include "kiln/commands/command_args.h"
#include "kiln/commands/commands.h"

#include <cstdint>

namespace velto::kiln::commands {

std::uint32_t ResourceTable::add(std::shared_ptr<void> resource) {
    std::lock_guard lock(m_mutex);
    const auto rid = m_next++;
    m_resources.emplace(rid, std::move(resource));
    return rid;
}

bool ResourceTable::close(std::uint32_t rid) {
    std::lock_guard lock(m_mutex);
    return m_resources.erase(rid) > 0;
}

std::shared_ptr<void> ResourceTable::get_erased(std::uint32_t rid) const {
    std::lock_guard lock(m_mutex);
    auto it = m_resources.find(rid);
    return it == m_resources.end() ? nullptr : it->second;
}

Plugin resources_commands() {
    Plugin set;
    set.name = "resources";
    set.commands["close"] = [](const Invocation& invocation, const nlohmann::json& args,
                               Responder r) {
        std::uint32_t rid = 0;
        if (!take(args, "rid", "close", rid, r))
            return;
        auto table = invocation.app.state<ResourceTable>();
        if (!table || !table->close(rid)) {
            r.reject("resource id " + std::to_string(rid) + " is invalid");
            return;
        }
        r.resolve(nullptr);
    };
    return set;
}

} // namespace velto::kiln::commands
