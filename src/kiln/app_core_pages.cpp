// AppCore's answers to page requests beyond navigation: new windows and which pages are the
// application's own.

#include "kiln/app_core.h"
#include "kiln/page_requests.h"
#include "kiln/permission_store.h"

#include "base/log.h"
#include "base/main_thread.h"


namespace velto::kiln {

NewWindowDecision AppCore::decide_new_window(const std::string& window_label,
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
        if (decision == NewWindowDecision::Refuse)
            return decision;
    }
    // Without any rule a page opens nothing, as the web view itself would have it.
    return asked ? NewWindowDecision::ChildWindow : NewWindowDecision::Refuse;
}

bool AppCore::is_application_page(const std::string& url) {
    return kiln::is_application_page(url, m_settings.own_origins);
}

bool AppCore::may_ask_permission(const std::string& origin) {
    return permissions::may_ask(m_policy, origin);
}

} // namespace velto::kiln
