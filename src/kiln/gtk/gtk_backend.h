#pragma once
// The GTK 4 + WebKitGTK 6.0 backend: one GtkApplication (non-unique: the single-instance service
// is our own socket), one GtkApplicationWindow with one WebKitWebView per window label, the
// `kiln` scheme served through BackendHost::serve_content, navigation actions of every frame
// handed to BackendHost::decide_navigation, and the menu bar built from the portable Menu.
//
// Main thread only, except wake_main(). Toolkit objects never leave this backend.

#include "kiln/backend.h"

#include <memory>
#include <string>

namespace velto::kiln::gtk {

struct Options {
    std::string application_id; // "com.velto.desktop"
    // "Velto": the sender the desktop names for the pages' notifications.
    std::string application_name;
    // Test builds only: a PEM certificate that the web view trusts for 127.0.0.1 (the stand-in
    // servers' certificate). Empty in every other build.
    std::string trusted_test_certificate;
    // The address the start page opens once its check succeeds (the web application's origin).
    // When set, a window that opens on the content scheme prepares it in a second web view
    // (preload.h); empty, a window has one web view.
    std::string start_page_target;
    // The application's data folder: remembered windows and the answers to the pages'
    // permission requests are kept there. Empty: nothing is remembered.
    std::string state_folder;
};

// Creates the backend. Touches no toolkit state until init().
[[nodiscard]] std::unique_ptr<Backend> make_backend(Options options);

} // namespace velto::kiln::gtk
