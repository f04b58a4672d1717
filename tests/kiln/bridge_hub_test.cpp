// The Hub alone: what each document registered, and what reaches it through its pending request.

#include "kiln/bridge.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velto::kiln::bridge {
namespace {

// One pending request of a relay: what its reply was, once it has one.
struct Pending {
    std::shared_ptr<std::optional<Responder::Answer>> answer =
        std::make_shared<std::optional<Responder::Answer>>();
    Responder responder{[slot = answer](Responder::Answer a) { *slot = std::move(a); }};

    [[nodiscard]] bool answered() const { return answer->has_value(); }
    // The messages of a resolved reply; fails the test for a rejection or no reply.
    [[nodiscard]] nlohmann::json messages() const {
        if (!answered()) {
            ADD_FAILURE() << "no reply";
            return nullptr;
        }
        if (auto* value = std::get_if<nlohmann::json>(&**answer))
            return *value;
        ADD_FAILURE() << "rejected: " << std::get<Responder::Rejection>(**answer).message;
        return nullptr;
    }
    [[nodiscard]] bool rejected() const {
        return answered() && std::holds_alternative<Responder::Rejection>(**answer);
    }
};

nlohmann::json event_message(const std::string& event, nlohmann::json payload,
                             std::vector<std::uint64_t> handlers) {
    return {{"kind", "event"},
            {"event", event},
            {"payload", std::move(payload)},
            {"handlers", std::move(handlers)}};
}

class HubTest : public ::testing::Test {
protected:
    // The web application at the top of the window, and a frame of another origin in the same
    // window, and the web application in a second window.
    const DocumentRef top{"top-document", "main", "https://app.velto.io"};
    const DocumentRef framed{"framed-document", "main", "https://elsewhere.example"};
    const DocumentRef second{"second-window-document", "second", "https://app.velto.io"};

    Pending wait(const DocumentRef& document) {
        Pending pending;
        hub->wait(document.id, pending.responder);
        return pending;
    }

    std::shared_ptr<Hub> hub = std::make_shared<Hub>(AppHandle{});
};

TEST_F(HubTest, AnEventReachesOnlyTheDocumentsThatListenForIt) {
    hub->listen(top, "deep-link://new-url", 7);
    hub->listen(framed, "other", 3);
    hub->listen(second, "deep-link://new-url", 9);
    auto at_top = wait(top);
    auto in_frame = wait(framed);
    auto in_second = wait(second);

    hub->deliver("deep-link://new-url", {"velto://auth/callback?code=1"});
    EXPECT_EQ(at_top.messages(),
              nlohmann::json::array(
                  {event_message("deep-link://new-url", {"velto://auth/callback?code=1"}, {7})}));
    EXPECT_FALSE(in_frame.answered()) << "a document in the same window that did not listen";
    EXPECT_EQ(in_second.messages(),
              nlohmann::json::array(
                  {event_message("deep-link://new-url", {"velto://auth/callback?code=1"}, {9})}));

    // A target names a window; the documents of other windows get nothing.
    auto again = wait(top);
    auto second_again = wait(second);
    hub->deliver("deep-link://new-url", 2, "second");
    EXPECT_FALSE(again.answered());
    EXPECT_EQ(second_again.messages()[0]["payload"], 2);
    EXPECT_FALSE(in_frame.answered());
}

TEST_F(HubTest, DeliveryWaitsForTheDocumentToAskAndKeepsOrder) {
    hub->listen(top, "a", 1);
    hub->listen(top, "b", 2);
    hub->deliver("a", 1);
    hub->deliver("b", 2);
    hub->deliver("a", 3);

    // Queued before any request: the first one takes everything, in order.
    auto first = wait(top);
    auto messages = first.messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], event_message("a", 1, {1}));
    EXPECT_EQ(messages[1], event_message("b", 2, {2}));
    EXPECT_EQ(messages[2], event_message("a", 3, {1}));

    // Nothing queued: the request is held, and a newer one replaces it with an empty answer.
    auto held = wait(top);
    EXPECT_FALSE(held.answered());
    auto newer = wait(top);
    EXPECT_EQ(held.messages(), nlohmann::json::array());
    EXPECT_FALSE(newer.answered());
    hub->deliver("b", 4);
    EXPECT_EQ(newer.messages(), nlohmann::json::array({event_message("b", 4, {2})}));
}

TEST_F(HubTest, ListenersGoAwayByEventIdOrByHandler) {
    const auto kept = hub->listen(top, "e", 1);
    const auto dropped = hub->listen(top, "e", 2);
    hub->listen(top, "e", 3);
    hub->unlisten(top.id, "other-event", kept); // the id must belong to the event named
    hub->unlisten(top.id, "e", dropped);
    hub->remove_handler(top.id, "e", 3);
    hub->unlisten(framed.id, "e", kept); // another document cannot remove it
    EXPECT_EQ(hub->listener_count(top.id), 1u);

    auto pending = wait(top);
    hub->deliver("e", nullptr);
    EXPECT_EQ(pending.messages(), nlohmann::json::array({event_message("e", nullptr, {1})}));
}

TEST_F(HubTest, AHiddenDocumentGetsNothingUntilItRegistersAgain) {
    hub->listen(top, "deep-link://new-url", 7);
    hub->deliver("deep-link://new-url", "queued before it left");
    auto pending = wait(top);
    auto parked = wait(top); // replaces `pending`; held at the moment the document leaves
    ASSERT_TRUE(pending.answered());

    hub->gone(top.id);
    EXPECT_EQ(parked.messages(), nlohmann::json::array());
    EXPECT_EQ(hub->listener_count(top.id), 0u);
    EXPECT_EQ(hub->document_count(), 0u);

    // While hidden: nothing is kept for it, and a request finds nothing registered.
    hub->deliver("deep-link://new-url", "while hidden");
    EXPECT_TRUE(wait(top).rejected());

    // Restored: it registers again (same id) and receives what comes from then on only.
    hub->listen(top, "deep-link://new-url", 8);
    auto restored = wait(top);
    EXPECT_FALSE(restored.answered());
    hub->deliver("deep-link://new-url", "after");
    EXPECT_EQ(restored.messages(),
              nlohmann::json::array({event_message("deep-link://new-url", "after", {8})}));
}

TEST_F(HubTest, ADocumentShownAtTheTopReplacesEveryOtherDocumentOfItsWindow) {
    hub->listen(top, "e", 1);
    hub->listen(framed, "e", 2);
    hub->listen(second, "e", 3);
    auto parked = wait(top);

    // A page of another origin takes the window, or comes back into it from the cache; the
    // documents before it may never have said goodbye.
    hub->shown_at_top(DocumentRef{"next-top", "main", "http://elsewhere.example"});
    EXPECT_EQ(parked.messages(), nlohmann::json::array());
    EXPECT_EQ(hub->listener_count(top.id), 0u);
    EXPECT_EQ(hub->listener_count(framed.id), 0u);
    EXPECT_EQ(hub->listener_count(second.id), 1u) << "another window";
    auto in_second = wait(second);
    hub->deliver("e", nullptr);
    EXPECT_TRUE(in_second.answered());

    // A document keeps what it registered itself.
    hub->listen(top, "e", 4);
    hub->shown_at_top(top);
    EXPECT_EQ(hub->listener_count(top.id), 1u);
}

TEST_F(HubTest, AnIdKnownWithAnotherWindowOrOriginIsNotConsistent) {
    hub->listen(top, "e", 1);
    EXPECT_TRUE(hub->consistent(top));
    EXPECT_TRUE(hub->consistent(framed)); // unknown ids are new documents
    EXPECT_FALSE(hub->consistent(DocumentRef{top.id, "main", framed.origin}));
    EXPECT_FALSE(hub->consistent(DocumentRef{top.id, "second", top.origin}));
}

TEST_F(HubTest, ChannelMessagesQueueForTheDocumentThatOpenedTheChannel) {
    hub->open_channel(top, 5);
    auto pending = wait(top);
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(hub->send(top.id, 5, {{"chunk", n}}));
    // One ring for the batch.
    EXPECT_EQ(pending.messages(), nlohmann::json::array({{{"kind", "channel"}, {"id", 5}}}));

    EXPECT_EQ(hub->fetch(framed.id, 5), nlohmann::json::array()) << "another document";
    EXPECT_FALSE(hub->send(top.id, 6, 1)) << "a channel the document never opened";
    auto messages = hub->fetch(top.id, 5);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[2]["chunk"], 3);
    EXPECT_EQ(hub->fetch(top.id, 5), nlohmann::json::array());

    // The next message rings again; after the document is gone the sender learns it.
    auto next = wait(top);
    EXPECT_TRUE(hub->send(top.id, 5, 4));
    EXPECT_TRUE(next.answered());
    hub->gone(top.id);
    EXPECT_FALSE(hub->send(top.id, 5, 5));
}

TEST_F(HubTest, ADocumentThatNeverAsksCannotGrowWithoutBound) {
    hub->listen(top, "e", 1);
    const std::string big(64 * 1024, 'x');
    int accepted = 0;
    for (int n = 0; n < 1000; ++n)
        hub->deliver("e", big);
    auto pending = wait(top);
    accepted = static_cast<int>(pending.messages().size());
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, 1000);

    // Documents that left without a word give way, the quietest first, and their request is
    // answered so that their relay does not hang on it.
    auto quiet = wait(top);
    for (int n = 0; n < 2000; ++n)
        hub->listen(DocumentRef{"d" + std::to_string(n), "main", top.origin}, "e", 1);
    EXPECT_LT(hub->document_count(), 2000u);
    EXPECT_EQ(quiet.messages(), nlohmann::json::array());
    EXPECT_EQ(hub->listener_count(top.id), 0u);
    EXPECT_EQ(hub->listener_count("d1999"), 1u);
}

} // namespace
} // namespace velto::kiln::bridge
