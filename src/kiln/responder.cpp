/*
 * Delivers the first answer to the sink and drops later ones: whoever flips the shared atomic flag
 * first calls the sink, and the shared state's destructor uses the same flag for its rejection.
 */
#include "kiln/responder.h"

#include <atomic>

namespace velto::kiln {

struct Responder::State {
    explicit State(Sink s) : sink(std::move(s)) {}
    ~State() {
        if (!answered.exchange(true) && sink)
            sink(Rejection{"command was dropped without an answer"});
    }
    Sink sink;
    std::atomic<bool> answered{false};
};

Responder::Responder(Sink sink) : m_state(std::make_shared<State>(std::move(sink))) {}

void Responder::resolve(nlohmann::json value) const {
    // The index picks the JSON alternative explicitly.
    if (!m_state->answered.exchange(true) && m_state->sink)
        m_state->sink(Answer(std::in_place_index<0>, std::move(value)));
}

void Responder::reject(std::string message) const {
    if (!m_state->answered.exchange(true) && m_state->sink)
        m_state->sink(Rejection{std::move(message)});
}

} // namespace velto::kiln
