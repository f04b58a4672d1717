#pragma once
// The updater service, a window-shell plugin named "updater" that the program registers; it lives
// beside the update service rather than in the shell, which knows nothing of updates. Its
// initialiser reads the record's updater settings (endpoints, pubkey) and refuses an endpoint that
// is not https, which ends start-up. Pages reach it through four commands:
//
//   check {headers?, timeout?, proxy?, target?, allowDowngrades?}
//       → null, or {currentVersion, version, date?, body?, rawJson, rid}
//   download {rid, onEvent, headers?, timeout?}          → a handle to the verified bytes
//   install {updateRid, bytesRid}                        → null
//   download_and_install {rid, onEvent, headers?, timeout?} → null
//   state                                                → "idle" | "downloading" | "installed"
//
// "installed" stays until the program restarts: the new version is on disk, the old one runs.
// After an install a page asked for, the user is offered the restart the start-up flow would do.
//
// onEvent receives {event: "Started", data: {contentLength}}, then {event: "Progress",
// data: {chunkLength}} per piece, then {event: "Finished"}. `headers` is a list of [name, value]
// pairs (an object of name → value is read the same way); `timeout` is in milliseconds.
//
// allowDowngrades offers any published version that differs from the running one: an older one,
// but not the running version itself, which would only reinstall what already runs.
//
// Handlers run on the main thread and hand the network and disk work to the worker pool.

#include "kiln/plugin.h"
#include "update/updater.h"

#include <functional>
#include <string_view>

namespace velto::update_service {

// `config` is what every check starts from: the program's endpoints, key and version.
[[nodiscard]] kiln::Plugin plugin(update::UpdaterConfig config);

// The prompt shown after a page's install: "Restart now" calls `restart`, "Later" (or closing
// the prompt) leaves the old version running until the next start.
void offer_restart(const kiln::AppHandle& app, std::function<void()> restart);

// The page script (updater.js), injected through the plugin's page_scripts.
[[nodiscard]] std::string_view page_script();

} // namespace velto::update_service
