// What the offline card learns beyond "no answer": the start page's check is an image load, which
// fails alike for a network that is down and for a server whose certificate cannot be trusted, and
// which cannot see whether the web application keeps a service worker here. When the start page
// says it failed (in its fragment, see unreachable_address), the window looks: a TLS handshake of
// its own with the server, which sends nothing over it, and the session's service worker
// registrations. What page_requests decides the card says then replaces the card.

#include "kiln/gtk/gtk_page.h"
#include "kiln/gtk/signal.h"

#include "base/log.h"
#include "kiln/page_requests.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velto::kiln::gtk {

namespace {

// The certificates the network session was told to accept for a host despite their errors, so
// that the window's own handshake judges a server as its web views do.
std::vector<std::pair<std::string, GTlsCertificate*>>& allowed_certificates() {
    static std::vector<std::pair<std::string, GTlsCertificate*>> allowed; // for the process
    return allowed;
}

bool is_allowed(GTlsCertificate* certificate, const std::string& host) {
    for (const auto& [allowed_host, allowed] : allowed_certificates())
        if (allowed_host == host && g_tls_certificate_is_same(allowed, certificate))
            return true;
    return false;
}

// No DNS names: the common name of the subject, as older certificates carry their host there.
std::vector<std::string> issued_names(GTlsCertificate* certificate) {
    std::vector<std::string> names;
    if (GPtrArray* dns = g_tls_certificate_get_dns_names(certificate)) {
        for (guint i = 0; i < dns->len && names.size() < 16; ++i) {
            auto* bytes = static_cast<GBytes*>(g_ptr_array_index(dns, i));
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            names.emplace_back(data, size);
        }
        g_ptr_array_unref(dns);
    }
    if (GPtrArray* ips = g_tls_certificate_get_ip_addresses(certificate)) {
        for (guint i = 0; i < ips->len && names.size() < 16; ++i) {
            char* text = g_inet_address_to_string(G_INET_ADDRESS(g_ptr_array_index(ips, i)));
            names.emplace_back(text);
            g_free(text);
        }
        g_ptr_array_unref(ips);
    }
    if (names.empty()) {
        char* subject = g_tls_certificate_get_subject_name(certificate);
        if (subject) {
            // "CN=host,O=..." in RFC 4514 form; only the common name names a host.
            const std::string text = subject;
            if (const auto cn = text.find("CN="); cn != std::string::npos)
                names.push_back(text.substr(cn + 3, text.find(',', cn) - (cn + 3)));
            g_free(subject);
        }
    }
    return names;
}

std::optional<std::int64_t> unix_seconds(GDateTime* when) {
    if (!when)
        return std::nullopt;
    const std::int64_t seconds = g_date_time_to_unix(when);
    g_date_time_unref(when);
    return seconds;
}

// One look at the server and at the session, for one document of the start page.
struct Examination {
    GWeakRef view;
    std::string page_url; // the document that asked, fragment and all
    std::string address;
    std::string host;
    int pending = 0;
    GTlsCertificate* certificate = nullptr; // what the server answered with, when refused
    GTlsCertificateFlags errors = GTlsCertificateFlags(0);
    bool cached = false;

    Examination() { g_weak_ref_init(&view, nullptr); }
    ~Examination() {
        g_weak_ref_clear(&view);
        if (certificate)
            g_object_unref(certificate);
    }
    Examination(const Examination&) = delete;
    Examination& operator=(const Examination&) = delete;
};

void finish(std::shared_ptr<Examination> look) {
    if (--look->pending > 0)
        return;
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&look->view));
    if (!view)
        return;
    OfflineCard card;
    if (look->certificate) {
        const CertificateReport report =
            certificate_report(look->certificate, look->errors, look->host);
        card.insecure = certificate_problem_text(report);
        log::debug("card", "the server's certificate is refused: " + card.insecure);
    }
    card.cached = look->cached;
    const char* shown = webkit_web_view_get_uri(view);
    // Only the document that asked, while it is shown, hears the answer.
    const auto next = shown && look->page_url == shown
                          ? offline_card_update(shown, look->address, card)
                          : std::nullopt;
    if (next) {
        log::debug("card", "the card now says what it knows: " + *next);
        GVariantDict args;
        g_variant_dict_init(&args, nullptr);
        g_variant_dict_insert(&args, "next", "s", next->c_str());
        // In place of the card's document, not after it: Back does not lead to the old card.
        webkit_web_view_call_async_javascript_function(view, "location.replace(next);", -1,
                                                       g_variant_dict_end(&args), nullptr, nullptr,
                                                       nullptr, nullptr, nullptr);
    }
    g_object_unref(view);
}

struct Handshake {
    std::shared_ptr<Examination> look;
};

void on_connected(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Handshake> handshake(static_cast<Handshake*>(data));
    GError* error = nullptr;
    GSocketConnection* connection =
        g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, &error);
    if (connection) {
        // Nothing goes over it: the server was only asked who it is.
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        g_object_unref(connection);
    } else {
        log::debug("card", std::string("the server's handshake: ") + error->message);
        g_error_free(error);
    }
    g_object_unref(source);
    finish(std::move(handshake->look));
}

void look_at_server(const std::shared_ptr<Examination>& look, const std::string& host,
                    guint16 port) {
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_tls(client, TRUE);
    g_socket_client_set_timeout(client, 10);
    std::weak_ptr<Examination> weak = look;
    connect<void, GSocketClient*, GSocketClientEvent, GSocketConnectable*, GIOStream*>(
        client, "event",
        [weak, host](GSocketClient*, GSocketClientEvent event, GSocketConnectable*,
                     GIOStream* stream) {
            if (event != G_SOCKET_CLIENT_TLS_HANDSHAKING || !G_IS_TLS_CLIENT_CONNECTION(stream))
                return;
            connect<gboolean, GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags>(
                stream, "accept-certificate",
                [weak, host](GTlsConnection*, GTlsCertificate* certificate,
                             GTlsCertificateFlags errors) -> gboolean {
                    if (is_allowed(certificate, host))
                        return TRUE;
                    if (auto look = weak.lock(); look && !look->certificate) {
                        look->certificate = G_TLS_CERTIFICATE(g_object_ref(certificate));
                        look->errors = errors;
                    }
                    return FALSE;
                });
        });
    ++look->pending;
    GSocketConnectable* where = g_network_address_new(host.c_str(), port);
    g_socket_client_connect_async(client, where, nullptr, on_connected, new Handshake{look});
    g_object_unref(where);
}

// A registration's data is named by its host's registrable domain, or by the host itself.
bool names_host(const char* name, const std::string& host) {
    if (!name)
        return false;
    const std::string_view n = name;
    return host == n ||
           (host.size() > n.size() && host.ends_with(n) && host[host.size() - n.size() - 1] == '.');
}

void look_at_service_workers(const std::shared_ptr<Examination>& look, WebKitWebView* view) {
    WebKitNetworkSession* session = webkit_web_view_get_network_session(view);
    WebKitWebsiteDataManager* data =
        session ? webkit_network_session_get_website_data_manager(session) : nullptr;
    if (!data)
        return;
    ++look->pending;
    webkit_website_data_manager_fetch(
        data, WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer raw) {
            std::unique_ptr<Handshake> pending(static_cast<Handshake*>(raw));
            GError* error = nullptr;
            GList* found = webkit_website_data_manager_fetch_finish(
                WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
            if (error) {
                log::debug("card", std::string("service workers: ") + error->message);
                g_error_free(error);
            }
            for (GList* item = found; item; item = item->next) {
                auto* entry = static_cast<WebKitWebsiteData*>(item->data);
                if (names_host(webkit_website_data_get_name(entry), pending->look->host))
                    pending->look->cached = true;
            }
            g_list_free_full(found, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
            finish(std::move(pending->look));
        },
        new Handshake{look});
}

} // namespace

void allow_certificate_for_host(GTlsCertificate* certificate, const std::string& host) {
    allowed_certificates().emplace_back(host, G_TLS_CERTIFICATE(g_object_ref(certificate)));
}

CertificateReport certificate_report(GTlsCertificate* certificate, GTlsCertificateFlags errors,
                                     const std::string& host) {
    CertificateReport report;
    report.host = host;
    const auto mark = [&](GTlsCertificateFlags flag, CertificateProblem problem) {
        if (errors & flag)
            report.problems |= static_cast<unsigned>(problem);
    };
    mark(G_TLS_CERTIFICATE_UNKNOWN_CA, CertificateProblem::UnknownAuthority);
    mark(G_TLS_CERTIFICATE_BAD_IDENTITY, CertificateProblem::OtherHost);
    mark(G_TLS_CERTIFICATE_NOT_ACTIVATED, CertificateProblem::NotYetValid);
    mark(G_TLS_CERTIFICATE_EXPIRED, CertificateProblem::Expired);
    mark(G_TLS_CERTIFICATE_REVOKED, CertificateProblem::Revoked);
    mark(G_TLS_CERTIFICATE_INSECURE, CertificateProblem::Insecure);
    mark(G_TLS_CERTIFICATE_GENERIC_ERROR, CertificateProblem::Other);
    if (report.problems == 0)
        report.problems = static_cast<unsigned>(CertificateProblem::Other);
    if (certificate) {
        report.issued_for = issued_names(certificate);
        report.valid_from = unix_seconds(g_tls_certificate_get_not_valid_before(certificate));
        report.valid_until = unix_seconds(g_tls_certificate_get_not_valid_after(certificate));
    }
    return report;
}

void examine_unreachable(WebKitWebView* view, const std::string& address) {
    BackendHost* host = page_host(view);
    const char* shown = webkit_web_view_get_uri(view);
    // Only the web application's own servers are looked at: the page names the address.
    if (!host || !shown || is_embedded_page(address) || !host->is_application_page(address))
        return;
    GUri* parsed = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed)
        return;
    auto look = std::make_shared<Examination>();
    g_weak_ref_set(&look->view, view);
    look->page_url = shown;
    look->address = address;
    look->host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    const bool tls = g_strcmp0(g_uri_get_scheme(parsed), "https") == 0;
    const int port = g_uri_get_port(parsed);
    g_uri_unref(parsed);
    if (look->host.empty())
        return;
    // Held while both looks run, so that the first to finish does not answer alone.
    ++look->pending;
    if (tls)
        look_at_server(look, look->host, port > 0 ? static_cast<guint16>(port) : 443);
    look_at_service_workers(look, view);
    finish(std::move(look));
}

} // namespace velto::kiln::gtk
