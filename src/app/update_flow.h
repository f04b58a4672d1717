#pragma once
// The update flow of each launch: check once, ask the user, and on OK download, verify, install
// and restart into the new version.
//
// start_update_flow runs on a worker (the setup step spawns it) and blocks that worker while the
// prompt is open. Every failure ends the flow silently: nothing is written to standard error but
// the debug log's lines, and the program keeps running. Beyond the bare flow, a small window
// shows the download's progress and a short notice says so when the installation failed, so
// that OK visibly does something.
//
// The flow's decisions (run_update_flow) are separate from what it shows (UpdateUi) and from the
// update service (UpdateSteps), so that each decision is testable with fakes.

#include "kiln/app_handle.h"
#include "kiln/types.h"
#include "update/updater.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velto::app {

// "Velto Desktop {v} is available.\n\n{notes}\n\nDownload and install now?" with notes (any
// non-empty text, blanks included), else "Velto Desktop {v} is available. Download and install
// now?"; the version in its normalised form.
[[nodiscard]] std::string update_prompt_text(const update::UpdateOffer& offer);

// What the flow shows. Called on the flow's worker; implementations hand the drawing to the
// main thread and never block except in ask().
class UpdateUi {
public:
    virtual ~UpdateUi() = default;
    // Shows the prompt ("OK", the default, and "Cancel") and waits for the answer.
    virtual kiln::DialogAnswer ask(const std::string& text) = 0;
    // The download of `version` starts, goes on, ends.
    virtual void progress_started(const std::string& version) = 0;
    virtual void progress(std::uint64_t received, std::optional<std::uint64_t> total) = 0;
    virtual void progress_ended() = 0;
    // The update to `version` could not be installed.
    virtual void failed(const std::string& version) = 0;
};

// What the flow asks of the update service. Each call blocks its worker.
class UpdateSteps {
public:
    virtual ~UpdateSteps() = default;
    // The offer, or nullopt when there is none or the check failed.
    virtual std::optional<update::UpdateOffer> check() = 0;
    // Downloads the package and verifies its signature, keeping it for install().
    virtual Result<void> download(const update::UpdateOffer& offer,
                                  const update::ChunkHandler& on_chunk) = 0;
    virtual Result<void> install(const update::UpdateOffer& offer) = 0;
};

enum class UpdateOutcome { NoOffer, Declined, Failed, Restarted };

// The flow itself. `restart` is called once the update is installed.
UpdateOutcome run_update_flow(UpdateSteps& steps, UpdateUi& ui,
                              const std::function<void()>& restart);

// The prompt, the progress window and the notice, drawn by the application's backend.
[[nodiscard]] std::unique_ptr<UpdateUi> backend_update_ui(kiln::AppHandle app);

// The whole flow on the compiled-in configuration; returns when it ended without a restart.
void start_update_flow(kiln::AppHandle app);

} // namespace velto::app
