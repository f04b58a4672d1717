// AppCore's answers to page requests beyond navigation: new windows and which pages are the
// application's own.

#include "kiln/app_core.h"
#include "kiln/page_requests.h"
#include "kiln/permission_store.h"

#include "base/log.h"
#include "base/main_thread.h"

namespace velto::kiln {

namespace {

// No exception of the plugin's may reach the web view's signal handler.
void open_outside(AppHandle app, const Plugin& plugin, const std::string& window_label,
                  const std::string& url) {
    if (!plugin.open_outside) {
        log::warn("kiln",
                  "plugin `" + plugin.name +
                      "` sent a new window outside but cannot open it there: nothing opens");
        return;
    }
    try {
        plugin.open_outside(std::move(app), window_label, url);
    } catch (...) {
        log::debug_caught("kiln", "a plugin's hand-over of a new window");
    }
}

} // namespace

NewWindowDecision AppCore::handle_new_window_request(const std::string& window_label,
                                                     const std::string& url) {
    assert_main_thread();
    log::debug("kiln", "new window asked for by " + window_label + ": " + url);
    bool asked = false;
    for (auto& plugin : m_plugins) {
        if (!plugin.on_new_window)
            continue;
        asked = true;
        NewWindowDecision decision = NewWindowDecision::Refuse;
        try {
            decision = plugin.on_new_window(handle(), window_label, url);
        } catch (...) {
            // A hook that cannot decide opens nothing.
        }
        switch (decision) {
        case NewWindowDecision::ChildWindow:
            continue;
        case NewWindowDecision::OpenOutside:
            open_outside(handle(), plugin, window_label, url);
            return decision;
        case NewWindowDecision::Refuse:
            return decision;
        }
        return NewWindowDecision::Refuse;
    }
    // Without any rule a page opens nothing, as the web view itself would have it.
    return asked ? NewWindowDecision::ChildWindow : NewWindowDecision::Refuse;
}

void AppCore::open_in_browser(const std::string& window_label, const std::string& url) {
    assert_main_thread();
    log::debug("kiln", "the default browser asked for by " + window_label + ": " + url);
    for (auto& plugin : m_plugins) {
        if (plugin.open_outside) {
            open_outside(handle(), plugin, window_label, url);
            return;
        }
    }
    log::warn("kiln", "no plugin opens pages in the default browser: nothing opens");
}

NavigationDecision AppCore::decide_popup_navigation(const std::string& window_label,
                                                    const std::string& url,
                                                    PopupHandover handover) {
    // An empty pop-up sent to another site by script would otherwise show that site in a window
    // with the application's title and no address: it is handled as if window.open had been
    // given the URL in the first place.
    if (handover == PopupHandover::LikeWindowOpen) {
        if (handle_new_window_request(window_label, url) != NewWindowDecision::ChildWindow)
            return NavigationDecision::Deny;
        return decide_navigation(window_label, url);
    }
    if (decide_navigation(window_label, url) == NavigationDecision::Deny)
        return NavigationDecision::Deny;
    const bool empty = url == "about:blank" || url == "about:srcdoc";
    return empty || is_application_page(url) ? NavigationDecision::Allow : NavigationDecision::Deny;
}

bool AppCore::is_application_page(const std::string& url) {
    return kiln::is_application_page(url, m_settings.own_origins);
}

bool AppCore::may_ask_permission(const std::string& origin) {
    return permissions::may_ask(m_policy, origin);
}

} // namespace velto::kiln
