// The floor for the start-up benchmark: the least a WebKitGTK 6.0 program must do to show a page.
// One window of the program's size, one web view, the `kiln` scheme answered by the same content
// server the program uses, the test certificate trusted for 127.0.0.1. No application object, no
// menu, no services, no injected scripts, every toolkit and WebKit default left alone.
//   startup_floor [trusted-certificate.pem [address]]
// Without an address it shows the splash page; the benchmark gives it the web application's.

#include "config/config.h"
#include "content/asset_table.h"
#include "content/content_server.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
    auto response = velto::content::serve(velto::content::embedded_assets(),
                                           velto::config::Config::get().content_security_policy(),
                                           webkit_uri_scheme_request_get_uri(request));
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* reply =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(reply, value.c_str());
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(reply, headers);
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace

int main(int argc, char** argv) {
    gtk_init();
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "kiln", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "kiln");
    if (argc > 1) {
        if (GTlsCertificate* cert = g_tls_certificate_new_from_file(argv[1], nullptr)) {
            webkit_network_session_allow_tls_certificate_for_host(
                webkit_network_session_get_default(), cert, "127.0.0.1");
            g_object_unref(cert);
        }
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* web_view = webkit_web_view_new();
    gtk_window_set_child(GTK_WINDOW(window), web_view);
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view),
                             argc > 2 ? argv[2] : "kiln://localhost/index.html");
    gtk_window_present(GTK_WINDOW(window));
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}
