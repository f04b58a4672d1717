#pragma once
// The script texts of the command bridge. They are the files bridge_relay.js and
// bridge_interface.js beside this header, compiled in by tools/embed_assets: nothing here is ever
// assembled from run-time data, so no page value can turn into script text.
//
// Two worlds take part in every call:
//  - the page world, where core_interface_script() publishes the one global object `__VELTO__`
//    whose members group the granted commands by service (each service's own page script, given
//    through Plugin::page_scripts, adds its member);
//  - an isolated script world (kRelayWorld), where relay_script() is the only code that can reach
//    the native message handler (kMessageHandler). Page script cannot see that world's globals, so
//    the frame address the relay reads there is the frame's own, whatever the page has changed.
// The two exchange strings through DOM events on the frame's window (the event names below).
// Native code never writes into a page: each relay keeps a request pending for its own document,
// which native code answers with what is queued for that document (see bridge::Hub).

#include <cstddef>
#include <string_view>

namespace velto::kiln::bridge {

inline constexpr std::string_view kRelayWorld = "velto-bridge";
inline constexpr std::string_view kMessageHandler = "velto";
// Before its first message the relay asks, from its own world, the content origin at this path
// which handler is its window's: kMessageHandler followed by the answer. The backend answers for
// the web view that asked, which is the only thing that tells two windows apart where a pop-up
// shares its opener's message handlers (WebKitGTK gives a pop-up the opener's content manager).
// A relay that gets no answer posts nothing.
inline constexpr std::string_view kHandlerQueryPath = "/.kiln/message-handler";
inline constexpr std::string_view kCallEvent = "velto:bridge-call";
inline constexpr std::string_view kReplyEvent = "velto:bridge-reply";
inline constexpr std::string_view kPushEvent = "velto:bridge-push";

// Largest call message, in UTF-16 code units on the script side and bytes on the native side.
inline constexpr std::size_t kMaxMessageBytes = 1024 * 1024;

// Injected at document start into every frame, in the isolated world.
[[nodiscard]] std::string_view relay_script();

// Injected at document start into every frame, in the page world, before the services' scripts:
// creates `__VELTO__` with the shell's own members. A service script does nothing when the global
// object is missing.
[[nodiscard]] std::string_view core_interface_script();

} // namespace velto::kiln::bridge
