// The `image` command set.

#include "kiln/plugins/image/image.h"

#include "kiln/commands/command_args.h"
#include "kiln/commands/commands.h"

namespace velto::kiln::image {

namespace {

using commands::invalid_arg;
using commands::take;
using nlohmann::json;

bool take_bytes(const json& args, const char* name, const char* command,
                std::vector<std::uint8_t>& out, const Responder& r) {
    json value;
    if (!take(args, name, command, value, r))
        return false;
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
    auto table = invocation.app.state<commands::ResourceTable>();
    const std::uint32_t rid = table ? table->add(std::make_shared<Image>(std::move(*image)),
                                                 {invocation.document, invocation.window_label})
                                    : 0;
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
    auto table = app.state<commands::ResourceTable>();
    return table ? table->get<Image>(rid, document) : nullptr;
}

Plugin plugin() {
    Plugin set;
    set.name = "image";
    auto& c = set.commands;
    c["new"] = [](const Invocation& invocation, const json& args, Responder r) {
        std::vector<std::uint8_t> rgba;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        if (!take_bytes(args, "rgba", "new", rgba, r) || !take(args, "width", "new", width, r) ||
            !take(args, "height", "new", height, r))
            return;
        answer_new(invocation, from_rgba(std::move(rgba), width, height), r);
    };
    c["from_bytes"] = [](const Invocation& invocation, const json& args, Responder r) {
        std::vector<std::uint8_t> bytes;
        if (!take_bytes(args, "bytes", "from_bytes", bytes, r))
            return;
        answer_new(invocation, decode(bytes), r);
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
        invocation.app.spawn(
            [invocation, path, r] { answer_new(invocation, decode_file(path), r); });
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
