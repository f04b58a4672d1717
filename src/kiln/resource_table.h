#pragma once
// The resource table: the handles ("rid") that commands give to pages, by document.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>

namespace velto::kiln {

// Handles that commands give to pages ("rid"), closed by `plugin:resources|close`. Lives in the
// application's state (AppHandle::state<ResourceTable>()); thread-safe.
//
// A resource may belong to the document that made it (the id its relay made, and its window):
// only that document can reach it, and it is dropped when the document goes away, so a page that
// is no longer shown cannot keep native things alive. Each entry remembers its type: a rid of one
// kind never reads as another. Resources are destroyed outside the table's lock, so a destructor
// may use the table again.
class ResourceTable {
public:
    struct Owner {
        std::string document;
        std::string window_label;
    };
    // At most this many resources per document; the page is told when it has made too many.
    static constexpr std::size_t max_per_document = 16384;

    template<typename T> std::uint32_t add(std::shared_ptr<T> resource) {
        return add_erased(std::move(resource), typeid(T), {});
    }
    // 0 when the document already holds max_per_document resources.
    template<typename T> std::uint32_t add(std::shared_ptr<T> resource, Owner owner) {
        return add_erased(std::move(resource), typeid(T), std::move(owner));
    }
    // The resource when it exists, is of type T and, when it belongs to a document, that document
    // is `document` (nullptr otherwise).
    template<typename T> [[nodiscard]] std::shared_ptr<T> get(std::uint32_t rid) const {
        return std::static_pointer_cast<T>(get_erased(rid, typeid(T), nullptr));
    }
    template<typename T>
    [[nodiscard]] std::shared_ptr<T> get(std::uint32_t rid, const std::string& document) const {
        return std::static_pointer_cast<T>(get_erased(rid, typeid(T), &document));
    }
    // False when no resource has that id (or it belongs to another document).
    bool close(std::uint32_t rid);
    bool close(std::uint32_t rid, const std::string& document);
    // Everything the document made goes.
    void drop_document(const std::string& document);
    // Everything any other document of that window made goes: `document` is now shown at the top.
    void drop_window_except(const std::string& window_label, const std::string& document);
    [[nodiscard]] std::size_t count(const std::string& document) const;

private:
    struct Entry {
        std::shared_ptr<void> resource;
        std::type_index type;
        Owner owner;
    };
    std::uint32_t add_erased(std::shared_ptr<void> resource, std::type_index type, Owner owner);
    [[nodiscard]] std::shared_ptr<void> get_erased(std::uint32_t rid, std::type_index type,
                                                   const std::string* document) const;
    using Entries = std::map<std::uint32_t, Entry>;
    template<typename Pred> void drop_if(Pred pred);
    Entries::iterator erase_locked(Entries::iterator it);
    mutable std::mutex m_mutex;
    Entries m_resources;
    std::map<std::string, std::size_t> m_held; // per document
    std::uint32_t m_next = 1;
};

} // namespace velto::kiln
