#pragma once
// The script texts of the command bridge. They are constants of the build: nothing here is ever
// assembled from run-time data, so no page value can turn into script text.
//
// Two worlds take part in every call:
//  - the page world, where page_interface_scripts() publish the one global object `__VELTO__`
//    whose members group the granted commands by service;
//  - an isolated script world (kRelayWorld), where relay_script() is the only code that can reach
//    the native message handler (kMessageHandler). Page script cannot see that world's globals, so
//    the frame address the relay reads there is the frame's own, whatever the page has changed.
// The two exchange strings through DOM events on the frame's window (the event names below).

#include <span>
#include <string_view>

namespace velto::kiln::bridge {

inline constexpr std::string_view kRelayWorld = "velto-bridge";
inline constexpr std::string_view kMessageHandler = "velto";
inline constexpr std::string_view kCallEvent = "velto:bridge-call";
inline constexpr std::string_view kReplyEvent = "velto:bridge-reply";
inline constexpr std::string_view kPushEvent = "velto:bridge-push";

// Largest call message, in UTF-16 code units on the script side and bytes on the native side.
inline constexpr std::size_t kMaxMessageBytes = 1024 * 1024;

// Injected at document start into every frame, in the isolated world.
[[nodiscard]] std::string_view relay_script();

// Injected at document start into every frame, in the page world, in this order: the core
// interface (creates `__VELTO__`), then one script per service (deep links, opener, updater), each
// of which does nothing when the global object is missing. The dialog service adds its own.
struct PageScript {
    std::string_view name;
    std::string_view source;
};
[[nodiscard]] std::span<const PageScript> page_interface_scripts();

// The dialog interface, with the page's alert and confirm replaced; the dialog plugin injects it.
[[nodiscard]] std::string_view dialog_interface_script();

// Body run in the isolated world of a main frame to hand a pushed message (JSON text in the
// argument `message`) to the page's interface.
[[nodiscard]] std::string_view relay_push_function_body();

} // namespace velto::kiln::bridge
