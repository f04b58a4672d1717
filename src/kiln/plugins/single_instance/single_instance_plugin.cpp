/*
 * Builds the plugin that turns a start-up decision into a running listener, or ends the process
 * when the message went to another instance. The initialiser takes the launcher's decision from a
 * mutex-guarded process-wide slot, or calls decide() itself when the slot is empty. If this launch
 * owns the socket, a spawned worker serves it and passes each message to the program callback,
 * then to the HandOvers observers. The exit hook unlinks the path only when the initialiser has
 * recorded ownership.
 */
#include "kiln/plugins/single_instance/single_instance_plugin.h"
#include "kiln/shell_settings.h"

#include "base/log.h"
#include "base/process.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace velto::kiln::single_instance {

namespace {

std::mutex g_adopted_mutex;
std::optional<Decision> g_adopted;

std::optional<Decision> take_adopted() {
    std::lock_guard lock(g_adopted_mutex);
    auto decision = std::move(g_adopted);
    // Moving out of an optional leaves it engaged with a moved-from value, so the reset is what
    // makes a second take come back empty.
    g_adopted.reset();
    return decision;
}

// This process's own arguments, for a launch that decides inside the plugin.
std::string own_message() {
    std::vector<std::string> arguments = own_arguments();
    std::string cwd;
    // getcwd allocates the buffer itself, hence the free; on failure the directory stays empty.
    if (char* path = ::getcwd(nullptr, 0)) {
        cwd = path;
        std::free(path);
    }
    return encode_message(cwd, arguments);
}

} // namespace

void HandOvers::subscribe(Observer observer) {
    std::lock_guard lock(m_mutex);
    m_observers.push_back(std::move(observer));
}

void HandOvers::notify(const Message& message) const {
    // Observers run on a copy, outside the lock, so one may call subscribe() without deadlock; a
    // new observer first sees the next message.
    std::vector<Observer> observers;
    {
        std::lock_guard lock(m_mutex);
        observers = m_observers;
    }
    for (const auto& observer : observers)
        observer(message);
}

void adopt_launch_decision(Decision decision) {
    std::lock_guard lock(g_adopted_mutex);
    g_adopted = std::move(decision);
}

kiln::Plugin plugin(ProgramCallback callback) {
    kiln::Plugin p;
    p.name = "single-instance";
    // The socket is named after the program's identifier, known once the application is built.
    auto path = std::make_shared<std::string>();
    // Shared by both hooks: set in the initialiser, read at exit.
    auto owns_socket = std::make_shared<bool>(false);

    p.initialize = [callback, path, owns_socket](kiln::AppHandle app,
                                                 const nlohmann::json*) -> Result<void> {
        auto hand_overs = std::make_shared<HandOvers>();
        app.manage(hand_overs);
        const auto settings = app.settings();
        if (!settings)
            return make_error("the application has ended");
        *path = socket_path(settings->identity.identifier);

        // The launcher has already said why a decision it hands over is unprotected.
        auto decision = take_adopted();
        const bool adopted = decision.has_value();
        if (!decision)
            decision = decide(*path, own_message);
        if (decision->role == Role::HandedOver) {
            // _Exit skips exit handlers and does not flush stdio, so buffered output is written
            // here first.
            std::fflush(nullptr);
            std::_Exit(0);
        }
        if (decision->role != Role::RunningInstance || !decision->listener) {
            // Neither hands over nor listens: a later launch opens a second window.
            if (!adopted)
                log::warn("single-instance",
                          "running without single-instance protection: " + decision->reason);
            else if (decision->role == Role::RunningInstance)
                log::warn("single-instance", "running without single-instance protection: the "
                                             "launcher handed over no listening socket");
            return {};
        }

        *owns_socket = true;
        auto listener = std::make_shared<UniqueFd>(std::move(decision->listener));
        app.spawn([app, callback, hand_overs, listener] {
            // serve() never returns, so the by-reference captures stay valid for each message.
            serve(listener->get(), [&](Message message) {
                if (callback)
                    callback(app, message.arguments, message.working_directory);
                hand_overs->notify(message);
            });
        });
        return {};
    };
    p.on_exit = [path, owns_socket](kiln::AppHandle) {
        if (*owns_socket)
            ::unlink(path->c_str());
    };
    return p;
}

} // namespace velto::kiln::single_instance
