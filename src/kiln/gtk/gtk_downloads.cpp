// Downloads of the application's session. WebKit's own choice of destination refuses a name that
// exists already, so the second download of the same export vanished without a word. Here every
// download gets a name of its own in the user's download folder ("report (1).csv"), keeps the name
// the page or server suggested (the page's `download` attribute included), and ends with a notice
// under the page that started it. The name is claimed as a new file: an entry already there, a
// link from an unpacked archive included, is never followed or written over.

#include "kiln/gtk/gtk_page.h"
#include "kiln/gtk/signal.h"

#include "base/log.h"
#include "kiln/launch_context.h"
#include "kiln/page_requests.h"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <set>
#include <string>

namespace velto::kiln::gtk {

namespace {

// Destinations given to downloads that are still running: their files may not exist yet, and two
// downloads of the same name started together must not get the same one. Main thread only.
std::set<std::string>& reserved() {
    static std::set<std::string> names;
    return names;
}

std::string download_folder() {
    const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    const char* home = g_get_home_dir();
    // Without a configured folder (or one that is the home folder itself) use the usual one.
    if (configured && *configured && (!home || g_strcmp0(configured, home) != 0))
        return configured;
    char* path = g_build_filename(home ? home : "/tmp", "Downloads", nullptr);
    std::string out(path);
    g_free(path);
    return out;
}

std::string join(const std::string& folder, const std::string& name) {
    char* path = g_build_filename(folder.c_str(), name.c_str(), nullptr);
    std::string out(path);
    g_free(path);
    return out;
}

std::string base_name(const char* path) {
    if (!path)
        return "";
    char* name = g_path_get_basename(path);
    std::string out(name);
    g_free(name);
    return out;
}

void show_in_folder(const std::string& folder) {
    char* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (!uri)
        return;
    // Not awaited; a desktop without a file manager shows nothing.
    GAppLaunchContext* context = launch_context_for_children();
    g_app_info_launch_default_for_uri_async(uri, context, nullptr, nullptr, nullptr);
    if (context)
        g_object_unref(context);
    g_free(uri);
}

gboolean decide_destination(WebKitDownload* download, const char* suggested) {
    const std::string folder = download_folder();
    g_mkdir_with_parents(folder.c_str(), 0700);
    const std::string name = safe_download_name(suggested ? suggested : "");
    const auto claimed = claim_download_file(folder, name, [&folder](const std::string& candidate) {
        return reserved().contains(join(folder, candidate));
    });
    if (!claimed) {
        log::debug("downloads", claimed.error().message());
        webkit_download_cancel(download);
        return TRUE;
    }
    const std::string path = join(folder, *claimed);
    reserved().insert(path);
    g_object_set_data_full(G_OBJECT(download), "velto-destination", g_strdup(path.c_str()), g_free);
    // The empty file at `path` is the download's own, made just now; the web view renames its
    // finished intermediate over it (a rename replaces the entry, it follows no link).
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, path.c_str());
    return TRUE;
}

// The empty file claimed for a download that did not finish; a file with content is no longer
// the claim and stays.
void drop_claim(const char* path) {
    GStatBuf info{};
    if (path && g_lstat(path, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
        g_unlink(path);
}

void release(WebKitDownload* download) {
    if (const auto* path =
            static_cast<const char*>(g_object_get_data(G_OBJECT(download), "velto-destination")))
        reserved().erase(path);
}

void on_started(WebKitDownload* download) {
    connect<gboolean, WebKitDownload*, char*>(
        download, "decide-destination",
        [](WebKitDownload* d, char* suggested) { return decide_destination(d, suggested); },
        [](WebKitDownload* d, char*) -> gboolean {
            webkit_download_cancel(d);
            return TRUE;
        });
    connect<void, WebKitDownload*>(download, "finished", [](WebKitDownload* d) {
        // "finished" follows "failed" too; the failure has spoken already.
        if (g_object_get_data(G_OBJECT(d), "velto-failed"))
            return;
        release(d);
        const char* destination = webkit_download_get_destination(d);
        if (!destination)
            return;
        const std::string folder = download_folder();
        show_notice(
            webkit_download_get_web_view(d), "Saved " + base_name(destination), "Show in folder",
            [folder] { show_in_folder(folder); }, NoticeLength::Short);
    });
    connect<void, WebKitDownload*, GError*>(
        download, "failed", [](WebKitDownload* d, GError* error) {
            g_object_set_data(G_OBJECT(d), "velto-failed", GINT_TO_POINTER(1));
            drop_claim(
                static_cast<const char*>(g_object_get_data(G_OBJECT(d), "velto-destination")));
            release(d);
            if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR,
                                WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
                return;
            const char* destination = webkit_download_get_destination(d);
            WebKitURIResponse* response = webkit_download_get_response(d);
            std::string name = destination ? base_name(destination) : "";
            if (name.empty() && response)
                name = safe_download_name(webkit_uri_response_get_suggested_filename(response)
                                              ? webkit_uri_response_get_suggested_filename(response)
                                              : "");
            show_notice(webkit_download_get_web_view(d), "Download failed: " + name, "", nullptr,
                        NoticeLength::Short);
        });
}

} // namespace

void connect_downloads(WebKitNetworkSession* session) {
    connect<void, WebKitNetworkSession*, WebKitDownload*>(
        session, "download-started",
        [](WebKitNetworkSession*, WebKitDownload* download) { on_started(download); });
}

} // namespace velto::kiln::gtk
