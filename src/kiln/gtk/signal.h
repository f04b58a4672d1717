#pragma once
// The one way this backend connects to a GLib signal: a std::function that GLib owns (freed by
// the closure's destroy notify) and one catch, so that no exception ever crosses back into C.
// `Args` are the signal's parameters as GLib passes them, the emitting instance first; the
// user-data pointer is the helper's own. Main thread only.
//
//   connect<void, GtkWidget*>(widget, "realize", [entry](GtkWidget* w) { ... });

#include "base/log.h"

#include <glib-object.h>

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace velto::kiln::gtk {

template<typename Ret, typename... Args> struct SignalSlot {
    std::function<Ret(Args...)> handler;
    // Answers the signal when the handler threw; for void signals it is not called.
    std::function<Ret(Args...)> on_error;

    static Ret invoke(Args... args, gpointer data) {
        auto* slot = static_cast<SignalSlot*>(data);
        try {
            return slot->handler(args...);
        } catch (const std::exception& e) {
            log::debug("gtk", e.what());
        } catch (...) {
            log::debug("gtk", "a signal handler threw");
        }
        if constexpr (!std::is_void_v<Ret>) {
            if (slot->on_error)
                return slot->on_error(args...);
            return Ret{};
        }
    }
    static void destroy(gpointer data, GClosure*) { delete static_cast<SignalSlot*>(data); }
};

// The handler types are not deduced: the signal's signature is spelt out at each connection.
template<typename Ret, typename... Args>
gulong connect(gpointer instance, const char* signal,
               std::type_identity_t<std::function<Ret(Args...)>> handler,
               std::type_identity_t<std::function<Ret(Args...)>> on_error = {}) {
    using Slot = SignalSlot<Ret, Args...>;
    auto* slot = new Slot{std::move(handler), std::move(on_error)};
    return g_signal_connect_data(instance, signal, G_CALLBACK(&Slot::invoke), slot, &Slot::destroy,
                                 GConnectFlags(0));
}

} // namespace velto::kiln::gtk
