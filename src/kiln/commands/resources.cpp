// The `resources` set: pages close the handles commands gave them.

#include "kiln/commands/command_args.h"
#include "kiln/commands/commands.h"
#include "kiln/resource_table.h"

#include <cstdint>
#include <vector>

namespace velto::kiln::commands {

// Builds the one-command set that closes an entry of the application's resource table by its
// number, answering null on success.
Plugin resources_commands() {
    Plugin set;
    set.name = "resources";
    set.commands["close"] = [](const Invocation& invocation, const nlohmann::json& args,
                               Responder r) {
        std::uint32_t rid = 0;
        if (!take(args, "rid", "close", rid, r))
            return;
        auto table = invocation.app.state<kiln::ResourceTable>();
        // A missing table and a refused close give the same rejection. The calling document goes
        // along with the id, so the table can take the caller into account.
        if (!table || !table->close(rid, invocation.document)) {
            r.reject("resource id " + std::to_string(rid) + " is invalid");
            return;
        }
        r.resolve(nullptr);
    };
    return set;
}

} // namespace velto::kiln::commands
