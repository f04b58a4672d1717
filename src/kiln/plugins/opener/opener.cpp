/*
 * Opens URLs in the desktop's default program, shows files in their folder, and offers both to
 * pages as commands. A page's call lands in one of the plugin's lambdas, which reads the
 * arguments, fetches the Opener that the initialiser stored in the application, and answers
 * through the responder. The Opener checks its input on the calling thread, then posts the desktop
 * call to the main thread with copies of what it needs. A failed launch is logged there and passes
 * a shared gate that limits how often the user is told.
 */
#include "kiln/plugins/opener/opener.h"
#include "kiln/shell_settings.h"

#include "base/log.h"
#include "kiln/backend.h"
#include "kiln/commands/command_args.h"

#include "kiln/plugins/opener/opener_scope.h"
#include "kiln/plugins/opener/opener_script.h"
#include "kiln/shell_settings.h"
#include "url/url.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>

namespace velto::kiln::opener {

namespace {

// Calling an empty std::function throws std::bad_function_call, so outcomes of a caller that
// passed no callback are dropped here.
void run_done(const Done& done, Result<void> result) {
    if (done)
        done(std::move(result));
}

// What a log line may say of a URL: its scheme and host, never its path or query, which can carry
// sign-in codes and tokens.
std::string loggable(std::string_view text) {
    const auto parsed = url::URL::parse(text);
    if (!parsed)
        return "a text that is not a URL";
    std::string out(parsed->scheme());
    out += parsed->has_host() ? "://" + parsed->host() : ":";
    return out;
}

// The desktop's own description of a failed launch, with the URL (should it name it) cut down
// to what a log line may say.
std::string without_url(std::string message, const std::string& uri, const std::string& shown) {
    // An empty needle is found at every position, so the loop below would insert `shown` without
    // end.
    if (uri.empty())
        return message;
    // The search resumes behind the inserted text because `shown` can contain `uri`: for the URL
    // "tel:" both are "tel:", and searching again from `at` would find the same spot forever.
    for (auto at = message.find(uri); at != std::string::npos;
         at = message.find(uri, at + shown.size()))
        message.replace(at, uri.size(), shown);
    return message;
}

// As long as the window's short notice stays.
constexpr auto notice_quiet_time = std::chrono::seconds(10);

} // namespace

std::string failed_launch_notice(std::string_view uri) {
    const auto parsed = url::URL::parse(uri);
    if (!parsed)
        return "No application could be started to open the link.";
    // Only the scheme and, for web addresses, the host reach the text: "tel:123" ends in "open
    // this tel: link."
    const std::string scheme(parsed->scheme());
    if ((scheme == "https" || scheme == "http") && parsed->has_host())
        return "No web browser could be started to open " + parsed->host() + ".";
    if (scheme == "mailto")
        return "No mail program could be started to write to this address.";
    return "No application could be started to open this " + scheme + ": link.";
}

// Shared by an Opener and the launch callbacks it has pending. It has no lock, so it may be
// touched on the main thread only.
struct Opener::NoticeGate {
    // The clock's zero point, so the first failure finds the gate open.
    std::chrono::steady_clock::time_point quiet_until{};
};

Opener::Opener(AppHandle app, SystemOpener system)
    : m_app(std::move(app)), m_system(std::move(system)),
      m_notices(std::make_shared<NoticeGate>()) {}

void Opener::notify_failed_launch(const AppHandle& app, NoticeGate& gate, const std::string& uri,
                                  const std::optional<std::string>& window) {
    // A failure at 0 s closes the gate until 10 s. One at 4 s is dropped without extending that
    // time, and one at exactly 10 s passes, because the comparison is strict.
    const auto now = std::chrono::steady_clock::now();
    if (now < gate.quiet_until)
        return;
    // Closed before the notice is posted, so an attempt that finds no window uses up the quiet
    // time too.
    gate.quiet_until = now + notice_quiet_time;
    const bool posted =
        app.with_backend([window, text = failed_launch_notice(uri)](Backend& backend) {
            backend.show_notice(window, text);
        });
    if (!posted)
        log::debug("opener", "no window to tell that nothing could open the link");
}

Result<void> Opener::open_url(std::string_view url, std::optional<std::string> window) const {
    const auto policy = m_app.policy();
    if (!policy)
        return make_error("The application is shutting down");
    // A refusal returns to the caller here, before anything is posted. From this point only the
    // serialised URL is used, not the text as given.
    auto checked = VELTO_TRY(check_open_url(policy->scope(plugin_name), url));
    // The closure captures copies and the shared gate instead of `this`, so neither it nor the
    // later launch callback depends on the Opener still existing.
    const bool posted = m_app.run_on_main([app = m_app, system = m_system, gate = m_notices,
                                           uri = std::move(checked), window = std::move(window)] {
        if (!system.launch_default)
            return;
        // Nobody waits for the launch, so a desktop without a browser would otherwise leave the
        // user with a click that did nothing and no word why.
        system.launch_default(uri, [app, gate, uri, window](Result<void> launched) {
            if (launched)
                return;
            // The desktop's message may quote the whole URL, so the same short form serves both as
            // the name in the log line and as the replacement inside the message.
            const std::string shown = loggable(uri);
            log::warn("opener", "the desktop could not open " + shown + ": " +
                                    without_url(launched.error().message(), uri, shown));
            notify_failed_launch(app, *gate, uri, window);
        });
    });
    if (!posted)
        return make_error("The application is shutting down");
    return {};
}

// The message of a Denied error quotes the URL in full, so fixed words replace it in the log;
// messages of other kinds are logged as they are.
void Opener::open_in_browser(std::string_view url, std::optional<std::string> window) const {
    // The program's own hand-overs (a sign-in page kept out of the window) have no page to answer:
    // a refusal would otherwise open nothing and say nothing.
    if (auto opened = open_url(url, std::move(window)); !opened)
        log::warn("opener", loggable(url) + " was not opened in the browser: " +
                                (opened.error().kind() == ErrorKind::Denied
                                     ? std::string("the opener does not open such URLs")
                                     : opened.error().message()));
}

void Opener::reveal_item_in_dir(std::string_view text, Done done) const {
    const std::filesystem::path path(text);
    // C interfaces end a string at the first NUL, so "/a" followed by NUL and "b" would be shown
    // as "/a". A relative path would depend on the process's working directory.
    if (text.empty() || text.find('\0') != std::string_view::npos || !path.is_absolute()) {
        run_done(done, make_error(ErrorKind::Parse, "Path must be absolute: " + std::string(text)));
        return;
    }
    // With an error code, exists() does not throw: a path that cannot be examined, say below a
    // folder without search permission, gives false and is answered as not existing.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        run_done(done,
                 make_error(ErrorKind::NotFound, "Path does not exist: " + std::string(text)));
        return;
    }
    // Normalising works on the text alone: "/a/b/../c" becomes "/a/c" without following links.
    // `done` is copied, not moved, because it is still needed below if posting fails.
    const bool posted =
        m_app.run_on_main([system = m_system, item = path.lexically_normal().string(), done] {
            if (system.show_item)
                system.show_item(item, done);
            else
                run_done(done, make_error(ErrorKind::Unsupported, "No file manager available"));
        });
    if (!posted)
        run_done(done, make_error("The application is shutting down"));
}

Plugin plugin(SystemOpener system) {
    Plugin p;
    p.name = plugin_name;
    // The initialiser must have run before a command arrives; until then the state lookup in both
    // commands finds nothing and they reject.
    p.initialize = [system](AppHandle app, const nlohmann::json*) -> Result<void> {
        app.manage(std::make_shared<Opener>(app, system));
        return {};
    };

    p.commands["open_url"] = [](const Invocation& call, const nlohmann::json& args,
                                Responder responder) {
        std::string url;
        // `take` receives the responder, so nothing more is answered here when it fails.
        if (!commands::take(args, "url", "open_url", url, responder))
            return;
        // The desktop decides which program opens a URL; a page naming one could start any
        // program on the machine.
        if (args.contains("with") && !args["with"].is_null()) {
            // A null `with` counts as not given and does not get here.
            responder.reject("Opening a URL with a chosen application is not supported");
            return;
        }
        const auto opener = call.app.state<Opener>();
        if (!opener) {
            responder.reject("The opener is not initialised");
            return;
        }
        if (auto opened = opener->open_url(url, call.window_label); !opened) {
            responder.reject(opened.error().message());
            return;
        }
        responder.resolve(nullptr);
    };

    p.commands["reveal_item_in_dir"] = [](const Invocation& call, const nlohmann::json& args,
                                          Responder responder) {
        std::string path;
        if (!commands::take(args, "path", "reveal_item_in_dir", path, responder))
            return;
        const auto opener = call.app.state<Opener>();
        if (!opener) {
            responder.reject("The opener is not initialised");
            return;
        }
        // The answer can come after this handler has returned, so the callback keeps its own copy
        // of the responder.
        opener->reveal_item_in_dir(path, [responder](Result<void> result) {
            if (result)
                responder.resolve(nullptr);
            else
                responder.reject(result.error().message());
        });
    };

    p.page_scripts.emplace_back(page_script());
    return p;
}

} // namespace velto::kiln::opener
