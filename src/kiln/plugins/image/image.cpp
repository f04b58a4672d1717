// The `image` command set.

#include "kiln/plugins/image/image.h"

#include "kiln/commands/command_args.h"
#include "kiln/commands/commands.h"
#include "kiln/resource_table.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace velto::kiln::image {

namespace {

// The pixel bytes each document's images hold. Shared by the plugin's handlers, which run on the
// main thread and on workers (from_path); an image gives its bytes back when its last holder lets
// go of it, wherever that happens.
class Memory {
public:
    [[nodiscard]] std::uint64_t room(const std::string& document) const {
        std::lock_guard lock(m_mutex);
        auto it = m_held.find(document);
        const std::uint64_t held = it == m_held.end() ? 0 : it->second;
        return held >= max_document_bytes ? 0 : max_document_bytes - held;
    }
    // False when the bytes do not fit what the document has left (other images may have been
    // made while this one was decoded).
    bool take(const std::string& document, std::uint64_t bytes) {
        std::lock_guard lock(m_mutex);
        auto& held = m_held[document];
        if (bytes > max_document_bytes - held) {
            if (held == 0)
                m_held.erase(document);
            return false;
        }
        held += bytes;
        return true;
    }
    void give_back(const std::string& document, std::uint64_t bytes) {
        std::lock_guard lock(m_mutex);
        auto it = m_held.find(document);
        if (it == m_held.end())
            return;
        it->second -= std::min(it->second, bytes);
        if (it->second == 0)
            m_held.erase(it);
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::uint64_t> m_held;
};

// What the resource table holds for an image: the pixels, what they count against, and the
// menu-size copy once a menu has asked for it.
struct Held {
    Image image;
    std::weak_ptr<Memory> memory;
    std::string document;
    std::uint64_t bytes = 0;
    std::once_flag menu_icon_made;
    std::shared_ptr<const Image> menu_icon;

    Held(Image i, std::shared_ptr<Memory> m, std::string d, std::uint64_t b)
        : image(std::move(i)), memory(m), document(std::move(d)), bytes(b) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (auto m = memory.lock())
            m->give_back(document, bytes);
    }
};

std::uint64_t room_of(const Invocation& invocation) {
    auto memory = invocation.app.state<Memory>();
    return memory ? memory->room(invocation.document) : max_document_bytes;
}

using commands::invalid_arg;
using commands::take;
using nlohmann::json;

// Bytes arrive as an array of numbers, or as {base64: text}: the page's interface sends typed
// arrays, ArrayBuffers and Blobs that way, in a third of the JSON text of an array.
bool take_bytes(const json& args, const char* name, const char* command,
                std::vector<std::uint8_t>& out, const Responder& r) {
    json value;
    if (!take(args, name, command, value, r))
        return false;
    if (value.is_object() && value.size() == 1 && value.contains("base64")) {
        const auto& text = value["base64"];
        auto decoded =
            text.is_string() ? decode_base64(text.get_ref<const std::string&>()) : std::nullopt;
        if (!decoded) {
            r.reject(invalid_arg(name, command, "expected base64 text"));
            return false;
        }
        out = std::move(*decoded);
        return true;
    }
    if (!value.is_array()) {
        r.reject(invalid_arg(name, command, "expected an array of bytes"));
        return false;
    }
    out.reserve(value.size());
    for (const auto& byte : value) {
        if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) {
            r.reject(invalid_arg(name, command, "expected an array of bytes"));
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
    }
    return true;
}

// Stores the image for the calling document and answers its rid.
void answer_new(const Invocation& invocation, Result<Image> image, const Responder& r) {
    if (!image) {
        r.reject(image.error().message());
        return;
    }
    auto memory = invocation.app.state<Memory>();
    const std::uint64_t bytes = image->rgba.size();
    if (!memory || !memory->take(invocation.document, bytes)) {
        const std::uint64_t room = memory ? memory->room(invocation.document) : 0;
        r.reject(too_large_for_page(image->width, image->height, room));
        return;
    }
    auto held = std::make_shared<Held>(std::move(*image), memory, invocation.document, bytes);
    auto table = invocation.app.state<kiln::ResourceTable>();
    const std::uint32_t rid =
        table ? table->add(std::move(held), {invocation.document, invocation.window_label}) : 0;
    if (rid == 0) {
        r.reject("too many resources are open in this page");
        return;
    }
    r.resolve(rid);
}

std::shared_ptr<const Image> image_arg(const Invocation& invocation, const json& args,
                                       const char* command, const Responder& r) {
    std::uint32_t rid = 0;
    if (!take(args, "rid", command, rid, r))
        return nullptr;
    auto found = find(invocation.app, rid, invocation.document);
    if (!found)
        r.reject("resource id " + std::to_string(rid) + " is invalid");
    return found;
}

} // namespace

std::shared_ptr<const Image> find(const AppHandle& app, std::uint32_t rid,
                                  const std::string& document) {
    auto table = app.state<kiln::ResourceTable>();
    auto held = table ? table->get<Held>(rid, document) : nullptr;
    // Whoever keeps the image keeps what it counts against.
    return held ? std::shared_ptr<const Image>(held, &held->image) : nullptr;
}

std::shared_ptr<const Image> find_menu_icon(const AppHandle& app, std::uint32_t rid,
                                            const std::string& document) {
    auto table = app.state<kiln::ResourceTable>();
    auto held = table ? table->get<Held>(rid, document) : nullptr;
    if (!held)
        return nullptr;
    if (held->image.width <= menu_icon_side && held->image.height <= menu_icon_side)
        return std::shared_ptr<const Image>(held, &held->image);
    // The small copy does not keep the full-size pixels alive, and its few bytes are not counted:
    // at most menu_icon_side squared per image.
    std::call_once(held->menu_icon_made, [&] {
        held->menu_icon = std::make_shared<const Image>(scaled_to_fit(held->image, menu_icon_side));
    });
    return held->menu_icon;
}

Plugin plugin() {
    Plugin set;
    set.name = "image";
    set.initialize = [](AppHandle app, const json*) -> Result<void> {
        app.manage<Memory>(std::make_shared<Memory>());
        return {};
    };
    auto& c = set.commands;
    c["new"] = [](const Invocation& invocation, const json& args, Responder r) {
        std::vector<std::uint8_t> rgba;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        if (!take_bytes(args, "rgba", "new", rgba, r) || !take(args, "width", "new", width, r) ||
            !take(args, "height", "new", height, r))
            return;
        answer_new(invocation, from_rgba(std::move(rgba), width, height, room_of(invocation)), r);
    };
    c["from_bytes"] = [](const Invocation& invocation, const json& args, Responder r) {
        std::vector<std::uint8_t> bytes;
        if (!take_bytes(args, "bytes", "from_bytes", bytes, r))
            return;
        answer_new(invocation, decode(bytes, room_of(invocation)), r);
    };
    c["from_path"] = [](const Invocation& invocation, const json& args, Responder r) {
        std::string path;
        if (!take(args, "path", "from_path", path, r))
            return;
        if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
            r.reject(invalid_arg("path", "from_path", "expected an absolute path"));
            return;
        }
        // Reading a file may block: off the main thread, answered from the worker.
        invocation.app.spawn([invocation, path, r] {
            answer_new(invocation, decode_file(path, room_of(invocation)), r);
        });
    };
    c["rgba"] = [](const Invocation& invocation, const json& args, Responder r) {
        auto image = image_arg(invocation, args, "rgba", r);
        if (!image)
            return;
        // As a JSON array every byte costs up to four characters: larger pixel data is kept
        // for native use and not sent back.
        if (image->rgba.size() > max_rgba_answer_bytes) {
            r.reject("image is too large to return its pixels: " + std::to_string(image->width) +
                     "x" + std::to_string(image->height) + " (limit " +
                     std::to_string(max_rgba_answer_bytes / 4) + " pixels)");
            return;
        }
        r.resolve(image->rgba);
    };
    c["size"] = [](const Invocation& invocation, const json& args, Responder r) {
        if (auto image = image_arg(invocation, args, "size", r))
            r.resolve({{"width", image->width}, {"height", image->height}});
    };
    return set;
}

} // namespace velto::kiln::image
