// The content scheme: the program's own pages, served by the host, and the relay's question of
// which message handler is its window's.

#include "kiln/gtk/gtk_backend_class.h"

#include "base/log.h"
#include "kiln/bridge_scripts.h"
#include "kiln/gtk/gtk_page.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <string>
#include <string_view>

namespace velto::kiln::gtk {

namespace {

// A C callback that is not a signal: one catch of its own.
void scheme_cb(WebKitURISchemeRequest* request, gpointer data) {
    auto* token = static_cast<std::shared_ptr<Token>*>(data);
    try {
        if ((*token)->backend) {
            (*token)->backend->serve(request);
            return;
        }
    } catch (const std::exception& e) {
        log::debug("gtk", e.what());
    }
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "not served");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The relay's question: which message handler is this web view's window's. Asked from the
// relay's isolated world, which the page's content security policy does not bind, by frames of
// any origin (a sandboxed frame's is "null"); the answer names no secret, only the window.
void answer_handler_query(WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* suffix =
        view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), kHandlerSuffixKey))
             : nullptr;
    const std::string body = suffix ? suffix : "";
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* reply =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    // A view that is none of ours gets no handler: its relay stays silent.
    webkit_uri_scheme_response_set_status(reply, suffix ? 200 : 404, nullptr);
    webkit_uri_scheme_response_set_content_type(reply, "text/plain");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(reply, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace

void GtkBackend::register_scheme_once() {
    if (std::exchange(m_scheme_registered, true))
        return;
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, content_scheme, scheme_cb,
                                           new std::shared_ptr<Token>(m_token), delete_token);
    // Secure, so that an https page may load images and scripts from it; not "local", which
    // would block everything from remote pages.
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), content_scheme);
    if (!m_options.trusted_test_certificate.empty()) {
        GError* error = nullptr;
        GTlsCertificate* cert =
            g_tls_certificate_new_from_file(m_options.trusted_test_certificate.c_str(), &error);
        if (cert) {
            webkit_network_session_allow_tls_certificate_for_host(
                application_session(m_options.application_id), cert, "127.0.0.1");
            allow_certificate_for_host(cert, "127.0.0.1");
            g_object_unref(cert);
        } else {
            log::debug("gtk", std::string("test certificate: ") + error->message);
            g_error_free(error);
        }
    }
}

void GtkBackend::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (uri && std::string_view(uri) == std::string(content_scheme) + "://localhost" +
                                            std::string(bridge::kHandlerQueryPath)) {
        answer_handler_query(request);
        return;
    }
    ContentResponse response = host()->serve_content(ContentRequest{uri ? uri : ""});
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* reply =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
    std::string content_type = "application/octet-stream";
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            content_type = value;
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_content_type(reply, content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(reply, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace velto::kiln::gtk
