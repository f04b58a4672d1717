#pragma once
// The update flow of each launch: check once, ask the user, and on OK download, verify, install
// and restart into the new version.
//
// start_update_flow runs on a worker (the setup step spawns it) and blocks that worker while the
// prompt is open. Every failure ends the flow silently: nothing is written to standard error and
// the program keeps running. Beyond the bare flow, a small window shows the download's progress
// and a short notice says so when the installation failed, so that OK visibly does something.

#include "kiln/app_handle.h"

#include <string>

namespace velto::update {
struct UpdateOffer;
}

namespace velto::app {

// "Velto Desktop {v} is available.\n\n{notes}\n\nDownload and install now?" with notes (any
// non-empty text, blanks included), else "Velto Desktop {v} is available. Download and install
// now?"; the version in its normalised form.
[[nodiscard]] std::string update_prompt_text(const update::UpdateOffer& offer);

// The whole flow; returns when it ended without a restart.
void start_update_flow(kiln::AppHandle app);

} // namespace velto::app
