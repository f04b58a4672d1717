// The pages' script messages: the handlers of a window's pop-ups, and a message's way to its
// handler and the answer's way back to the page, from any thread.

#include "kiln/gtk/gtk_backend_class.h"

#include "base/log.h"
#include "kiln/gtk/gtk_page.h"
#include "kiln/gtk/signal.h"

#include <jsc/jsc.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>
#include <vector>

namespace velto::kiln::gtk {

// Registers each of the program's handlers on `content` under its name plus a suffix made from
// `label`, so that views sharing one manager are told apart by handler name. The function returned
// undoes this and gives up a reference to `content`, so the caller must run it exactly once.
std::function<void()> GtkBackend::bind_popup_messages(WebKitUserContentManager* content,
                                                      const std::string& label) {
    struct Bound {
        std::string name;
        std::string world; // empty: the page world
        gulong signal = 0;
    };
    std::vector<Bound> bound;
    const std::string suffix = handler_suffix(label);
    for (const auto& handler : script_message_handlers()) {
        Bound b{handler->name + suffix, handler->world.is_page() ? "" : handler->world.name, 0};
        // A refused registration never enters `bound`, so the clean-up only touches handlers that
        // were registered here.
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(
                content, b.name.c_str(), b.world.empty() ? nullptr : b.world.c_str())) {
            // The pop-up's relay finds no handler of its own and stays silent.
            log::debug("gtk", "no message handler " + b.name + " for " + label);
            continue;
        }
        const std::string signal = "script-message-with-reply-received::" + b.name;
        b.signal =
            connect<gboolean, WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*>(
                content, signal.c_str(),
                [token = m_token, label,
                 handler = handler.get()](WebKitUserContentManager*, JSCValue* value,
                                          WebKitScriptMessageReply* reply) -> gboolean {
                    // The token is asked at each message, because the page can still post once the
                    // backend is gone.
                    if (!token->backend)
                        return FALSE;
                    token->backend->on_script_message(label, handler, value, reply);
                    return TRUE;
                },
                [](WebKitUserContentManager*, JSCValue*,
                   WebKitScriptMessageReply* reply) -> gboolean {
                    webkit_script_message_reply_return_error_message(reply, "internal error");
                    return TRUE;
                });
        bound.push_back(std::move(b));
    }
    // The clean-up holds a bare pointer, so this reference keeps the manager alive until then. It
    // is taken even when nothing was bound, to match the unref there.
    g_object_ref(content);
    return [content, bound = std::move(bound)] {
        for (const auto& b : bound) {
            g_signal_handler_disconnect(content, b.signal);
            webkit_user_content_manager_unregister_script_message_handler(
                content, b.name.c_str(), b.world.empty() ? nullptr : b.world.c_str());
        }
        g_object_unref(content);
    };
}

// Turns the page's value into text and passes it on with a responder, which the handler may call
// before it returns or later.
void GtkBackend::on_script_message(const std::string& label,
                                   const ScriptMessageHandlerEntry* handler, JSCValue* value,
                                   WebKitScriptMessageReply* reply) {
    std::string message;
    // A string goes through as it is and anything else as JSON: "1" and the number 1 both arrive
    // as 1, an object as {"a":1}.
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        message = text ? text : "";
        g_free(text);
    } else {
        char* json = jsc_value_to_json(value, 0);
        message = json ? json : "null";
        g_free(json);
    }
    JSCContext* context = jsc_value_get_context(value);
    struct Pending {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
    };
    // The signal lends the reply and the context only while it runs; these references let the
    // answer come afterwards.
    auto* pending =
        new Pending{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
    // Shared by the responder and each delivery under way; the last one to go releases both
    // references.
    auto pending_holder = std::shared_ptr<Pending>(pending, [](Pending* p) {
        webkit_script_message_reply_unref(p->reply);
        g_object_unref(p->context);
        delete p;
    });
    Responder responder([pending_holder](Responder::Answer answer) {
        // Answers may come from any thread; WebKit must be called on the main one.
        struct Delivery {
            std::shared_ptr<Pending> pending;
            Responder::Answer answer;
        };
        // On the heap because a delivery from another thread is queued and outlives this call. On
        // the main thread it normally runs at once, inside the responder's call.
        auto* delivery = new Delivery{pending_holder, std::move(answer)};
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* d = static_cast<Delivery*>(data);
                // A rejection makes the page's promise fail with its message; JSON is rebuilt as a
                // value in the page's own context and fulfils it.
                if (auto* rejection = std::get_if<Responder::Rejection>(&d->answer)) {
                    webkit_script_message_reply_return_error_message(d->pending->reply,
                                                                     rejection->message.c_str());
                } else {
                    std::string json = std::get<nlohmann::json>(d->answer).dump();
                    JSCValue* result = jsc_value_new_from_json(d->pending->context, json.c_str());
                    webkit_script_message_reply_return_value(d->pending->reply, result);
                    g_object_unref(result);
                }
                // Asking to be run again would answer the same reply twice.
                return G_SOURCE_REMOVE;
            },
            delivery, [](gpointer data) { delete static_cast<Delivery*>(data); });
    });
    handler->handler(label, message, std::move(responder));
}

} // namespace velto::kiln::gtk
