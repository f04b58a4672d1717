#pragma once
// Thread affinity checks. The window shell marks its main thread once, before the event loop
// starts; code that must only run there calls assert_main_thread(), which costs nothing in
// release builds and aborts with the caller's location in debug builds.

#include <source_location>

namespace velto {

void mark_main_thread();
[[nodiscard]] bool is_main_thread();

[[noreturn]] void main_thread_violation(const std::source_location& where);

inline void assert_main_thread(
    [[maybe_unused]] const std::source_location& where = std::source_location::current()) {
#ifndef NDEBUG
    if (!is_main_thread())
        main_thread_violation(where);
#endif
}

} // namespace velto
