/*
 * Keeps shared pointers under numeric ids, with a second map counting how many entries each
 * document holds. Adding raises that count and erase_locked lowers it, so every removal has to go
 * through erase_locked for the limit to stay right. One mutex covers both maps and the next id.
 * Removal moves the pointers out under the lock and lets them die after unlocking, because the
 * mutex is not recursive and a destructor may call back in.
 */
#include "kiln/resource_table.h"

#include <vector>

namespace velto::kiln {

std::uint32_t ResourceTable::add_erased(std::shared_ptr<void> resource, std::type_index type,
                                        Owner owner) {
    std::lock_guard lock(m_mutex);
    if (!owner.document.empty()) {
        // operator[] starts a new document at 0. With 16384 held the call returns before the
        // increment, so a refusal changes neither the count nor the next id.
        auto& held = m_held[owner.document];
        if (held >= max_per_document)
            return 0;
        ++held;
    }
    const auto rid = m_next++;
    m_resources.emplace(rid, Entry{std::move(resource), type, std::move(owner)});
    return rid;
}

bool ResourceTable::close(std::uint32_t rid) {
    std::shared_ptr<void> dropped;
    std::lock_guard lock(m_mutex);
    auto it = m_resources.find(rid);
    if (it == m_resources.end())
        return false;
    dropped = std::move(it->second.resource);
    erase_locked(it);
    // `dropped` dies after the lock is released (declared before it).
    return true;
}

bool ResourceTable::close(std::uint32_t rid, const std::string& document) {
    std::shared_ptr<void> dropped;
    std::lock_guard lock(m_mutex);
    auto it = m_resources.find(rid);
    // An entry without a document can be closed on behalf of any document.
    if (it == m_resources.end() ||
        (!it->second.owner.document.empty() && it->second.owner.document != document))
        return false;
    dropped = std::move(it->second.resource);
    erase_locked(it);
    return true;
}

template<typename Pred> void ResourceTable::drop_if(Pred pred) {
    std::vector<std::shared_ptr<void>> dropped;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_resources.begin(); it != m_resources.end();) {
            if (!pred(it->second.owner)) {
                ++it;
                continue;
            }
            dropped.push_back(std::move(it->second.resource));
            it = erase_locked(it);
        }
    }
    // Released in creation order, outside the lock.
}

void ResourceTable::drop_document(const std::string& document) {
    drop_if([&](const Owner& owner) { return owner.document == document; });
}

void ResourceTable::drop_window_except(const std::string& window_label,
                                       const std::string& document) {
    drop_if([&](const Owner& owner) {
        // Entries without a document differ from every named one, so without the first test they
        // would be dropped too.
        return !owner.document.empty() && owner.window_label == window_label &&
               owner.document != document;
    });
}

std::size_t ResourceTable::count(const std::string& document) const {
    std::lock_guard lock(m_mutex);
    auto it = m_held.find(document);
    return it == m_held.end() ? 0 : it->second;
}

ResourceTable::Entries::iterator ResourceTable::erase_locked(Entries::iterator it) {
    // This reference points into the entry, so the count is settled before the entry is erased.
    const auto& document = it->second.owner.document;
    if (!document.empty()) {
        auto held = m_held.find(document);
        if (held != m_held.end() && --held->second == 0)
            m_held.erase(held);
    }
    return m_resources.erase(it);
}

std::shared_ptr<void> ResourceTable::get_erased(std::uint32_t rid, std::type_index type,
                                                const std::string* document) const {
    std::lock_guard lock(m_mutex);
    auto it = m_resources.find(rid);
    // get casts the void pointer statically, so this comparison is what keeps a wrong type out.
    if (it == m_resources.end() || it->second.type != type)
        return nullptr;
    if (document && !it->second.owner.document.empty() && it->second.owner.document != *document)
        return nullptr;
    return it->second.resource;
}

} // namespace velto::kiln
