#pragma once
// The single-instance service as a window-shell plugin, named "single-instance" and registered
// first, so that its initialiser decides before any other service starts.
//
// The decision itself is usually taken earlier, by the launcher, before any user-interface library
// is loaded; the launcher hands it over with adopt_launch_decision() and the initialiser then only
// starts the listener. Without an adopted decision the initialiser decides itself and ends a
// handed-over launch with exit status 0.
//
// Every hand-over received runs the program's callback on the listener's worker thread, then
// the observers registered with HandOvers (the deep-link service forwards URLs from there).

#include "kiln/app_handle.h"
#include "kiln/plugin.h"
#include "kiln/plugins/single_instance/protocol.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace velto::kiln::single_instance {

using ProgramCallback = std::function<void(kiln::AppHandle, const std::vector<std::string>& args,
                                           const std::string& working_directory)>;

// Observers of hand-overs, reachable as app.state<HandOvers>() once the plugin has initialised.
class HandOvers {
public:
    using Observer = std::function<void(const Message&)>;
    void subscribe(Observer observer);
    void notify(const Message& message) const;

private:
    mutable std::mutex m_mutex;
    std::vector<Observer> m_observers;
};

// The launcher's decision: RunningInstance with the listening descriptor, or Unprotected.
// Call once, before the application is built.
void adopt_launch_decision(Decision decision);

[[nodiscard]] kiln::Plugin plugin(ProgramCallback callback);

} // namespace velto::kiln::single_instance
