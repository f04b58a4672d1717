#pragma once

// The start page's move to the web application without a second web process.
//
// A window first shows the compiled-in start page, which checks that the web application can be
// reached and then navigates there. In one web view that navigation goes from the content scheme
// to https, for which WebKit always starts a new web process and waits for it (it cannot be told
// not to), and after which it keeps a spare process ready. Instead, the window gets a second web
// view as it opens: it starts its web process and asks to load the web application, and that
// navigation is held at its policy decision. The start page is then loaded in a view related to
// the second one, which runs in the same web process: one process starts, not two. Nothing goes
// out until the start page itself navigates there, so a failed check sends nothing and the
// request is the navigation's own. When the start page navigates to an http(s) address, the
// second view takes that navigation over (the held one when it is the same address), is shown
// once its page commits, and the start page's view is destroyed; the process stays, showing the
// web application. (The start page's view replaces the window's first view, which never loads:
// a related view can only be made at construction.)
//
// The second view's history begins at the web application, so Back from its first page has no
// entry to go to: back_to_start() shows the start page again in a new view (which checks again,
// as it did when Back reloaded it) and prepares a new second view. The view it left keeps its
// page and history, out of sight, as the start page's Forward entry: forward_to_application()
// shows it again. The start page's own navigation replaces that entry, as a navigation replaces
// the entries ahead of it in one view.
//
// Main thread only.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <string>
#include <vector>

namespace velto::kiln::gtk {

class StartPagePreload {
public:
    // Gives a new web view the window's signal handlers, as the first view got them.
    using Wire = std::function<void(WebKitWebView*)>;
    // The window shows `view` from now on: every request for the window addresses it.
    using Shown = std::function<void(WebKitWebView*)>;

    // `start_view` is the window's first view, already wired and not loading; its settings, user
    // content and network session are those of every view made here. `target` is the address
    // the start page opens once its check succeeds.
    StartPagePreload(WebKitWebView* start_view, std::string start_url, std::string target,
                     Wire wire, Shown shown);
    ~StartPagePreload();
    StartPagePreload(const StartPagePreload&) = delete;
    StartPagePreload& operator=(const StartPagePreload&) = delete;

    // The widget that takes the web view's place in the window.
    [[nodiscard]] GtkWidget* widget() const { return m_stack; }

    // Loads the start page and prepares the target in the second view.
    void start();

    // Back from the first page of the second view: shows the start page again. False (and
    // nothing done) when the shown view has a page of its own to go back to.
    bool back_to_start();
    // Forward from the start page shown by back_to_start(): shows the web application's view it
    // left, as it was. False (and nothing done) when there is none, or when the start page has
    // already navigated.
    bool forward_to_application();

    // The program sends the window to `uri` (a sign-in hand-over, a page link) while the start
    // page shows or is on its way out: the second view goes there, and until it arrives (or its
    // load is cancelled) the start page's own navigations are dropped, so that the start page's
    // check, answering late, cannot send the window to the web application's first page
    // instead. False, with nothing done, once the start page has gone or for an address that is
    // not http(s): the shown view loads it as any navigation.
    bool navigate(const std::string& uri);

private:
    enum class Phase {
        Waiting, // the start page is shown; the second view holds its navigation
        Moving,  // the start page has navigated; the second view loads, still hidden
        Arrived, // the second view is shown and the start page's view is gone
    };

    enum class Process { Own, Shared };

    WebKitWebView* new_view(WebKitWebView* model, Process process);
    void watch_start();
    void prepare_target(WebKitWebView* model);
    void watch_target(WebKitWebView* view);
    void unwatch(WebKitWebView* view);
    void open_start_page();
    void move_to(const std::string& uri);
    void arrive();
    void drop_view(WebKitWebView*& view);
    // What becomes of the held navigation: it goes on as it was decided, or it is dropped.
    enum class Held { Use, Ignore };
    void release_held(Held what);

    bool on_start_decision(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    bool on_target_decision(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void on_target_load(WebKitLoadEvent event);
    void on_target_failed(const char* failing_uri, GError* error);
    void on_target_terminated();

    std::string m_start_url;
    std::string m_target;
    Wire m_wire;
    Shown m_shown;
    GtkWidget* m_stack = nullptr;     // a GtkOverlay; one reference of ours
    WebKitWebView* m_start = nullptr; // one reference of ours, while it exists
    WebKitWebView* m_next = nullptr;  // the second view; one reference of ours
    // The web application's view that Back left for the start page; one reference of ours. Not
    // in the window and not watched by us while it waits.
    WebKitWebView* m_left = nullptr;
    WebKitPolicyDecision* m_held = nullptr; // the second view's first navigation, undecided
    Phase m_phase = Phase::Waiting;
    bool m_settled = true;    // no memory to give back from a move since its page loaded
    bool m_sent = false;      // the move is the program's: the start page's navigations are dropped
    std::string m_moving_to;  // the address the second view was last sent to
    std::string m_superseded; // a load of the second view that a newer one has replaced
    // Our handlers, per view, disconnected before we let a view go.
    std::vector<std::pair<WebKitWebView*, gulong>> m_handlers;
};

} // namespace velto::kiln::gtk
