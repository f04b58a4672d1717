#include "base/main_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace velto {

namespace {
std::atomic<std::thread::id> g_main_thread{};
}

void mark_main_thread() {
    g_main_thread.store(std::this_thread::get_id());
}

bool is_main_thread() {
    auto id = g_main_thread.load();
    // Before the shell has marked a thread, nothing can be off it yet.
    return id == std::thread::id{} || id == std::this_thread::get_id();
}

void main_thread_violation(const std::source_location& where) {
    std::fprintf(stderr, "%s:%u: %s called off the main thread\n", where.file_name(),
                 static_cast<unsigned>(where.line()), where.function_name());
    std::abort();
}

} // namespace velto
