#pragma once
// The pages' notifications on their way to the desktop, counted from the moment a page asks for
// one, whichever web view (a window's, a pop-up's) it came from. At most `cap` are wanted at
// once: a newcomer makes the oldest give way (closed on the desktop, or never sent). And at most
// `cap` are on the desktop or on their way there: the rest wait for a place, so a burst of any
// size never puts more than `cap` in front of the user, even before the desktop has answered.
//
// The backend reports what happens (requests, the desktop's answers and signals, pages closing
// theirs) and carries out the steps each call answers, in order. It keeps what it needs for a
// notification (texts, the page's object) under the key until a Forget step. Not thread-safe:
// the backend's main thread only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace velto::kiln {

class NotificationSlots {
public:
    using Key = std::uint64_t;
    struct Step {
        enum class Kind {
            Send,     // ask the desktop to show `key`; answer with shown() or failed()
            Close,    // close the desktop's `id`
            Withdraw, // `key` will never be shown: the page learns that it closed
            Forget,   // nothing more will be asked about `key`
        };
        Kind kind;
        Key key = 0;
        std::uint32_t id = 0;
        friend bool operator==(const Step&, const Step&) = default;
    };
    using Steps = std::vector<Step>;

    explicit NotificationSlots(std::size_t cap) : m_cap(cap == 0 ? 1 : cap) {}

    // A page asks for a notification: its key, with the steps (appended to `steps`).
    Key request(Steps& steps);
    // The desktop's answer to Send: the notification's id there, or a failure.
    void shown(Key key, std::uint32_t id, Steps& steps);
    void failed(Key key, Steps& steps);
    // The page closed its notification.
    void closed_by_page(Key key, Steps& steps);
    // The desktop says it closed `id` (expired, dismissed, or closed by us).
    void closed_on_desktop(std::uint32_t id, Steps& steps);

    // The key of the notification the desktop shows as `id`, while it is wanted.
    [[nodiscard]] std::optional<Key> key_of(std::uint32_t id) const;
    // Notifications asked for and not yet closed or given way.
    [[nodiscard]] std::size_t wanted() const { return m_wanted; }
    // Notifications on the desktop or sent to it and not yet answered.
    [[nodiscard]] std::size_t on_desktop() const { return m_on_desktop; }

private:
    enum class State { Waiting, Sending, Shown };
    struct Entry {
        State state = State::Waiting;
        bool wanted = true; // false: closed or given way while its Send was unanswered
        std::uint32_t id = 0;
    };
    using Entries = std::map<Key, Entry>; // keys grow: oldest first

    void give_way(Entries::iterator it, Steps& steps);
    void drop(Entries::iterator it, Steps& steps);
    void fill(Steps& steps);

    std::size_t m_cap;
    Entries m_entries;
    std::size_t m_wanted = 0;
    std::size_t m_on_desktop = 0;
    Key m_next = 1;
};

} // namespace velto::kiln
