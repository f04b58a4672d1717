/*
 * Lets pages run the update service through plugin commands. A check stores its offer in the
 * resource table and answers with the id; a download looks that offer up and either stores the
 * verified package under a second id, for a later install, or installs it at once. Arguments are
 * read before app.spawn, and the spawned task does the slow work and answers through the captured
 * responder. The initialiser has to manage the UpdaterState first, since its configuration starts
 * every check and its phase is shared by the tasks.
 */
#include "update_service/updater_plugin.h"

#include "base/log.h"
#include "kiln/backend.h"
#include "kiln/bridge.h"
#include "kiln/commands/command_args.h"
#include "kiln/commands/commands.h"
#include "kiln/resource_table.h"
#include "update/updater.h"
#include "update_service/script_fields.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>

namespace velto::update_service {

namespace {

namespace bridge = kiln::bridge;
namespace commands = kiln::commands;
using kiln::AppHandle;
using kiln::Invocation;
using kiln::Responder;
using nlohmann::json;
using update::UpdateOffer;
using update::VerifiedPackage;

enum class Phase { Idle, Downloading, Installed };

// The configuration the initialiser read; every check starts from it. `phase` is what the page's
// `state` answers; the worker threads move it.
struct UpdaterState {
    // Written by the initialiser before the state is managed and only copied afterwards, so the
    // worker threads need no lock for it.
    update::UpdaterConfig config;
    std::atomic<Phase> phase{Phase::Idle};
};

const char* phase_name(Phase phase) {
    switch (phase) {
    case Phase::Downloading:
        return "downloading";
    case Phase::Installed:
        return "installed";
    case Phase::Idle:
        break;
    }
    return "idle";
}

// Marks a download under way for as long as it lives; a download that ends without an install
// hands back the phase it found, so a finished install stays "installed".
class DownloadingPhase {
public:
    // The exchange stores Downloading and fetches the earlier phase in one atomic step. If that
    // was Installed, a failed second download puts Installed back. Without a managed state the
    // object does nothing.
    explicit DownloadingPhase(std::shared_ptr<UpdaterState> state) : m_state(std::move(state)) {
        if (m_state)
            m_before = m_state->phase.exchange(Phase::Downloading);
    }
    DownloadingPhase(const DownloadingPhase&) = delete;
    DownloadingPhase& operator=(const DownloadingPhase&) = delete;
    ~DownloadingPhase() {
        if (!m_state)
            return;
        // Swaps only while the phase is still Downloading: when installed(app) has already stored
        // Installed, the comparison fails and the value stays.
        Phase expected = Phase::Downloading;
        m_state->phase.compare_exchange_strong(expected, m_installed ? Phase::Installed : m_before);
    }
    void installed() { m_installed = true; }

private:
    std::shared_ptr<UpdaterState> m_state;
    Phase m_before = Phase::Idle;
    bool m_installed = false;
};

// After an install the page asked for: the phase the page reads, and the restart offer.
void installed(const AppHandle& app) {
    if (auto state = app.state<UpdaterState>())
        state->phase = Phase::Installed;
    offer_restart(app, [app] { app.restart(); });
}

// Reads the optional request settings shared by the commands; rejects and answers false on a
// bad one.
bool read_request_settings(const json& args, const char* command, update::RequestSettings& settings,
                           const Responder& responder) {
    // An absent or null argument keeps the headers already in settings; a given one replaces them
    // all, so an empty object or list clears them. {"X-A": "1"} and [["X-A", "1"]] yield the same
    // single entry, but the list form can also carry a name twice.
    if (auto it = args.find("headers"); it != args.end() && !it->is_null()) {
        update::HeaderList headers;
        // Checks one pair before adding it. On false the responder has already been rejected, so
        // the callers must return without answering again.
        auto add = [&](const json& name, const json& value) {
            if (!name.is_string() || !update::valid_header_name(name.get<std::string>())) {
                responder.reject("invalid HTTP header name");
                return false;
            }
            if (!value.is_string() || !update::valid_header_value(value.get<std::string>())) {
                responder.reject("failed to parse header value");
                return false;
            }
            headers.emplace_back(name.get<std::string>(), value.get<std::string>());
            return true;
        };
        if (it->is_object()) {
            for (const auto& [name, value] : it->items())
                if (!add(name, value))
                    return false;
        } else if (it->is_array()) {
            for (const auto& pair : *it) {
                if (!pair.is_array() || pair.size() != 2) {
                    responder.reject(std::string("invalid args `headers` for command `") + command +
                                     "`: expected a list of [name, value] pairs");
                    return false;
                }
                if (!add(pair[0], pair[1]))
                    return false;
            }
        } else {
            responder.reject(std::string("invalid args `headers` for command `") + command +
                             "`: expected a list of [name, value] pairs");
            return false;
        }
        settings.headers = std::move(headers);
    }
    std::optional<std::uint64_t> timeout;
    if (!commands::take(args, "timeout", command, timeout, responder))
        return false;
    if (timeout)
        settings.timeout = std::chrono::milliseconds(*timeout);
    return true;
}

std::shared_ptr<kiln::ResourceTable> resources(const AppHandle& app) {
    return app.state<kiln::ResourceTable>();
}

// Looks up what an earlier command stored under rid; a missing table and an unknown id get the
// same message. The returned shared pointer keeps the object alive for a worker even if the table
// drops its entry meanwhile.
template<typename T>
std::shared_ptr<T> resource(const AppHandle& app, std::uint32_t rid, const Responder& responder) {
    auto table = resources(app);
    std::shared_ptr<T> found = table ? table->get<T>(rid) : nullptr;
    if (!found)
        responder.reject("resource id " + std::to_string(rid) + " is invalid");
    return found;
}

// Download events on the page's channel: Started once before anything else, Progress per
// piece, Finished once.
struct EventSender {
    std::optional<bridge::Channel> channel;
    bool started = false;

    void start(std::optional<std::uint64_t> total) {
        // started is set even without a channel, and the total of the first call is the one
        // reported. A 5000 byte body arriving as 4096 and 904 gives Started with 5000, two
        // Progress events and Finished.
        if (std::exchange(started, true) || !channel)
            return;
        channel->send({{"event", "Started"},
                       {"data", {{"contentLength", total ? json(*total) : json(nullptr)}}}});
    }
    void progress(size_t n, std::optional<std::uint64_t> total) {
        start(total);
        if (channel)
            channel->send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
    }
    void finish() {
        // A body with no pieces never reached progress, so Started is sent here, with a null
        // contentLength, to keep the order of events.
        start(std::nullopt);
        if (channel)
            channel->send({{"event", "Finished"}});
    }
};

void check(const Invocation& inv, const json& args, Responder responder) {
    auto state = inv.app.state<UpdaterState>();
    if (!state)
        return responder.reject("the updater is not initialised");
    // A copy, so that the page's headers, proxy, target and version rule apply to this check
    // alone.
    update::UpdaterConfig config = state->config;
    if (!read_request_settings(args, "check", config.request, responder))
        return;
    std::optional<std::string> proxy, target;
    std::optional<bool> allow_downgrades;
    if (!commands::take(args, "proxy", "check", proxy, responder) ||
        !commands::take(args, "target", "check", target, responder) ||
        !commands::take(args, "allowDowngrades", "check", allow_downgrades, responder))
        return;
    if (proxy)
        config.request.proxy = *proxy;
    if (target)
        config.target = *target;
    // Replaces the newer-than rule with plain inequality: for a client running 2.1.0, a manifest
    // with 2.0.0 is offered and one with 2.1.0 is not. False or absent leaves the configured rule.
    if (allow_downgrades.value_or(false))
        config.version_rule = [](const update::SemVer& current, const update::Manifest& m) {
            return m.version != current;
        };
    inv.app.spawn([app = inv.app, config = std::move(config), responder]() mutable {
        auto updater = update::Updater::build(std::move(config));
        if (!updater)
            return responder.reject(updater.error().message());
        auto offer = updater->check();
        if (!offer)
            return responder.reject(offer.error().message());
        if (!*offer)
            return responder.resolve(nullptr);
        // The fields are built before the offer is moved into the table, because the move may
        // empty its strings; a failure here also leaves no entry behind. The rid added below is
        // what the later commands take to find this offer.
        auto fields = script_fields(**offer);
        if (!fields)
            return responder.reject(fields.error().message());
        auto table = resources(app);
        if (!table)
            return responder.reject("the resource table is not available");
        (*fields)["rid"] = table->add(std::make_shared<UpdateOffer>(std::move(**offer)));
        responder.resolve(std::move(*fields));
    });
}

// download and download_and_install share everything but what happens to the bytes: kept as a
// resource the page installs later, or installed at once.
enum class AfterDownload { Keep, Install };

void download_command(const Invocation& inv, const json& args, Responder responder,
                      AfterDownload after) {
    const char* name = after == AfterDownload::Install ? "download_and_install" : "download";
    std::uint32_t rid = 0;
    if (!commands::take(args, "rid", name, rid, responder))
        return;
    auto offer = resource<UpdateOffer>(inv.app, rid, responder);
    if (!offer)
        return;
    // The table's offer is shared, so request settings given for this download go into a copy and
    // do not carry over to a later one.
    UpdateOffer copy = *offer;
    if (!read_request_settings(args, name, copy.request, responder))
        return;
    // Held by pointer because the task's lambda is not mutable: its captures are const, yet
    // progress and finish have to change started.
    auto events = std::make_shared<EventSender>();
    if (auto it = args.find("onEvent"); it != args.end() && !it->is_null()) {
        auto channel = bridge::Channel::from_arg(inv, *it);
        if (!channel)
            return responder.reject(channel.error().message());
        events->channel = *channel;
    }
    inv.app.spawn([app = inv.app, copy = std::move(copy), events, responder, after] {
        // Lives to the end of the task, so each return below, also a failed one, ends the
        // Downloading phase.
        DownloadingPhase phase(app.state<UpdaterState>());
        auto package = update::download(
            copy, [&](size_t n, std::optional<std::uint64_t> total) { events->progress(n, total); },
            [&] { events->finish(); });
        if (!package)
            return responder.reject(package.error().message());
        if (after == AfterDownload::Install) {
            if (auto r = update::install(copy, *package); !r)
                return responder.reject(r.error().message());
            // Recorded only after the install succeeded. The page is answered before the restart
            // offer goes up, since accepting that offer restarts the application.
            phase.installed();
            responder.resolve(nullptr);
            return installed(app);
        }
        auto table = resources(app);
        if (!table)
            return responder.reject("the resource table is not available");
        responder.resolve(table->add(std::make_shared<VerifiedPackage>(std::move(*package))));
    });
}

// Both ids are resolved before the task starts, and the captured pointers keep offer and package
// alive while it runs. The phase changes only on success, and neither entry is removed from the
// table here, so a failed install can be tried again with the same ids.
void install(const Invocation& inv, const json& args, Responder responder) {
    std::uint32_t update_rid = 0, bytes_rid = 0;
    if (!commands::take(args, "updateRid", "install", update_rid, responder) ||
        !commands::take(args, "bytesRid", "install", bytes_rid, responder))
        return;
    auto offer = resource<UpdateOffer>(inv.app, update_rid, responder);
    if (!offer)
        return;
    auto package = resource<VerifiedPackage>(inv.app, bytes_rid, responder);
    if (!package)
        return;
    inv.app.spawn([app = inv.app, offer, package, responder] {
        if (auto r = update::install(*offer, *package); !r)
            return responder.reject(r.error().message());
        responder.resolve(nullptr);
        installed(app);
    });
}

void state(const Invocation& inv, const json&, Responder responder) {
    auto state = inv.app.state<UpdaterState>();
    if (!state)
        return responder.reject("the updater is not initialised");
    responder.resolve(phase_name(state->phase.load()));
}

} // namespace

void offer_restart(const AppHandle& app, std::function<void()> restart) {
    kiln::MessageBox box;
    box.title = box.heading = "Update installed";
    box.detail = "The new version of Velto Desktop starts when the program restarts.";
    box.ok_label = "Restart now";
    box.cancel_label = "Later";
    // The outer lambda is mutable because it moves restart on into the dialog's callback, where it
    // runs only on Ok; any other answer does nothing.
    const bool shown =
        app.with_backend([box, restart = std::move(restart)](kiln::Backend& backend) mutable {
            backend.show_message(std::nullopt, box,
                                 [restart = std::move(restart)](kiln::DialogAnswer answer) {
                                     if (answer == kiln::DialogAnswer::Ok)
                                         restart();
                                 });
        });
    if (!shown)
        log::debug("update", "the restart offer could not be shown: the application has ended");
}

kiln::Plugin plugin(update::UpdaterConfig config) {
    kiln::Plugin p;
    p.name = "updater";
    p.initialize = [config = std::move(config)](AppHandle app, const json*) -> Result<void> {
        auto state = std::make_shared<UpdaterState>();
        state->config = config;
        // An empty list only fails when a check is made; a plain-http endpoint fails start-up.
        if (!state->config.endpoints.empty()) {
            if (auto r = update::check_endpoints(state->config.endpoints); !r)
                return std::unexpected(r.error().to_error());
        }
        // Reached only when the endpoints passed or the list is empty. From here the commands find
        // the state; before it, check and state reject as not initialised.
        app.manage(state);
        return {};
    };
    p.commands["check"] = check;
    p.commands["download"] = [](const Invocation& inv, const json& args, Responder r) {
        download_command(inv, args, std::move(r), AfterDownload::Keep);
    };
    p.commands["download_and_install"] = [](const Invocation& inv, const json& args, Responder r) {
        download_command(inv, args, std::move(r), AfterDownload::Install);
    };
    p.commands["install"] = install;
    p.commands["state"] = state;
    p.page_scripts.emplace_back(page_script());
    return p;
}

} // namespace velto::update_service
