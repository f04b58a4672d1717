/*
 * Turns notification events into steps for the caller, holding both the wanted entries and the
 * places taken on the desktop to m_cap. An entry moves from Waiting through Sending to Shown;
 * drop() ends it from any of these states, and fill() hands free places to the oldest waiting
 * entries. The two counters have to change together with an entry's state and its wanted flag, or
 * places would be lost or handed out twice.
 */
#include "kiln/notification_slots.h"

#include <iterator>

namespace velto::kiln {

NotificationSlots::Key NotificationSlots::request(Steps& steps) {
    const Key key = m_next++;
    m_entries.emplace(key, Entry{});
    ++m_wanted;
    // The oldest give way; entries whose Send is unanswered still count on the desktop until the
    // answer comes and they can be closed, so the newcomer may have to wait for a place.
    for (auto it = m_entries.begin(); m_wanted > m_cap && it != m_entries.end();) {
        // give_way() may erase this entry and so invalidate its iterator; the next one has to be
        // taken first.
        auto next = std::next(it);
        if (it->second.wanted)
            give_way(it, steps);
        it = next;
    }
    // With a cap of 2 and keys 1 and 2 Shown, key 3 closes key 1 and is sent here. Were 1 and 2
    // still Sending, key 1 would only lose its wanted flag, both places would stay taken, and key
    // 3 would wait until an answer frees one.
    fill(steps);
    return key;
}

void NotificationSlots::shown(Key key, std::uint32_t id, Steps& steps) {
    auto it = m_entries.find(key);
    if (it == m_entries.end() || it->second.state != State::Sending) {
        // Not ours to keep: it must not stay on the desktop uncounted.
        steps.push_back({Step::Kind::Close, key, id});
        return;
    }
    if (!it->second.wanted) {
        steps.push_back({Step::Kind::Close, key, id});
        drop(it, steps);
        fill(steps);
        return;
    }
    it->second.state = State::Shown;
    it->second.id = id;
}

void NotificationSlots::failed(Key key, Steps& steps) {
    auto it = m_entries.find(key);
    if (it == m_entries.end() || it->second.state != State::Sending)
        return;
    drop(it, steps);
    fill(steps);
}

void NotificationSlots::closed_by_page(Key key, Steps& steps) {
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    switch (it->second.state) {
    // A waiting entry holds no place, so there is nothing to refill.
    case State::Waiting:
        drop(it, steps);
        break;
    case State::Sending:
        // Closed as soon as the desktop says which one it is.
        if (it->second.wanted) {
            it->second.wanted = false;
            --m_wanted;
        }
        break;
    case State::Shown:
        steps.push_back({Step::Kind::Close, key, it->second.id});
        drop(it, steps);
        fill(steps);
        break;
    }
}

// An entry closed from this side was dropped when its Close was queued, so the desktop's later
// signal about it finds no entry and frees no second place.
void NotificationSlots::closed_on_desktop(std::uint32_t id, Steps& steps) {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->second.state == State::Shown && it->second.id == id) {
            drop(it, steps);
            fill(steps);
            return;
        }
    }
}

std::optional<NotificationSlots::Key> NotificationSlots::key_of(std::uint32_t id) const {
    for (const auto& [key, entry] : m_entries)
        if (entry.state == State::Shown && entry.wanted && entry.id == id)
            return key;
    return std::nullopt;
}

void NotificationSlots::give_way(Entries::iterator it, Steps& steps) {
    switch (it->second.state) {
    case State::Waiting:
        steps.push_back({Step::Kind::Withdraw, it->first, 0});
        drop(it, steps);
        break;
    case State::Sending:
        it->second.wanted = false;
        --m_wanted;
        break;
    case State::Shown:
        steps.push_back({Step::Kind::Close, it->first, it->second.id});
        drop(it, steps);
        break;
    }
}

void NotificationSlots::drop(Entries::iterator it, Steps& steps) {
    steps.push_back({Step::Kind::Forget, it->first, 0});
    // Sending and Shown both hold a place; the wanted check below keeps an entry given up while
    // Sending from being subtracted twice.
    if (it->second.state != State::Waiting)
        --m_on_desktop;
    if (it->second.wanted)
        --m_wanted;
    m_entries.erase(it);
}

void NotificationSlots::fill(Steps& steps) {
    // Oldest first: those waiting are all still wanted.
    for (auto it = m_entries.begin(); m_on_desktop < m_cap && it != m_entries.end(); ++it) {
        if (it->second.state != State::Waiting)
            continue;
        it->second.state = State::Sending;
        ++m_on_desktop;
        steps.push_back({Step::Kind::Send, it->first, 0});
    }
}

} // namespace velto::kiln
