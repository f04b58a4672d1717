/*
 * Checks for an update, asks the user, installs the package and restarts. run_update_flow() holds
 * the decisions and calls two interfaces: ServiceUpdateSteps does the work on the calling thread,
 * while BackendUpdateUi posts the drawing to the backend. The order matters: progress_started()
 * resets the counters progress() relies on, and download() stores the package install() needs.
 * start_update_flow() joins the real pieces, and updater_config() serves both this flow and the
 * updater service.
 */
#include "app/update_flow.h"

#include "config/config.h"

#include "base/log.h"
#include "kiln/backend.h"

#include <future>

namespace velto::app {

namespace {

// The same id opens, updates and closes the progress window, so all three calls must use it.
constexpr char progress_id[] = "update";

class BackendUpdateUi final : public UpdateUi {
public:
    explicit BackendUpdateUi(kiln::AppHandle app) : m_app(std::move(app)) {}

    // Blocks the worker on a future that the dialog's callback fulfils. The promise is shared
    // because the closures holding it are copied, which a bare promise does not allow. If the
    // backend cannot be reached, the answer is Dismissed at once, which the flow treats as
    // declining. Calling this on the thread that draws the dialog would leave it waiting for
    // itself.
    kiln::DialogAnswer ask(const std::string& text) override {
        kiln::MessageBox box;
        box.title = box.heading = "Update available";
        box.detail = text;
        box.cancel_label = "Cancel";
        auto answer = std::make_shared<std::promise<kiln::DialogAnswer>>();
        auto future = answer->get_future();
        if (!m_app.with_backend([box, answer](kiln::Backend& backend) {
                backend.show_message(std::nullopt, box,
                                     [answer](kiln::DialogAnswer a) { answer->set_value(a); });
            }))
            return kiln::DialogAnswer::Dismissed;
        try {
            return future.get();
        } catch (const std::future_error&) {
            // The loop ended before the prompt could be shown.
            return kiln::DialogAnswer::Dismissed;
        }
    }

    void progress_started(const std::string& version) override {
        m_received = 0;
        // No report can produce -2, so the first one is always posted, even at 0 percent.
        m_last_percent = -2;
        m_app.with_backend(
            [heading = "Downloading Velto Desktop " + version + "\u2026"](kiln::Backend& backend) {
                backend.open_progress(progress_id, "Updating Velto Desktop", heading);
            });
    }

    // Posts at most one update per whole percent, or a pulse when the size is unknown.
    void progress(std::uint64_t received, std::optional<std::uint64_t> total) override {
        m_received = received;
        // Whole percent, rounded down: 512 of 2048 bytes gives 25, and so does 530, which is then
        // dropped as a repeat. A missing or zero total gives -1, which also avoids dividing by
        // zero.
        const int percent = total && *total > 0 ? int(100 * m_received / *total) : -1;
        // Unknown size is exempt from the repeat check, so every chunk pulses the bar.
        if (percent >= 0 && percent == m_last_percent)
            return;
        m_last_percent = percent;
        m_app.with_backend([percent](kiln::Backend& backend) {
            // The backend takes a fraction, so 25 becomes 0.25.
            backend.set_progress(progress_id,
                                 percent < 0 ? std::nullopt : std::optional(percent / 100.0));
        });
    }

    void progress_ended() override {
        m_app.with_backend([](kiln::Backend& backend) { backend.close_progress(progress_id); });
    }

    void failed(const std::string& version) override {
        kiln::MessageBox box;
        box.title = box.heading = "Update failed";
        box.detail = "Velto Desktop " + version +
                     " could not be installed. The current version keeps running.";
        box.level = kiln::MessageBox::Level::Warning;
        // Nothing waits for this notice, so it has no answer callback and the worker goes on.
        m_app.with_backend(
            [box](kiln::Backend& backend) { backend.show_message(std::nullopt, box, nullptr); });
    }

private:
    kiln::AppHandle m_app;
    std::uint64_t m_received = 0;
    int m_last_percent = -2;
};

class ServiceUpdateSteps final : public UpdateSteps {
public:
    // A failed build and a failed check are logged and look to the flow just like no update.
    std::optional<update::UpdateOffer> check() override {
        auto updater = update::Updater::build(updater_config());
        if (!updater) {
            log::debug("update", updater.error().message());
            return std::nullopt;
        }
        auto offer = updater->check();
        if (!offer) {
            log::debug("update", offer.error().message());
            return std::nullopt;
        }
        // The result wraps an optional, so a successful check may still return nullopt here,
        // without a log line.
        return std::move(*offer);
    }

    Result<void> download(const update::UpdateOffer& offer,
                          const update::ChunkHandler& on_chunk) override {
        auto package = update::download(offer, on_chunk, {});
        if (!package)
            return make_error(package.error().message());
        // Stored only after a successful download; install() refuses to run while this is empty.
        m_package = std::move(*package);
        return {};
    }

    Result<void> install(const update::UpdateOffer& offer) override {
        if (!m_package)
            return make_error("nothing was downloaded");
        if (auto installed = update::install(offer, *m_package); !installed)
            return make_error(installed.error().message());
        return {};
    }

private:
    std::optional<update::VerifiedPackage> m_package;
};

} // namespace

// Empty notes count as none, which avoids a prompt with a blank gap in the middle.
std::string update_prompt_text(const update::UpdateOffer& offer) {
    const std::string version = offer.version.to_string();
    if (offer.notes && !offer.notes->empty())
        return "Velto Desktop " + version + " is available.\n\n" + *offer.notes +
               "\n\nDownload and install now?";
    return "Velto Desktop " + version + " is available. Download and install now?";
}

// Each outcome has one exit, and only a successful install reaches `restart`. The offer is kept
// for the whole flow, since download and install both read it.
UpdateOutcome run_update_flow(UpdateSteps& steps, UpdateUi& ui,
                              const std::function<void()>& restart) {
    auto offer = steps.check();
    if (!offer)
        return UpdateOutcome::NoOffer;
    // Cancel, Escape and a prompt that never answered all decline.
    if (ui.ask(update_prompt_text(*offer)) != kiln::DialogAnswer::Ok)
        return UpdateOutcome::Declined;

    const std::string version = offer->version.to_string();
    ui.progress_started(version);
    std::uint64_t received = 0;
    // The handler receives the size of each chunk, while the UI wants the running sum: chunks of
    // 4096 and 1024 bytes report 4096, then 5120.
    auto done = steps.download(*offer, [&](size_t n, std::optional<std::uint64_t> total) {
        received += n;
        ui.progress(received, total);
    });
    // `done` keeps the first error: after a failed download the install is skipped and the
    // download's message is the one logged.
    if (done)
        done = steps.install(*offer);
    // Runs on success and failure alike, so the progress window is closed before the failure
    // notice or the restart.
    ui.progress_ended();
    if (!done) {
        log::debug("update", done.error().message());
        ui.failed(version);
        return UpdateOutcome::Failed;
    }
    restart();
    return UpdateOutcome::Restarted;
}

std::unique_ptr<UpdateUi> backend_update_ui(kiln::AppHandle app) {
    return std::make_unique<BackendUpdateUi>(std::move(app));
}

// The flow is synchronous, so the steps, the UI and the captured handle can all live on this stack
// frame.
void start_update_flow(kiln::AppHandle app) {
    ServiceUpdateSteps steps;
    auto ui = backend_update_ui(app);
    (void)run_update_flow(steps, *ui, [&app] { app.restart(); });
}

update::UpdaterConfig updater_config() {
    const auto& record = config::Config::get();
    update::UpdaterConfig c;
    c.endpoints = record.updater.endpoints;
    c.public_key = record.updater.pubkey;
    // A version that does not parse leaves current_version at its default instead of failing.
    if (auto v = update::SemVer::parse(record.version))
        c.current_version = *v;
    if (record.test_build)
        c.request.ca_file = record.test_ca_file;
    return c;
}

} // namespace velto::app
