// The pages' notifications against a stand-in desktop that answers when told to: how many are in
// front of the user at any moment, which ones, and what the pages learn.

#include "kiln/notification_slots.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>

namespace velto::kiln {
namespace {

using Key = NotificationSlots::Key;
using Kind = NotificationSlots::Step::Kind;

constexpr std::size_t cap = 32;

// Carries out the steps as the backend does, one by one, and checks after each that the desktop
// never holds more than the cap (shown, or sent and not yet answered).
struct Desktop {
    NotificationSlots slots{cap};
    std::deque<Key> sending;
    std::map<std::uint32_t, Key> shown;
    std::set<Key> withdrawn, forgotten;
    std::uint32_t next_id = 100;
    std::size_t most = 0;

    void apply(const NotificationSlots::Steps& steps) {
        for (const auto& step : steps) {
            switch (step.kind) {
            case Kind::Send:
                EXPECT_FALSE(forgotten.contains(step.key)) << step.key;
                sending.push_back(step.key);
                break;
            case Kind::Close:
                shown.erase(step.id);
                break;
            case Kind::Withdraw:
                withdrawn.insert(step.key);
                break;
            case Kind::Forget:
                EXPECT_TRUE(forgotten.insert(step.key).second) << step.key;
                break;
            }
            most = std::max(most, sending.size() + shown.size());
            ASSERT_LE(sending.size() + shown.size(), cap);
        }
    }
    Key request() {
        NotificationSlots::Steps steps;
        const Key key = slots.request(steps);
        apply(steps);
        return key;
    }
    // The desktop answers the oldest Send.
    void answer() {
        ASSERT_FALSE(sending.empty());
        const Key key = sending.front();
        sending.pop_front();
        const std::uint32_t id = next_id++;
        shown[id] = key;
        NotificationSlots::Steps steps;
        slots.shown(key, id, steps);
        apply(steps);
    }
    void answer_all() {
        while (!sending.empty())
            answer();
    }
    std::set<Key> on_screen() const {
        std::set<Key> out;
        for (const auto& [id, key] : shown)
            out.insert(key);
        return out;
    }
    std::uint32_t id_of(Key key) const {
        for (const auto& [id, k] : shown)
            if (k == key)
                return id;
        return 0;
    }
};

std::set<Key> keys(Key first, Key last) {
    std::set<Key> out;
    for (Key k = first; k <= last; ++k)
        out.insert(k);
    return out;
}

TEST(NotificationSlots, ABurstNeverPutsMoreThanTheCapOnTheDesktop) {
    // All 300 asked for before the desktop answers any: the first 32 are sent, each gives way
    // to a newer one, and the newest 32 are what the user is left with.
    Desktop d;
    for (int i = 0; i < 300; ++i)
        d.request();
    EXPECT_EQ(d.sending.size(), cap);
    EXPECT_EQ(d.slots.wanted(), cap);
    EXPECT_EQ(d.slots.on_desktop(), cap);
    d.answer_all();
    EXPECT_EQ(d.on_screen(), keys(269, 300));
    EXPECT_EQ(d.withdrawn, keys(33, 268)); // never shown: their pages hear they closed
    EXPECT_EQ(d.most, cap);
    EXPECT_EQ(d.slots.wanted(), cap);
    EXPECT_EQ(d.slots.on_desktop(), cap);

    // Once they are shown, each newcomer closes the oldest.
    d.request();
    EXPECT_FALSE(d.on_screen().contains(269));
    d.answer_all();
    EXPECT_EQ(d.on_screen(), keys(270, 301));
    EXPECT_EQ(d.most, cap);
}

TEST(NotificationSlots, ANotificationAnsweredAtOnceIsNeverHeldBack) {
    Desktop d;
    for (int i = 0; i < 100; ++i) {
        d.request();
        d.answer_all();
    }
    EXPECT_EQ(d.on_screen(), keys(69, 100));
    EXPECT_TRUE(d.withdrawn.empty());
}

TEST(NotificationSlots, ClosingInEveryStateFreesItsPlace) {
    struct Row {
        std::string name;
        std::function<void(Desktop&, Key)> close;
    };
    const std::vector<Row> rows = {
        {"closed by the page while waiting",
         [](Desktop& d, Key key) {
             NotificationSlots::Steps steps;
             d.slots.closed_by_page(key, steps);
             d.apply(steps);
         }},
        {"closed by the page while shown",
         [](Desktop& d, Key key) {
             d.answer_all();
             NotificationSlots::Steps steps;
             d.slots.closed_by_page(key, steps);
             d.apply(steps);
         }},
        {"closed on the desktop",
         [](Desktop& d, Key key) {
             d.answer_all();
             const auto id = d.id_of(key);
             d.shown.erase(id);
             NotificationSlots::Steps steps;
             d.slots.closed_on_desktop(id, steps);
             d.apply(steps);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Desktop d;
        for (std::size_t i = 0; i < cap; ++i)
            d.request();
        // Sending 1..32; 33 waits for a place.
        const Key waiting = d.request();
        EXPECT_EQ(d.sending.size(), cap);
        row.close(d, row.name.ends_with("waiting") ? waiting : 2);
        d.answer_all();
        EXPECT_EQ(d.slots.wanted(), cap - 1);
        EXPECT_EQ(d.slots.on_desktop(), cap - 1);
        EXPECT_EQ(d.on_screen().size(), cap - 1);
        EXPECT_TRUE(d.withdrawn.empty());
        // The place is taken by the next one at once.
        d.request();
        EXPECT_EQ(d.sending.size(), 1u);
    }
}

TEST(NotificationSlots, AnUnansweredNotificationTheUserNoLongerWantsIsClosedOnArrival) {
    Desktop d;
    const Key key = d.request();
    NotificationSlots::Steps steps;
    d.slots.closed_by_page(key, steps);
    d.apply(steps);
    EXPECT_TRUE(steps.empty()); // nothing to close yet
    EXPECT_EQ(d.slots.wanted(), 0u);
    EXPECT_EQ(d.slots.on_desktop(), 1u);
    d.answer();
    EXPECT_TRUE(d.on_screen().empty());
    EXPECT_TRUE(d.forgotten.contains(key));
    EXPECT_EQ(d.slots.on_desktop(), 0u);

    // A failed Send frees its place; an id nobody waits for is closed, not kept.
    const Key failing = d.request();
    d.sending.clear();
    steps.clear();
    d.slots.failed(failing, steps);
    EXPECT_EQ(steps, (NotificationSlots::Steps{{Kind::Forget, failing, 0}}));
    EXPECT_EQ(d.slots.on_desktop(), 0u);
    steps.clear();
    d.slots.shown(failing, 7, steps);
    EXPECT_EQ(steps, (NotificationSlots::Steps{{Kind::Close, failing, 7}}));
    EXPECT_FALSE(d.slots.key_of(7));
}

} // namespace
} // namespace velto::kiln
