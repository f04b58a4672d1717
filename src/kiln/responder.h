#pragma once
// Responder: the one answer to a command call from a page.
//
// A handler receives a Responder by value and answers exactly once, from any thread, at any later
// time: resolve(value) fulfils the page's promise, reject(text) rejects it with an Error whose
// message is exactly that text. Copies share one answer slot; later answers are ignored. If the
// last copy goes away unanswered the call is rejected with "command was dropped without an answer",
// so a forgotten path in a handler never leaves the page's promise pending forever.

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace velto::kiln {

class Responder {
public:
    // The sink receives the answer exactly once, on the thread that answers.
    struct Rejection {
        std::string message;
    };
    using Answer = std::variant<nlohmann::json, Rejection>;
    using Sink = std::function<void(Answer)>;

    explicit Responder(Sink sink);

    void resolve(nlohmann::json value) const;
    void reject(std::string message) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace velto::kiln
