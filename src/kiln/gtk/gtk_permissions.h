#pragma once
// The pages' permission requests on WebKitGTK (location, camera and microphone, screen sharing,
// notifications, clipboard read, pointer lock, storage access, protected media, device names).
// A request from an origin of the access scope's remote patterns gets a native prompt naming
// that origin, once: the answer is kept in the application's data folder and given again to
// later requests, also after a restart. Every other origin is denied without a prompt. The
// pages' `navigator.permissions.query()` and `Notification.permission` report the stored answers.
//
// One Permissions per backend; attach() wires each web view. Main thread only.

#include "kiln/permission_store.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>

namespace velto::kiln::gtk {

class Permissions : public std::enable_shared_from_this<Permissions> {
public:
    // `folder` is the application's data folder; empty keeps answers for this run only.
    // `may_ask` says whether an origin may be asked at all; every other origin is denied.
    using MayAsk = std::function<bool(const std::string& origin)>;
    [[nodiscard]] static std::shared_ptr<Permissions> create(std::string folder, MayAsk may_ask);

    // Wires the web view (in `window`) to the prompts and the stored answers. The first call
    // also gives the web context the stored notification answers.
    void attach(GtkWindow* window, WebKitWebView* web_view);
    // Forgets every stored answer (the menu's "Forget Site Permissions").
    void forget_all();

    // The stored answer for `origin`, nullopt when it has not been asked.
    [[nodiscard]] std::optional<permissions::Answer> answer(const std::string& origin,
                                                            permissions::Kind kind) const {
        return m_store.find(origin, kind);
    }

private:
    Permissions(std::string folder, MayAsk may_ask);
    bool on_request(GtkWindow* window, WebKitWebView* web_view, WebKitPermissionRequest* request);
    bool on_query(WebKitWebView* web_view, WebKitPermissionStateQuery* query);
    void prompt(GtkWindow* window, const std::string& origin, permissions::Kind kind,
                WebKitPermissionRequest* request);
    void give_notification_answers(WebKitWebContext* context);
    void save();

    std::string m_folder;
    MayAsk m_may_ask;
    permissions::Store m_store;
    bool m_context_wired = false;
};

// The origin of the document the web view shows, as of its last committed load ("" before the
// first). Unlike the web view's URI, which changes as soon as a load starts, this is the
// origin of the page that is actually running, the one that can ask for anything.
[[nodiscard]] std::string committed_origin(WebKitWebView* web_view);

} // namespace velto::kiln::gtk
