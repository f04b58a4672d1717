/*
 * Settles each page key against all client bindings of it, by exact string match, into withheld,
 * yielded or, when the client does not bind it, neither.
 */
#include "kiln/key_precedence.h"

#include <algorithm>

namespace velto::kiln {

bool page_may_take(MenuRole role) {
    return role != MenuRole::Quit && role != MenuRole::CloseWindow;
}

SettledKeys settle_keys(std::span<const ClientKey> client, std::span<const std::string> page) {
    SettledKeys settled;
    auto add_once = [](std::vector<std::string>& to, const std::string& key) {
        if (std::ranges::find(to, key) == to.end())
            to.push_back(key);
    };
    for (const auto& key : page) {
        bool reserved = false;
        bool bound = false;
        for (const auto& own : client) {
            if (own.key != key)
                continue;
            bound = true;
            // No early exit at the first match: with F5 bound to Reload and then to Quit, only the
            // second entry makes it reserved.
            reserved = reserved || !page_may_take(own.role);
        }
        // A key Quit or Close binds stays theirs even when another client action shares it.
        if (reserved)
            add_once(settled.withheld, key);
        else if (bound)
            add_once(settled.yielded, key);
    }
    return settled;
}

} // namespace velto::kiln
