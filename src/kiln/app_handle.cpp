/*
 * Carries out the requests that program code makes on a weakly held AppCore. A request first locks
 * the weak pointer, and does nothing or answers an error, false or null when the application is
 * gone. From there it takes one of three routes: posted to the main thread and forgotten, posted
 * and waited for through call_on_main(), or made directly on the core for plugin state, settings,
 * policy and the worker pool. Posted closures lock the weak pointer again when they run, because a
 * closure that owned the core while sitting in the core's own queue would keep it alive in a
 * cycle.
 */
#include "kiln/app_handle.h"

#include "base/main_thread.h"
#include "kiln/app_core.h"

#include <chrono>
#include <future>
#include <thread>

namespace velto::kiln {

namespace {

using BackendOp = std::function<void(Backend&, const std::string&)>;

// Fire and forget: the closure holds the core weakly, so a request that outlives the application
// does nothing.
void post_window_op(const std::weak_ptr<AppCore>& weak, const std::string& label, BackendOp op) {
    // The strong reference keeps the core, with its queue and mutex, alive for the length of the
    // post() call; the closure itself takes only the weak one.
    auto core = weak.lock();
    if (!core)
        return;
    core->post([weak, label, op = std::move(op)] {
        if (auto c = weak.lock())
            op(c->backend(), label);
    });
}

Error loop_gone() {
    return Error(ErrorKind::Unsupported, "the event loop has ended");
}

// Runs fn on the main thread and waits for its answer. The core is released before waiting, so a
// worker never ends up as the last owner of the application, and a closure dropped because the
// loop ended wakes the waiter through its broken promise.
template<typename T>
Result<T> call_on_main(const std::weak_ptr<AppCore>& weak, std::function<Result<T>(AppCore&)> fn) {
    auto core = weak.lock();
    if (!core)
        return std::unexpected(loop_gone());
    if (is_main_thread()) {
        // Same queue check as post(): after the loop has ended nothing reaches the backend.
        bool ran = false;
        // Starts as the error, so it is already the right answer when post() refuses because the
        // queue is closed. If post() accepts, it runs the closure before it returns, which is why
        // capturing locals by reference is sound here.
        Result<T> answer = std::unexpected(loop_gone());
        core->post([&] {
            ran = true;
            answer = fn(*core);
        });
        (void)ran;
        return answer;
    }
    // Shared because std::function needs a copyable closure and std::promise can only be moved.
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    bool posted = core->post([weak, promise, fn = std::move(fn)] {
        auto c = weak.lock();
        // The core may have gone between posting and running, so the waiter gets the loop_gone()
        // error in that case instead of fn's answer.
        promise->set_value(c ? fn(*c) : Result<T>(std::unexpected(loop_gone())));
    });
    core.reset();
    if (!posted)
        return std::unexpected(loop_gone());
    try {
        return future.get();
    } catch (const std::future_error&) {
        return std::unexpected(loop_gone());
    }
}

} // namespace

// As in the other window requests below, the backend's result is dropped: a caller cannot learn
// here whether the label still named a window.
void Window::show() const {
    post_window_op(m_core, m_label, [](Backend& b, const std::string& l) { (void)b.show(l); });
}

void Window::unminimize() const {
    post_window_op(m_core, m_label,
                   [](Backend& b, const std::string& l) { (void)b.unminimize(l); });
}

void Window::set_focus() const {
    post_window_op(m_core, m_label, [](Backend& b, const std::string& l) { (void)b.set_focus(l); });
}

void Window::bring_forward() const {
    post_window_op(m_core, m_label,
                   [](Backend& b, const std::string& l) { (void)b.bring_forward(l); });
}

void Window::navigate(std::string url) const {
    post_window_op(m_core, m_label, [url = std::move(url)](Backend& b, const std::string& l) {
        (void)b.navigate(l, url);
    });
}

void Window::eval(std::string script) const {
    post_window_op(m_core, m_label, [script = std::move(script)](Backend& b, const std::string& l) {
        (void)b.eval(l, script);
    });
}

void Window::go_back() const {
    post_window_op(m_core, m_label, [](Backend& b, const std::string& l) { (void)b.go_back(l); });
}

void Window::go_forward() const {
    post_window_op(m_core, m_label,
                   [](Backend& b, const std::string& l) { (void)b.go_forward(l); });
}

void Window::close() const {
    post_window_op(m_core, m_label, [](Backend& b, const std::string& l) { (void)b.close(l); });
}

// Waits for the main thread when called from another one, so the caller must not hold a lock that
// main-thread work needs in order to go on. The same holds for state() and set_menu().
Result<std::string> Window::url() const {
    return call_on_main<std::string>(
        m_core, [label = m_label](AppCore& core) { return core.backend().url(label); });
}

Result<WindowState> Window::state() const {
    return call_on_main<WindowState>(
        m_core, [label = m_label](AppCore& core) { return core.backend().state(label); });
}

// Reads the core's locked label set, so it needs no trip to the main thread. The result is a
// snapshot: the Window stores just the label, and the window may be gone by the time a request on
// it runs.
std::optional<Window> AppHandle::get_window(const std::string& label) const {
    auto core = m_core.lock();
    if (!core || !core->has_window(label))
        return std::nullopt;
    return Window(m_core, label);
}

Result<void> AppHandle::set_menu(Menu menu) const {
    return call_on_main<void>(
        m_core, [menu = std::move(menu)](AppCore& core) { return core.backend().set_menu(menu); });
}

void AppHandle::on_menu_event(std::function<void(AppHandle, const std::string&)> listener) const {
    if (auto core = m_core.lock()) {
        // Mutable so that the listener can be moved out of the closure, which is fine because a
        // posted closure runs at most once.
        core->post([weak = m_core, listener = std::move(listener)]() mutable {
            if (auto c = weak.lock())
                c->add_menu_listener(std::move(listener));
        });
    }
}

void AppHandle::emit(std::string event, nlohmann::json payload) const {
    if (auto core = m_core.lock()) {
        core->post([weak = m_core, event = std::move(event), payload = std::move(payload)] {
            if (auto c = weak.lock())
                c->emit(event, payload);
        });
    }
}

// From a worker the listener takes effect only when the main thread reaches the closure. A
// listen() followed by an emit() on the same worker still works, because the queue keeps their
// order.
void AppHandle::listen(std::string event,
                       std::function<void(AppHandle, const nlohmann::json&)> listener) const {
    if (auto core = m_core.lock()) {
        core->post(
            [weak = m_core, event = std::move(event), listener = std::move(listener)]() mutable {
                if (auto c = weak.lock())
                    c->listen(std::move(event), std::move(listener));
            });
    }
}

void AppHandle::set_event_sink(EventSink sink) const {
    if (auto core = m_core.lock()) {
        core->post([weak = m_core, sink = std::move(sink)]() mutable {
            if (auto c = weak.lock())
                c->set_event_sink(std::move(sink));
        });
    }
}

// Goes straight to the core's own locked map, so the object can be found from other threads as
// soon as this returns, without waiting for a drain.
void AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> state) const {
    if (auto core = m_core.lock())
        core->manage(type, std::move(state));
}

std::shared_ptr<void> AppHandle::state_erased(std::type_index type) const {
    auto core = m_core.lock();
    return core ? core->state(type) : nullptr;
}

void AppHandle::restart() const {
    auto core = m_core.lock();
    if (!core)
        return;
    // Set before the quit is posted: on the main thread post() runs the closure at once, so the
    // flag has to be in place by the time quit() is called.
    core->request_restart();
    bool posted = core->post([weak = m_core] {
        if (auto c = weak.lock())
            c->backend().quit(restart_exit_code);
    });
    // The main thread must go back to the event loop for the quit to take effect, so it cannot
    // sleep below as a worker does.
    if (is_main_thread())
        return;
    if (!posted) {
        // The event loop is gone, and with it whoever would have restarted: do it here.
        core->run_exit_hooks();
        // Comes after the exit hooks because a successful exec replaces the process and nothing
        // after it would run. It returns only on failure, and then so does restart().
        core->exec_restart();
        return;
    }
    // Given up before the endless sleep, so that this thread does not keep the application alive
    // while the main thread takes it down.
    core.reset();
    // The main thread ends the loop, runs the exit hooks and replaces the process; this thread
    // must not run on into code that assumes the old installation.
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(24));
}

void AppHandle::exit(int code) const {
    if (auto core = m_core.lock()) {
        core->post([weak = m_core, code] {
            if (auto c = weak.lock())
                c->backend().quit(code);
        });
    }
}

// Does not pass through the main-thread queue. When the application is gone the task is dropped
// and the caller is not told.
void AppHandle::spawn(std::function<void()> task) const {
    if (auto core = m_core.lock())
        core->pool().spawn(std::move(task));
}

// True means that post() accepted the closure, not that fn has run: from a worker it may still be
// waiting, and it is dropped if the loop ends first. The same goes for run_on_main().
bool AppHandle::with_backend(std::function<void(Backend&)> fn) const {
    auto core = m_core.lock();
    if (!core)
        return false;
    return core->post([weak = m_core, fn = std::move(fn)] {
        if (auto c = weak.lock())
            fn(c->backend());
    });
}

bool AppHandle::run_on_main(std::function<void()> fn) const {
    auto core = m_core.lock();
    if (!core)
        return false;
    return core->post([weak = m_core, fn = std::move(fn)] {
        if (weak.lock())
            fn();
    });
}

// The returned pointer aims at the settings but shares ownership of the whole AppCore, so they
// cannot disappear while in use. Holding it for long keeps the application object alive too;
// policy() works the same way.
std::shared_ptr<const ShellSettings> AppHandle::settings() const {
    auto core = m_core.lock();
    return core ? std::shared_ptr<const ShellSettings>(core, &core->settings()) : nullptr;
}

std::shared_ptr<const AccessPolicy> AppHandle::policy() const {
    auto core = m_core.lock();
    return core ? std::shared_ptr<const AccessPolicy>(core, &core->policy()) : nullptr;
}

} // namespace velto::kiln
